// Child processes of the tests: programs started by fork and exec, test code run apart from the
// test runner, exit statuses, and the file-size limit that makes writes fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

// What an ended child's wait status says: its exit code, or 128 + the signal that ended it.
int ExitStatus(int waitStatus);
// Waits for the child to end (through interruptions of the wait) and returns its ExitStatus;
// -1 when it cannot be waited for.
int Reap(pid_t pid);

// Starts program in a child process with the arguments (argv[0] is program). Its standard output
// and error go to the descriptors out and err (-1: the test's own), it runs in cwd (empty: the
// test's folder), and setup, when given, runs in the child just before exec. A child that cannot
// enter cwd ends with 126, one that cannot be executed with 127. Returns the child's pid, -1
// when fork fails.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int out = -1,
            int err = -1, const std::function<void()>& setup = {});

// Whether a child that runs test code keeps the test's standard output (where its failures
// print) or drops it (the code prints progress lines of its own).
enum class ChildOutput { Kept, Dropped };
// The exit code of a child whose body raised an exception.
constexpr int ChildRaised = 91;
// Runs body in a child process, so that what it changes in the process (limits, signal
// handlers) leaves the test runner alone, and returns the child's ExitStatus: body's result,
// ChildRaised when it raised, -1 when fork failed.
int RunInChild(ChildOutput output, const std::function<int()>& body);

// Sets this process's file-size limit (the soft one; the hard one stays) to bytes; false when it
// cannot. A write past it ends the process with SIGXFSZ unless the signal is ignored.
bool SetFileSizeLimit(uint64_t bytes);
// SIGXFSZ ignored and the file-size limit set: from now on a write past bytes fails (EFBIG).
bool LimitFileSize(uint64_t bytes);
// Raises the file-size limit back to the hard one.
bool LiftFileSizeLimit();

} // namespace test

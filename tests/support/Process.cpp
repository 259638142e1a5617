/*
 * Starts children with fork and turns the way they end into one int. Spawn returns once the child
 * exists and leaves the wait to the caller, who hands the pid to Reap; RunInChild does both
 * itself. The file-size functions act on the calling process, so a Spawn setup or a RunInChild
 * body confines them to the child.
 */
#include "support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

// An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
int ExitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

int Reap(pid_t pid)
{
    // waitpid reads 0 and negative pids as groups of children, so the -1 of a failed fork must not
    // reach it.
    if (pid <= 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return ExitStatus(status);
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int out, int err,
            const std::function<void()>& setup)
{
    // Built before the fork: the child of a threaded process calls nothing that allocates.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0)
            ::dup2(out, 1);
        if (err >= 0)
            ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        // Runs after the redirections and chdir, so its output goes to out and err and its
        // relative paths start at cwd.
        if (setup)
            setup();
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int RunInChild(ChildOutput output, const std::function<int()>& body)
{
    // What is buffered now would otherwise be written twice, by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (output == ChildOutput::Dropped) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
        }
        int code = ChildRaised;
        try {
            code = body();
        } catch (...) {
        }
        // _exit does not flush stdio, so buffered output would be lost without this.
        std::fflush(stdout);
        ::_exit(code);
    }
    return Reap(pid);
}

bool SetFileSizeLimit(uint64_t bytes)
{
    struct rlimit r;
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0)
        return false;
    r.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
}

bool LimitFileSize(uint64_t bytes)
{
    // An ignored signal stays ignored across execv, so a program started after this also sees the
    // failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    return SetFileSizeLimit(bytes);
}

bool LiftFileSizeLimit()
{
    struct rlimit r;
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0)
        return false;
    r.rlim_cur = r.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
}

} // namespace test

// Trees prepared against the program: links inside the output folder, named pipes and devices
// where files are expected, and runs that must not block on them.
#include "e2e/E2eSupport.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;
using test::ToBytes;

namespace {

// Long enough for any run of these small trees, short enough that a hang fails quickly.
constexpr auto Patience = std::chrono::seconds(20);

// Runs the binary in the background and waits for it; a run that has not ended in time is
// killed, and its status is then 128 + SIGKILL.
test::RunResult RunWithin(const std::vector<std::string>& args, const std::string& cwd, const std::string& outPath)
{
    Background run(args, cwd, outPath);
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (run.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (run.Running())
        run.Signal(SIGKILL);
    return run.Wait();
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegular(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Link(const std::string& target, const std::string& path)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

void Fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

// Host links and pipes are not what the Windows program sees under wine: it follows them as
// the files and folders they lead to, so these cases are the POSIX program's.
#define SKIP_FOR_WINDOWS()                                                                                             \
    if (WindowsBinary) {                                                                                               \
        GTEST_SKIP() << "links and named pipes of the host are plain files and folders under wine";                    \
    }

const Bytes Payload = ToBytes("entry contents");

// The extraction layout of the cases below: work/game.dat holds the entry, work/out is the
// output folder, and everything outside work/ is what must stay as it is.
struct ExtractCase {
    const char* Name;
    std::string Entry;
    void (*Prepare)(const ScratchDir& dir);
    const char* Refused;  // when refused: what follows " Error!!! Unable open out file out\<entry>" (status 3)
    std::string Written;  // when not refused: the regular file that must hold the contents
    const char* Victim;   // a file outside the output folder that must keep "victim"
    const char* NotThere; // a path that must not come into being
};

void WriteVictim(const ScratchDir& dir) { test::WriteText(dir / "victim", "victim"); }

// The reason given for an entry whose directories meet a link.
const char* const LinkRefused = ": a link in its path is not followed";

const std::vector<ExtractCase>& ExtractCases()
{
    static const std::vector<ExtractCase> cases = {
        {"link as the final name is replaced, not written through", "f",
         [](const ScratchDir& dir) {
             WriteVictim(dir);
             Link(dir / "victim", dir / "work/out/f");
         },
         nullptr, "work/out/f", "victim", nullptr},
        {"dangling link as the final name is replaced, its target not created", "f",
         [](const ScratchDir& dir) { Link(dir / "created", dir / "work/out/f"); }, nullptr, "work/out/f", nullptr,
         "created"},
        {"hard link as the final name is replaced, the other name keeps its contents", "f",
         [](const ScratchDir& dir) {
             WriteVictim(dir);
             ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "work/out/f").c_str()), 0);
         },
         nullptr, "work/out/f", "victim", nullptr},
        {"link to a folder as a directory of the entry is refused", "x\\f",
         [](const ScratchDir& dir) {
             test::MakeDirs(dir / "elsewhere");
             Link(dir / "elsewhere", dir / "work/out/x");
         },
         LinkRefused, "", nullptr, "elsewhere/f"},
        {"link to a folder deeper in the entry's path is refused, nothing made through it", "a\\x\\y\\f",
         [](const ScratchDir& dir) {
             test::MakeDirs(dir / "elsewhere");
             test::MakeDirs(dir / "work/out/a");
             Link("../../../elsewhere", dir / "work/out/a/x");
         },
         LinkRefused, "", nullptr, "elsewhere/y"},
        {"dangling link as a directory of the entry is refused", "x\\f",
         [](const ScratchDir& dir) { Link(dir / "made", dir / "work/out/x"); }, LinkRefused, "", nullptr, "made"},
        {"named pipe as the final name is refused without blocking", "f",
         [](const ScratchDir& dir) { Fifo(dir / "work/out/f"); }, "", "", nullptr, nullptr},
        {"output folder given as a link is followed: the user chose it", "x\\f",
         [](const ScratchDir& dir) {
             test::MakeDirs(dir / "real");
             ::rmdir((dir / "work/out").c_str());
             Link(dir / "real", dir / "work/out");
         },
         nullptr, "real/x/f", nullptr, nullptr},
        {"existing regular file is replaced", "x\\f",
         [](const ScratchDir& dir) { test::WriteText(dir / "work/out/x/f", "older and longer contents"); }, nullptr,
         "work/out/x/f", nullptr, nullptr},
    };
    return cases;
}

TEST(E2eHostileTree, ExtractionNeverGoesThroughLinksBelowTheOutputFolder)
{
    for (const ExtractCase& c : ExtractCases()) {
        // Host links and pipes are plain files and folders under wine; only the last case has none.
        if (WindowsBinary && &c != &ExtractCases().back())
            continue;
        for (const char* threads : {"1", "4", "4 walked"}) {
            SCOPED_TRACE(std::string(c.Name) + ", threads " + threads);
            test::ScopedEnv env("VDAT_THREADS", std::string(threads).substr(0, 1));
            // Each directory walked one at a time, as on kernels without openat2.
            test::ScopedEnv walk("VDAT_OPENAT2", threads[1] ? "0" : nullptr);
            ScratchDir dir;
            test::MakeDirs(dir / "work/out");
            // A second entry makes the many-thread run unpack ahead.
            test::WriteFile(dir / "work/game.dat",
                            Format2Archive({{"a.txt", ToBytes("first"), 0}, {c.Entry, Payload, 0}}));
            c.Prepare(dir);
            const test::RunResult r = RunWithin({"x", "-d", "out", "game.dat"}, dir / "work", dir / "output.txt");
            const std::string body = "Extracting: a.txt\nExtracting: " + c.Entry;
            if (c.Refused) {
                ExpectRun(r, 3, Framed(body + " Error!!! Unable open out file out\\" + c.Entry + c.Refused + "\n"));
            } else {
                ExpectRun(r, 0, Framed(body + "\n----------\n2 file(s) extracted\n"));
                EXPECT_TRUE(IsRegular(dir / c.Written)) << c.Written;
                EXPECT_EQ(test::ReadFile(dir / c.Written), Payload);
            }
            if (c.Victim) {
                EXPECT_EQ(test::ReadText(dir / c.Victim), "victim");
            }
            if (c.NotThere) {
                EXPECT_FALSE(test::Exists(dir / c.NotThere) || IsLink(dir / c.NotThere)) << c.NotThere;
            }
            // No temporary file stays beside the extracted ones.
            for (const std::string& item : ListTree(dir / "work/out"))
                EXPECT_EQ(item.find(".vdat"), std::string::npos) << item;
        }
    }
}

// A source that is not a regular file is one that cannot be opened for reading: found at once,
// whatever the number of threads, never blocking in its open.
TEST(E2eHostileTree, AddTreatsPipesAndDevicesAsFilesThatCannotBeOpened)
{
    SKIP_FOR_WINDOWS();
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        std::string Body;
    };
    const std::vector<Case> cases = {
        {"a named pipe in the mask's own folder stops the command", {"a", "g.dat", "d/*"}, 4, "Adding: d\\a.txt\n"},
        {"a named pipe in a subfolder ends that subfolder only",
         {"a", "-r", "g.dat", "s/*"},
         0,
         "Adding: s\\a.txt\nAdding: s\\sub\\b.txt\nAdding: s\\z.txt\n----------\n3 file(s) added\n"},
        {"a device named by the mask stops the command", {"a", "g.dat", "/dev/null"}, 4, ""},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.Name) + ", threads " + threads);
            test::ScopedEnv env("VDAT_THREADS", threads);
            ScratchDir dir;
            test::WriteText(dir / "d/a.txt", "a");
            Fifo(dir / "d/pipe");
            test::WriteText(dir / "d/z.txt", "z");
            test::WriteText(dir / "s/a.txt", "a");
            test::WriteText(dir / "s/sub/b.txt", "b");
            Fifo(dir / "s/sub/c-pipe");
            test::WriteText(dir / "s/sub/d.txt", "d");
            test::WriteText(dir / "s/z.txt", "z");
            ExpectRun(RunWithin(c.Args, dir.Path(), dir / "output.txt"), c.Status, Framed(c.Body));
        }
    }
}

TEST(E2eHostileTree, ArchiveThatIsAPipeIsRefusedWithoutBlocking)
{
    SKIP_FOR_WINDOWS();
    for (const char* command : {"l", "x", "d", "k", "a"}) {
        SCOPED_TRACE(command);
        ScratchDir dir;
        Fifo(dir / "g.dat");
        std::vector<std::string> args = {command, "g.dat"};
        if (std::string(command) == "a" || std::string(command) == "d")
            args.push_back("*");
        // The add command opens the archive itself, so the driver's closing lines follow.
        const std::string message = "Error: Unable open file g.dat\n";
        ExpectRun(RunWithin(args, dir.Path(), dir / "output.txt"), 1,
                  args[0] == "a" ? Framed(message) : Refused(message));
        struct stat st;
        EXPECT_TRUE(::lstat((dir / "g.dat").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

// A response file may be a pipe (a shell's process substitution): its open waits for a writer.
// A stop request must end that wait instead of being swallowed by a restarted call.
TEST(E2eHostileTree, StopRequestEndsABlockedOpenOfAResponseFile)
{
    SKIP_FOR_WINDOWS();
    ScratchDir dir;
    Fifo(dir / "list");
    Background run({"a", "g.dat", "@list"}, dir.Path(), dir / "output.txt");
    // The request comes once a thread of the program waits in the open of the pipe for a writer
    // (the kernel's wait for the pipe's other end: wait_for_partner, fifo_open before it).
    const auto waitsForWriter = [&] {
        for (const auto& [thread, channel] : WaitChannels(run.Pid()))
            if (channel == "wait_for_partner" || channel == "fifo_open")
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return !run.Running() || waitsForWriter(); }, Patience));
    ASSERT_TRUE(run.Running()) << run.Wait().Output;
    run.Signal(SIGINT);
    const bool ended = run.EndsWithin(5);
    const test::RunResult r = run.Wait();
    ASSERT_TRUE(ended) << "the first stop request was not seen";
    ExpectRun(r, 1, Refused("Error: Unable open response file\n"));
    EXPECT_FALSE(test::Exists(dir / "g.dat"));
}

} // namespace

namespace {

// Fills the pipe through its write end until it holds no more; returns the bytes written.
size_t FillPipe(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(256, '#');
    size_t filled = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) {
            filled += static_cast<size_t>(n);
            continue;
        }
        // A write of more than the room left fails whole: the last bytes go one at a time.
        if (::write(fd, block.data(), 1) == 1) {
            ++filled;
            continue;
        }
        break;
    }
    ::fcntl(fd, F_SETFL, flags);
    return filled;
}

// True once the process holds a descriptor of the directory at path or of something in it.
bool HoldsDescriptorIn(pid_t pid, const std::string& path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        char target[4096];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string to(target, static_cast<size_t>(n));
        if (to == path || to.compare(0, path.size() + 1, path + "/") == 0)
            found = true;
    }
    ::closedir(d);
    return found;
}

std::string ReadToEnd(int fd)
{
    std::string all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            all.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return all;
}

} // namespace

// Another process moves a directory that the extraction made out of the output folder between
// two of its entries, and puts a link where it stood: the next entry of that directory is
// refused, and nothing is written through the link, nor into the folder that was moved away
// (which keeps only the entry that was being written into it when it moved).
// The run is held between the two entries by its own output: its standard output is a pipe that
// the test has filled, so that its first write (the first entry's line, ended after the entry
// is written and before the next one begins) waits until the test reads. The swap is made once
// the program holds a descriptor inside the made directory: it has made it and written into it.
TEST(E2eHostileTree, MadeDirectorySwappedForALinkBetweenEntriesIsNotFollowed)
{
    SKIP_FOR_WINDOWS();
    struct Case {
        const char* Name;
        const char* LinkTarget; // below the scratch folder
    };
    const std::vector<Case> cases = {
        {"link to the moved directory", "moved"},
        {"link to another folder outside the output folder", "elsewhere"},
    };
    // VDAT_OPENAT2=0: each directory is walked one at a time, as on kernels without openat2.
    for (const char* openat2 : {static_cast<const char*>(nullptr), "0"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (openat2 ? ", walked" : ""));
            test::ScopedEnv walk("VDAT_OPENAT2", openat2);
            test::ScopedEnv env("VDAT_THREADS", "1"); // one thread: no entry is written ahead of its turn
            ScratchDir dir;
            test::MakeDirs(dir / "work/out");
            test::MakeDirs(dir / "elsewhere");
            test::WriteFile(dir / "work/game.dat",
                            Format2Archive({{"a\\f1", ToBytes("first"), 0}, {"a\\f2", Payload, 0}}));
            char real[4096];
            ASSERT_NE(::realpath((dir / "work/out").c_str(), real), nullptr);
            const std::string made = std::string(real) + "/a";

            int pipeFds[2];
            ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
            ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
            const size_t filled = FillPipe(pipeFds[1]);
            const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(err, 0);
            const pid_t pid = test::Spawn(Binary, {"x", "-d", "out", "game.dat"}, dir / "work", pipeFds[1], err);
            ::close(pipeFds[1]);
            ::close(err);
            ASSERT_GT(pid, 0);

            const auto deadline = std::chrono::steady_clock::now() + Patience;
            while (!HoldsDescriptorIn(pid, made) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool reached = HoldsDescriptorIn(pid, made);
            if (reached) {
                EXPECT_EQ(::rename((dir / "work/out/a").c_str(), (dir / "moved").c_str()), 0);
                Link(dir / c.LinkTarget, dir / "work/out/a");
            } else {
                ::kill(pid, SIGKILL);
            }
            const std::string output = ReadToEnd(pipeFds[0]);
            ::close(pipeFds[0]);
            const int status = test::Reap(pid);
            ASSERT_TRUE(reached) << "the run never wrote into out/a";

            ASSERT_GE(output.size(), filled);
            EXPECT_EQ(status, 3);
            EXPECT_EQ(output.substr(filled),
                      Framed("Extracting: a\\f1\nExtracting: a\\f2 Error!!! Unable open out file "
                             "out\\a\\f2" +
                             std::string(LinkRefused) + "\n"));
            EXPECT_EQ(test::ReadText(dir / "err.txt"), "");
            EXPECT_EQ(ListTree(dir / "moved"), std::vector<std::string>{"f1"});
            EXPECT_TRUE(ListTree(dir / "elsewhere").empty());
            EXPECT_TRUE(IsLink(dir / "work/out/a"));
        }
}

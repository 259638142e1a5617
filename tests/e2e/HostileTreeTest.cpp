// Trees prepared against the program: links inside the output folder, named pipes and devices
// where files are expected, and runs that must not block on them.
#include "e2e/E2eSupport.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
    bool Refused;         // " Error!!! Unable open out file out\<entry>", status 3
    std::string Written;  // when not refused: the regular file that must hold the contents
    const char* Victim;   // a file outside the output folder that must keep "victim"
    const char* NotThere; // a path that must not come into being
};

void WriteVictim(const ScratchDir& dir) { test::WriteText(dir / "victim", "victim"); }

const std::vector<ExtractCase>& ExtractCases()
{
    static const std::vector<ExtractCase> cases = {
        {"link as the final name is replaced, not written through", "f",
         [](const ScratchDir& dir) {
             WriteVictim(dir);
             Link(dir / "victim", dir / "work/out/f");
         },
         false, "work/out/f", "victim", nullptr},
        {"dangling link as the final name is replaced, its target not created", "f",
         [](const ScratchDir& dir) { Link(dir / "created", dir / "work/out/f"); }, false, "work/out/f", nullptr,
         "created"},
        {"hard link as the final name is replaced, the other name keeps its contents", "f",
         [](const ScratchDir& dir) {
             WriteVictim(dir);
             ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "work/out/f").c_str()), 0);
         },
         false, "work/out/f", "victim", nullptr},
        {"link to a folder as a directory of the entry is refused", "x\\f",
         [](const ScratchDir& dir) {
             test::MakeDirs(dir / "elsewhere");
             Link(dir / "elsewhere", dir / "work/out/x");
         },
         true, "", nullptr, "elsewhere/f"},
        {"link to a folder deeper in the entry's path is refused, nothing made through it", "a\\x\\y\\f",
         [](const ScratchDir& dir) {
             test::MakeDirs(dir / "elsewhere");
             test::MakeDirs(dir / "work/out/a");
             Link("../../../elsewhere", dir / "work/out/a/x");
         },
         true, "", nullptr, "elsewhere/y"},
        {"dangling link as a directory of the entry is refused", "x\\f",
         [](const ScratchDir& dir) { Link(dir / "made", dir / "work/out/x"); }, true, "", nullptr, "made"},
        {"named pipe as the final name is refused without blocking", "f",
         [](const ScratchDir& dir) { Fifo(dir / "work/out/f"); }, true, "", nullptr, nullptr},
        {"output folder given as a link is followed: the user chose it", "x\\f",
         [](const ScratchDir& dir) {
             test::MakeDirs(dir / "real");
             ::rmdir((dir / "work/out").c_str());
             Link(dir / "real", dir / "work/out");
         },
         false, "real/x/f", nullptr, nullptr},
        {"existing regular file is replaced", "x\\f",
         [](const ScratchDir& dir) { test::WriteText(dir / "work/out/x/f", "older and longer contents"); }, false,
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
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.Name) + ", threads " + threads);
            test::ScopedEnv env("VDAT_THREADS", threads);
            ScratchDir dir;
            test::MakeDirs(dir / "work/out");
            // A second entry makes the many-thread run unpack ahead.
            test::WriteFile(dir / "work/game.dat",
                            Format2Archive({{"a.txt", ToBytes("first"), 0}, {c.Entry, Payload, 0}}));
            c.Prepare(dir);
            const test::RunResult r = RunWithin({"x", "-d", "out", "game.dat"}, dir / "work", dir / "output.txt");
            const std::string body = "Extracting: a.txt\nExtracting: " + c.Entry;
            if (c.Refused) {
                ExpectRun(r, 3, Framed(body + " Error!!! Unable open out file out\\" + c.Entry + "\n"));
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

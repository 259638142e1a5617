// Faults, interruptions and concurrent runs against the real binary: a file-size limit placed
// at many points of each command's writes, signals at random moments of long commands, and two
// runs on one archive at once. After each, the archive must open and hold what it held before
// and every entry completed before the fault, byte for byte.
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using test::Bytes;

const std::string Binary = VDAT_BINARY;

// Runs the binary under the size limit with its output in a pipe, which no file-size limit
// applies to.
test::RunResult RunLimited(const std::vector<std::string>& args, const std::string& cwd, rlim_t limit)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    const pid_t pid = test::Spawn(Binary, args, cwd, out[1], err[1], [limit] { test::LimitFileSize(limit); });
    ::close(out[1]);
    ::close(err[1]);
    test::RunResult r;
    // The outputs are small; read standard error after standard output ends.
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        r.Output.append(buf, n);
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        r.Errors.append(buf, n);
    ::close(out[0]);
    ::close(err[0]);
    r.Status = test::Reap(pid);
    return r;
}

uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The source tree: a mix of compressible, incompressible, empty and multi-piece files.
std::map<std::string, Bytes> MakeTree(const std::string& root, const std::string& dir, uint32_t seed, int count)
{
    std::map<std::string, Bytes> files;
    for (int i = 0; i < count; ++i) {
        Bytes data;
        switch (i % 4) {
        case 0:
            data = test::TextBytes(150000 + 1000 * i, seed + i); // three zlib pieces, packs well
            break;
        case 1:
            data = test::RandomBytes(40000 + i, seed + i); // stored
            break;
        case 2:
            data = test::TextBytes(500 + i, seed + i);
            break;
        default:
            data = {};
            break;
        }
        std::string name = dir + "/f" + std::to_string(i) + ".bin";
        test::WriteFile(root + "/" + name, data);
        files[name] = data;
    }
    return files;
}

std::string EntryName(std::string diskName)
{
    for (char& c : diskName)
        if (c == '/')
            c = '\\';
    return diskName;
}

// Lists the archive; false when it does not open.
bool ListEntries(const std::string& cwd, const std::string& archive, std::vector<std::string>& names)
{
    test::RunResult r = test::Run(Binary, {"l", archive}, cwd);
    if (r.Status != 0)
        return false;
    std::istringstream in(r.Output);
    std::string line;
    bool rows = false;
    while (std::getline(in, line)) {
        if (line.rfind(" ----------", 0) == 0) {
            if (rows)
                break;
            rows = true;
            continue;
        }
        if (rows && line.size() > 33)
            names.push_back(line.substr(33)); // after "%11u %11u  %s  "
    }
    return true;
}

// Extracts the entry and compares it with the expected bytes.
void ExpectEntry(const std::string& cwd, const std::string& archive, const std::string& diskName, const Bytes& data,
                 const std::string& context)
{
    test::ScratchDir out;
    test::RunResult r = test::Run(Binary, {"x", "-d", out.Path(), archive, EntryName(diskName)}, cwd);
    ASSERT_EQ(r.Status, 0) << context << ": " << diskName << "\n" << r.Output;
    EXPECT_NE(r.Output.find("1 file(s) extracted"), std::string::npos) << context << ": " << diskName << " missing";
    EXPECT_TRUE(test::ReadFile(out / diskName) == data) << context << ": " << diskName << " differs";
}

int CountErrorLines(const std::string& output)
{
    int n = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Error: ", 0) == 0 || line.find("\rError: ") != std::string::npos)
            ++n;
    return n;
}

// Entries whose "Adding: " line was completed without an error.
std::vector<std::string> CompletedAdds(const std::string& output)
{
    std::vector<std::string> done;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Adding: ", 0) == 0 && line.find(" Error!!!") == std::string::npos)
            done.push_back(line.substr(8));
    return done;
}

struct Operation {
    const char* Name;
    bool Format1;
    int FailureStatus;
};

class FileSizeLimit : public ::testing::TestWithParam<Operation> {};

// Every run under a limit: either it completes as without one, or it prints one "Error: " line,
// exits with its command's status, and loses nothing the archive held or completed.
TEST_P(FileSizeLimit, LosesNothingAtAnyPointOfTheWrites)
{
    const Operation op = GetParam();
    const std::string cmd = op.Name;
    test::ScratchDir dir;
    auto base = MakeTree(dir.Path(), "base", 1, 8);
    auto extra = MakeTree(dir.Path(), "new", 100, 8);
    std::vector<std::string> addArgs = {"a"};
    if (op.Format1)
        addArgs.push_back("-s");
    addArgs.push_back("base.dat");
    addArgs.push_back("base/*");
    ASSERT_EQ(test::Run(Binary, addArgs, dir.Path()).Status, 0);
    if (cmd == "k") { // leave gaps to close
        ASSERT_EQ(test::Run(Binary, {"d", "base.dat", "base/f0.bin", "base/f4.bin"}, dir.Path()).Status, 0);
    }
    const Bytes original = test::ReadFile(dir / "base.dat");

    std::vector<std::string> args;
    if (cmd == "a") {
        args = {"a"};
        if (op.Format1)
            args.push_back("-s");
        args.insert(args.end(), {"arc.dat", "new/*"});
    } else if (cmd == "d") {
        args = {"d", "arc.dat", "base/f1.bin", "base/f2.bin", "base/f5.bin"};
    } else {
        args = {"k", "arc.dat"};
    }

    // The unlimited run shows the sizes the writes pass through.
    test::WriteFile(dir / "arc.dat", original);
    ASSERT_EQ(test::Run(Binary, args, dir.Path()).Status, 0);
    const uint64_t before = original.size(), after = FileSize(dir / "arc.dat");
    const uint64_t low = std::min(before, after) > 4096 ? std::min(before, after) - 4096 : 0;
    const uint64_t high = std::max(before, after) + 4096;

    // Points in the first 8 KiB (where a format-1 catalog is written) and around the sizes the
    // file passes through.
    std::vector<uint64_t> limits;
    for (int step = 0; step < 10; ++step)
        limits.push_back(8192 * step / 10);
    for (int step = 0; step <= 30; ++step)
        limits.push_back(low + (high - low) * step / 30);
    int faults = 0;
    for (const uint64_t limit : limits) {
        const std::string context =
            cmd + (op.Format1 ? " (format 1)" : " (format 2)") + " with limit " + std::to_string(limit);
        test::WriteFile(dir / "arc.dat", original);
        test::RunResult r = RunLimited(args, dir.Path(), limit);
        EXPECT_EQ(r.Errors, "") << context;
        // A command that fails still ends with its journal applied and removed.
        EXPECT_FALSE(test::Exists(dir / "arc.dat.journal")) << context << "\n" << r.Output;
        std::vector<std::string> names;
        ASSERT_TRUE(ListEntries(dir.Path(), "arc.dat", names)) << context << ": the archive does not open\n"
                                                               << r.Output;
        if (r.Status != 0) {
            ++faults;
            EXPECT_EQ(r.Status, op.FailureStatus) << context << "\n" << r.Output;
            EXPECT_EQ(CountErrorLines(r.Output), 1) << context << "\n" << r.Output;
        }
        // What the archive held before, and what this run completed, is there and whole.
        for (const auto& [name, data] : base) {
            bool deleted = cmd == "d" && (name == "base/f1.bin" || name == "base/f2.bin" || name == "base/f5.bin");
            bool deletedBefore = cmd == "k" && (name == "base/f0.bin" || name == "base/f4.bin");
            if (deletedBefore || (deleted && r.Status == 0))
                continue;
            if (deleted && std::find(names.begin(), names.end(), EntryName(name)) == names.end())
                continue; // the delete reached the file
            ExpectEntry(dir.Path(), "arc.dat", name, data, context);
        }
        if (cmd == "a")
            for (const std::string& added : CompletedAdds(r.Output)) {
                std::string disk = added;
                for (char& c : disk)
                    if (c == '\\')
                        c = '/';
                ExpectEntry(dir.Path(), "arc.dat", disk, extra[disk], context);
            }
    }
    EXPECT_GT(faults, 0) << "no limit made " << cmd << " fail: the points are not inside its writes";
    RecordProperty("fault_points", static_cast<int>(limits.size()));
    RecordProperty("faults", faults);
}

INSTANTIATE_TEST_SUITE_P(Commands, FileSizeLimit,
                         ::testing::Values(Operation{"a", false, 4}, Operation{"d", false, 2}, Operation{"k", false, 5},
                                           Operation{"a", true, 4}, Operation{"d", true, 2}, Operation{"k", true, 5}),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.Name[0] == 'a'   ? "Add"
                                                : info.param.Name[0] == 'd' ? "Delete"
                                                                            : "Shrink") +
                                    (info.param.Format1 ? "Format1" : "Format2");
                         });

// A child running in the background with its output in a file.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& cwd)
    {
        char name[] = "/tmp/vdat-child-XXXXXX";
        m_fd = ::mkstemp(name);
        ::unlink(name);
        m_pid = test::Spawn(Binary, args, cwd, m_fd, m_fd);
    }
    ~Child()
    {
        if (m_pid > 0 && !m_done)
            Wait();
        ::close(m_fd);
    }
    std::string Output() const
    {
        std::string s;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(m_fd, buf, sizeof buf, at);
            if (n <= 0)
                break;
            s.append(buf, n);
            at += n;
        }
        return s;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    bool Running()
    {
        int status;
        if (m_done || ::waitpid(m_pid, &status, WNOHANG) == 0)
            return !m_done;
        m_done = true;
        m_status = test::ExitStatus(status);
        return false;
    }
    int Wait()
    {
        if (!m_done) {
            m_done = true;
            m_status = test::Reap(m_pid);
        }
        return m_status;
    }
    // Waits until the output holds the text or the child ends.
    bool WaitFor(const std::string& text)
    {
        while (Output().find(text) == std::string::npos) {
            if (!Running())
                return Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_done = false;
    int m_status = -1;
};

struct SignalCase {
    bool Format1;
    bool Shrink;
};

class Interrupt : public ::testing::TestWithParam<SignalCase> {};

// SIGINT and SIGTERM at random moments: the archive opens afterwards and holds every entry
// completed before, byte for byte.
TEST_P(Interrupt, KeepsEveryCompletedEntry)
{
    const SignalCase c = GetParam();
    test::ScratchDir dir;
    auto files = MakeTree(dir.Path(), "src", 7, 24);
    std::vector<std::string> add = {"a"};
    if (c.Format1)
        add.push_back("-s");
    add.insert(add.end(), {"base.dat", "src/*"});
    Bytes prepared;
    if (c.Shrink) {
        ASSERT_EQ(test::Run(Binary, add, dir.Path()).Status, 0);
        ASSERT_EQ(test::Run(Binary, {"d", "base.dat", "src/f0.bin", "src/f8.bin", "src/f16.bin"}, dir.Path()).Status,
                  0);
        prepared = test::ReadFile(dir / "base.dat");
    }
    std::mt19937 random(12345 + c.Format1 * 2 + c.Shrink);
    int interrupted = 0;
    for (int run = 0; run < 12; ++run) {
        const std::string context = std::string(c.Shrink ? "shrink" : "add") + (c.Format1 ? " format 1" : " format 2") +
                                    ", run " + std::to_string(run);
        std::remove((dir / "base.dat").c_str());
        if (c.Shrink)
            test::WriteFile(dir / "base.dat", prepared);
        const int sig = run % 2 ? SIGTERM : SIGINT;
        std::vector<std::string> args = c.Shrink ? std::vector<std::string>{"k", "base.dat"} : add;
        Child child(args, dir.Path());
        child.WaitFor(c.Shrink ? "Vextral" : "Adding: ");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        child.Signal(sig);
        const int status = child.Wait();
        const std::string output = child.Output();
        if (status != 0) {
            ++interrupted;
            EXPECT_EQ(status, c.Shrink ? 5 : 4) << context << "\n" << output;
            EXPECT_EQ(CountErrorLines(output), 1) << context << "\n" << output;
        }
        std::vector<std::string> names;
        if (!c.Shrink && !test::Exists(dir / "base.dat"))
            continue; // stopped before the archive was created
        ASSERT_TRUE(ListEntries(dir.Path(), "base.dat", names)) << context << ": does not open\n" << output;
        if (c.Shrink) {
            for (const auto& [name, data] : files)
                if (name != "src/f0.bin" && name != "src/f8.bin" && name != "src/f16.bin")
                    ExpectEntry(dir.Path(), "base.dat", name, data, context);
        } else {
            for (const std::string& added : CompletedAdds(output)) {
                std::string disk = added;
                for (char& ch : disk)
                    if (ch == '\\')
                        ch = '/';
                ExpectEntry(dir.Path(), "base.dat", disk, files[disk], context);
            }
        }
    }
    RecordProperty("signal_runs", 12);
    RecordProperty("interrupted", interrupted);
}

INSTANTIATE_TEST_SUITE_P(Commands, Interrupt,
                         ::testing::Values(SignalCase{false, false}, SignalCase{true, false}, SignalCase{false, true},
                                           SignalCase{true, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.Shrink ? "Shrink" : "Add") +
                                    (info.param.Format1 ? "Format1" : "Format2");
                         });

struct KillCase {
    const char* Name;
    bool Format1;
    char Command; // 'a' add (growing a format-1 catalog), 'd' delete, 'k' shrink
};

class Kill : public ::testing::TestWithParam<KillCase> {};

// SIGKILL, or two quick SIGINTs, at random moments of long commands: nothing is left to the
// program, yet the next run (a listing) recovers the archive, which then holds every entry it held before the command,
// byte for byte, and either all of the command's work or none of it.
TEST_P(Kill, NextRunRecoversWhatTheArchiveHeld)
{
    const KillCase c = GetParam();
    test::ScratchDir dir;
    test::ScopedEnv threads("VDAT_THREADS", "1");
    auto files = MakeTree(dir.Path(), "src", 31, 40);
    auto more = MakeTree(dir.Path(), "more", 32, 40);
    std::vector<std::string> create = {"a"};
    if (c.Format1)
        create.push_back("-s");
    create.insert(create.end(), {"-0", "base.dat", "src/*"});
    ASSERT_EQ(test::Run(Binary, create, dir.Path()).Status, 0);
    if (c.Command == 'k') {
        ASSERT_EQ(test::Run(Binary, {"d", "base.dat", "src/f0.bin", "src/f1.bin"}, dir.Path()).Status, 0);
    }
    const Bytes prepared = test::ReadFile(dir / "base.dat");
    std::vector<std::string> args;
    if (c.Command == 'a') {
        args = create;
        args.back() = "more/*";
    } else if (c.Command == 'd') {
        args = {"d", "base.dat", "src/f1?.bin", "src/f2?.bin"};
    } else {
        args = {"k", "base.dat"};
    }
    // The kills land anywhere in a whole run's time, which one untouched run measures.
    const auto started = std::chrono::steady_clock::now();
    {
        Child whole(args, dir.Path());
        ASSERT_EQ(whole.Wait(), 0);
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(777 + c.Format1 * 3 + c.Command);
    int killed = 0, recovered = 0;
    for (int run = 0; run < 16; ++run) {
        const std::string context = std::string(c.Name) + ", run " + std::to_string(run);
        test::WriteFile(dir / "base.dat", prepared);
        Child child(args, dir.Path());
        if (run % 4 == 2) {
            // Aimed at the window that matters: killed as soon as the journal exists.
            while (!test::Exists(dir / "base.dat.journal") && child.Running())
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() + 1)));
        }
        // Every other run is stopped twice in a row by Ctrl-C instead: the second request ends
        // the program at once, wherever the first one left it.
        const int sig = run % 2 ? SIGINT : SIGKILL;
        child.Signal(sig);
        if (sig == SIGINT)
            child.Signal(SIGINT);
        if (child.Wait() == 128 + sig)
            ++killed;
        recovered += test::Exists(dir / "base.dat.journal");
        std::vector<std::string> names;
        ASSERT_TRUE(ListEntries(dir.Path(), "base.dat", names)) << context << ": does not open";
        EXPECT_FALSE(test::Exists(dir / "base.dat.journal")) << context;
        size_t kept = 0;
        for (const auto& [name, data] : files) {
            const bool twoDigits = name.size() == 11;
            const bool deleted = c.Command == 'k'   ? name == "src/f0.bin" || name == "src/f1.bin"
                                 : c.Command == 'd' ? twoDigits && (name[5] == '1' || name[5] == '2')
                                                    : false;
            if (std::find(names.begin(), names.end(), EntryName(name)) != names.end()) {
                ExpectEntry(dir.Path(), "base.dat", name, data, context);
                ++kept;
            } else {
                EXPECT_TRUE(deleted) << context << ": " << name << " lost";
            }
        }
        // A command is whole or not at all: every entry it added, or none.
        if (c.Command == 'a') {
            size_t added = 0;
            for (const auto& [name, data] : more)
                if (std::find(names.begin(), names.end(), EntryName(name)) != names.end()) {
                    ExpectEntry(dir.Path(), "base.dat", name, data, context);
                    ++added;
                }
            // (A first Ctrl-C that was honoured keeps the entries completed before it.)
            EXPECT_TRUE(added == 0 || added == more.size() || sig == SIGINT)
                << context << ": " << added << " of " << more.size();
        }
        if (c.Command == 'd') {
            EXPECT_TRUE(kept == files.size() || kept == files.size() - 20 || sig == SIGINT) << context << ": " << kept;
        }
    }
    EXPECT_GT(recovered, 0) << "no kill left a journal to recover";
    RecordProperty("killed", killed);
    RecordProperty("recovered", recovered);
}

INSTANTIATE_TEST_SUITE_P(Commands, Kill,
                         ::testing::Values(KillCase{"AddFormat2", false, 'a'}, KillCase{"AddFormat1", true, 'a'},
                                           KillCase{"DeleteFormat2", false, 'd'}, KillCase{"DeleteFormat1", true, 'd'},
                                           KillCase{"ShrinkFormat2", false, 'k'}, KillCase{"ShrinkFormat1", true, 'k'}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.Name; });

struct ConcurrencyCase {
    const char* Name;
    std::vector<std::string> First;  // holds the archive while the second starts
    std::vector<std::string> Second; // must fail cleanly
};

class Concurrency : public ::testing::TestWithParam<bool> {};

// A second run that cannot have its lock fails with "Error: Unable open file", status 1; the
// first completes and the archive is whole.
TEST_P(Concurrency, SecondRunFailsCleanlyAndNothingIsCorrupted)
{
    const bool format1 = GetParam();
    test::ScratchDir dir;
    // Long enough runs on one thread, so that the second run starts while the first holds the archive.
    test::ScopedEnv threads("VDAT_THREADS", "1");
    auto files = MakeTree(dir.Path(), "src", 21, 48);
    auto more = MakeTree(dir.Path(), "more", 50, 80);
    std::vector<std::string> create = {"a"};
    if (format1)
        create.push_back("-s");
    create.insert(create.end(), {"game.dat", "src/*"});
    std::vector<std::string> addMore = create;
    addMore.back() = "more/*";

    const std::vector<ConcurrencyCase> cases = {
        {"writer then reader", addMore, {"l", "game.dat"}},
        {"writer then extractor", addMore, {"x", "-d", "out", "game.dat"}},
        {"writer then writer", addMore, {"d", "game.dat", "src/f1.bin"}},
        {"writer then adder", addMore, create},
        {"reader then writer", {"x", "-d", "out", "game.dat"}, {"d", "game.dat", "src/f1.bin"}},
    };
    int checked = 0;
    for (const ConcurrencyCase& c : cases) {
        std::remove((dir / "game.dat").c_str());
        ASSERT_EQ(test::Run(Binary, create, dir.Path()).Status, 0);
        Child first(c.First, dir.Path());
        ASSERT_TRUE(first.WaitFor(c.First[0] == "x" ? "Extracting: " : "Adding: ")) << c.Name << "\n" << first.Output();
        test::RunResult second = test::Run(Binary, c.Second, dir.Path());
        const bool overlapped = first.Running();
        EXPECT_EQ(first.Wait(), 0) << c.Name << "\n" << first.Output();
        if (!overlapped)
            continue; // the first ended before the second looked; nothing to learn from this round
        ++checked;
        EXPECT_EQ(second.Status, 1) << c.Name << "\n" << second.Output;
        // The add command opens the archive itself, so the driver's closing lines follow.
        const std::string closing = c.Second[0] == "a" ? "\nFlushing buffers...\n" : "";
        EXPECT_EQ(second.Output, test::Banner() + "Error: Unable open file game.dat\n" + closing) << c.Name;
        std::vector<std::string> names;
        ASSERT_TRUE(ListEntries(dir.Path(), "game.dat", names)) << c.Name;
        for (const auto& [name, data] : files)
            ExpectEntry(dir.Path(), "game.dat", name, data, c.Name);
        if (c.First[0] == "a")
            for (const auto& [name, data] : more)
                ExpectEntry(dir.Path(), "game.dat", name, data, c.Name);
    }
    EXPECT_GT(checked, 0) << "no case overlapped";
    RecordProperty("cases_overlapped", checked);
}

INSTANTIATE_TEST_SUITE_P(Formats, Concurrency, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Format1" : "Format2"; });

} // namespace

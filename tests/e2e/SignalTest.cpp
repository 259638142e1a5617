// SIGINT while the program works: it stops at a safe point, still writes its catalog, and the
// archive holds exactly what was completed.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;

namespace {

constexpr auto Patience = std::chrono::seconds(120);

uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Sends SIGINT once the condition holds; false when the run ended or time ran out first.
template <typename Condition>
bool InterruptWhen(Background& run, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (run.Running() && std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            run.Signal(SIGINT);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// How many "Verb: name\n" lines of the expected names the text holds from its start on.
size_t CompletedLines(const std::string& text, size_t from, const std::string& verb,
                      const std::vector<std::string>& names)
{
    size_t k = 0;
    for (; k < names.size(); ++k) {
        const std::string line = verb + ": " + names[k] + "\n";
        if (text.compare(from, line.size(), line) != 0)
            break;
        from += line.size();
    }
    return k;
}

// Runs the add of src/* into game.dat in dir and sends SIGINT once the line "Adding: " + name
// is out, while every file after it is still to add; r gets the run's result with its output.
// The program is traced from its start: its main thread, the writer that prints the lines, stops
// at each of its calls into the system, and at each stop the test reads what has come through
// the pipe of its output. The first stop that finds the line is the end of the write that
// printed it: there the signal is queued for that thread and the trace ends, so the handler runs
// as that write returns, before the writer goes on, and cuts no call short (a write that a
// handler interrupts would lose its line).
void AddInterruptedAfterLine(const std::string& dir, const std::string& name, test::RunResult& r)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    std::string output;
    const auto readOutput = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(n));
    };
    Background run({"a", "game.dat", "src/*"}, dir, fds[1], dir + "/errors.txt",
                   [] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); });
    ::close(fds[1]);
    const pid_t pid = run.Pid();
    const std::string line = "\nAdding: " + name + "\n";
    bool optionsSet = false, detached = false;
    for (int status; !detached;) {
        const pid_t waited = ::waitpid(pid, &status, __WALL);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited != pid || !WIFSTOPPED(status))
            break; // it ended before the line came
        const int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && (status >> 16) == 0 && !optionsSet) {
            // The stop after the first exec: from here on, each call into the system stops.
            optionsSet = true;
            ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)),
                      0);
        } else if (signal == (SIGTRAP | 0x80)) {
            readOutput();
            if (output.find(line) != std::string::npos) {
                ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, SIGINT), 0);
                ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0);
                detached = true;
                continue;
            }
        }
        // Other stops (an exec the sanitizers make, a signal of the program's own) go on as they
        // would untraced: a signal is handed on.
        const int handOn = signal == SIGTRAP || signal == (SIGTRAP | 0x80) ? 0 : signal;
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(handOn))), 0);
    }
    if (!detached)
        ::close(fds[0]);
    ASSERT_TRUE(detached) << "the add ended before it printed its line for " << name << ":\n" << output;
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, 0), 0);
    readOutput();
    ::close(fds[0]);
    r = run.Wait();
    r.Output = output;
}

TEST(E2eSignal, InterruptedAddKeepsEveryCompletedEntry)
{
    const size_t count = 300;
    std::vector<Source> sources;
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03zu.txt", i);
        sources.push_back({std::string("src\\") + name, test::TextBytes(65536, static_cast<uint32_t>(i)), 9});
    }
    std::vector<std::string> names;
    for (const Source& s : sources)
        names.push_back(s.Name);

    std::unique_ptr<ScratchDir> dir;
    test::RunResult r;
    if (!WindowsBinary) {
        // The signal comes once the tenth file is in: 290 are still to add.
        dir = std::make_unique<ScratchDir>();
        for (const Source& s : sources)
            test::WriteFile(*dir / "src/" + s.Name.substr(4), s.Content);
        AddInterruptedAfterLine(dir->Path(), names[9], r);
        if (HasFatalFailure())
            return;
    } else {
        // The Windows program runs under wine, which the trace would meet instead. The signal
        // comes once a few entries' data is in the file. Workers pack ahead, so on a loaded
        // machine the writer may finish every file before the signal reaches it: then the run is
        // made again, in a fresh folder, a few times.
        for (int attempt = 0;; ++attempt) {
            dir = std::make_unique<ScratchDir>();
            for (const Source& s : sources)
                test::WriteFile(*dir / "src/" + s.Name.substr(4), s.Content);
            Background run({"a", "game.dat", "src/*"}, dir->Path(), *dir / "output.txt");
            ASSERT_TRUE(InterruptWhen(run, [&] { return FileSize(*dir / "game.dat") >= 40000; }))
                << "the add ended before it could be interrupted";
            r = run.Wait();
            const std::string banner = test::Banner();
            RecordProperty("attempts", attempt + 1);
            if (attempt == 4 || r.Output.compare(0, banner.size(), banner) != 0 ||
                CompletedLines(r.Output, banner.size(), "Adding", names) < count)
                break;
        }
    }

    const std::string banner = test::Banner();
    ASSERT_EQ(r.Output.compare(0, banner.size(), banner), 0) << r.Output;
    const size_t k = CompletedLines(r.Output, banner.size(), "Adding", names);
    RecordProperty("completed", static_cast<int>(k));
    ASSERT_GT(k, 0u);
    ASSERT_LT(k, count);
    if (!WindowsBinary) {
        EXPECT_LE(k, 11u) << "the writer went on past the signal";
    }
    // The signal may come between two files or while one is being packed or written.
    const std::vector<Source> done(sources.begin(), sources.begin() + static_cast<long>(k));
    const std::string cut =
        r.Output.find(" Error!!!\n") != std::string::npos ? "Adding: " + names[k] + " Error!!!\n" : "";
    ExpectRun(r, 4,
              Framed(Lines("Adding", {names.begin(), names.begin() + static_cast<long>(k)}) + cut +
                     "Error: Interrupted by SIGINT\n"));

    // The archive is exactly the one that adding the completed files gives.
    EXPECT_TRUE(test::ReadFile(*dir / "game.dat") == Format2Archive(done));
    ExpectRun(Vdat({"l", "game.dat"}, dir->Path()), 0, Framed(Listing(Format2Catalog(done))));
    ExpectRun(
        Vdat({"x", "-d", "out", "game.dat", names[0], names[k - 1]}, dir->Path()), 0,
        Framed("Extracting: " + names[0] + "\nExtracting: " + names[k - 1] + "\n----------\n2 file(s) extracted\n"));
    EXPECT_TRUE(test::ReadFile(*dir / "out/src/f000.txt") == sources[0].Content);
    EXPECT_TRUE(test::ReadFile(*dir / ("out/src/" + names[k - 1].substr(4))) == sources[k - 1].Content);
}

TEST(E2eSignal, InterruptedShrinkKeepsEveryEntry)
{
    // Many small entries behind a gap of 4 bytes: every one of them moves.
    ScratchDir dir;
    const size_t count = 250000, size = 64, gap = 4;
    const Bytes contents = test::RandomBytes(count * size, 13);
    Bytes data(gap + contents.size(), 0);
    std::copy(contents.begin(), contents.end(), data.begin() + gap);
    std::vector<Entry> catalog;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "e%06zu.bin", i);
        names.push_back(name);
        catalog.push_back({name, false, size, size, static_cast<uint32_t>(gap + i * size)});
    }
    const Bytes archive = Format2File(data, catalog);
    test::WriteFile(dir / "game.dat", archive);

    Background run({"k", "game.dat"}, dir.Path(), dir / "output.txt");
    // Interrupted once entry 1000 has reached its new place, long before the last one moves.
    const size_t watched = 1000;
    const int fd = ::open((dir / "game.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool interrupted = InterruptWhen(run, [&] {
        unsigned char buffer[size];
        return ::pread(fd, buffer, size, static_cast<off_t>(watched * size)) == static_cast<ssize_t>(size) &&
               std::equal(buffer, buffer + size, contents.begin() + static_cast<long>(watched * size));
    });
    ::close(fd);
    ASSERT_TRUE(interrupted) << "the shrink ended before it could be interrupted";
    const test::RunResult r = run.Wait();

    const std::string banner = test::Banner();
    ASSERT_EQ(r.Output.compare(0, banner.size(), banner), 0) << r.Output.substr(0, 1000);
    const size_t k = CompletedLines(r.Output, banner.size(), "Moving", names);
    RecordProperty("moved", static_cast<int>(k));
    ASSERT_GE(k, watched);
    ASSERT_LT(k, count) << "the shrink was not interrupted";
    ExpectRun(r, 5,
              Framed(Lines("Moving", {names.begin(), names.begin() + static_cast<long>(k)}) +
                     "Error: Interrupted by SIGINT\n"));

    // Every entry announced has moved whole to its new place, the others stay where they were,
    // and the catalog describes both.
    Bytes expectedData = data;
    std::copy(contents.begin(), contents.begin() + static_cast<long>(k * size), expectedData.begin());
    std::vector<Entry> expectedCatalog = catalog;
    for (size_t i = 0; i < k; ++i)
        expectedCatalog[i].Offset = static_cast<uint32_t>(i * size);
    const Bytes after = ReadLarge(dir / "game.dat");
    EXPECT_TRUE(after == Format2File(expectedData, expectedCatalog));
    const std::vector<Entry> found = ReadFormat2(after);
    ASSERT_EQ(found.size(), count);
    size_t wrong = 0;
    for (size_t i = 0; i < count; ++i)
        if (EntryBytes(after, found[i]) !=
            Bytes(contents.begin() + static_cast<long>(i * size), contents.begin() + static_cast<long>((i + 1) * size)))
            ++wrong;
    EXPECT_EQ(wrong, 0u);

    const test::RunResult listed = Vdat({"l", "game.dat"}, dir.Path());
    EXPECT_EQ(listed.Status, 0);
    EXPECT_TRUE(listed.Output == Framed(Listing(expectedCatalog)));
    // A later shrink finishes the work.
    const test::RunResult finished = Vdat({"k", "game.dat"}, dir.Path());
    EXPECT_EQ(finished.Status, 0);
    EXPECT_TRUE(ReadLarge(dir / "game.dat") == Format2File(contents, [&] {
                    std::vector<Entry> c = catalog;
                    for (size_t i = 0; i < count; ++i)
                        c[i].Offset = static_cast<uint32_t>(i * size);
                    return c;
                }()));
}

// The names in a folder that begin with "." (the hidden files that replacing may leave).
std::vector<std::string> HiddenNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] == '.' && std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Whether the file system of the folder makes files without a name (O_TMPFILE), which an
// extraction writes before it names them.
bool MakesUnnamedFiles(const std::string& path)
{
#ifdef O_TMPFILE
    const int fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
#else
    (void)path;
    return false;
#endif
}

// An extraction that replaces files, killed while it writes one: the old file stays, and no
// partial file is left beside it (only a complete one, if the kill fell between naming the new
// file and putting it in the old one's place). A later extraction into the folder removes what
// such kills left and leaves no hidden file.
TEST(E2eSignal, KilledExtractionThatReplacesFilesLeavesNoPartialFile)
{
    if (WindowsBinary)
        GTEST_SKIP() << "the Windows program writes the new file under its hidden name from the start";
    ScratchDir dir;
    if (!MakesUnnamedFiles(dir.Path()))
        GTEST_SKIP() << "the file system makes no unnamed files: the new file has its hidden name from the start";
    std::vector<Source> sources;
    for (uint32_t i = 0; i < 8; ++i)
        sources.push_back({"f" + std::to_string(i) + ".txt", test::TextBytes(4 << 20, 40 + i), 1});
    test::WriteFile(dir / "game.dat", Format2Archive(sources));
    ASSERT_EQ(Vdat({"x", "-d", "out", "game.dat"}, dir.Path()).Status, 0);

    const size_t kills = 8;
    size_t killedWhileWriting = 0;
    for (size_t k = 0; k < kills; ++k) {
        Background run({"x", "-d", "out", "game.dat"}, dir.Path(), dir / "output.txt");
        // Killed a few milliseconds after the first file is done, while the second is written
        // (each takes about ten).
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        bool killed = false;
        while (run.Running() && std::chrono::steady_clock::now() < deadline)
            if (test::ReadText(dir / "output.txt").find("Extracting: f0.txt\n") != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + k));
                killed = run.Running();
                run.Signal(SIGKILL);
                break;
            }
        run.Wait();
        if (!killed)
            continue;
        ++killedWhileWriting;
        for (const std::string& name : HiddenNames(dir / "out")) {
            const Bytes left = test::ReadFile(dir / "out/" + name);
            EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [&](const Source& s) { return s.Content == left; }))
                << name << ": a partial file of " << left.size() << " bytes";
        }
        for (const Source& s : sources)
            EXPECT_TRUE(test::ReadFile(dir / "out/" + s.Name) == s.Content) << s.Name;
    }
    RecordProperty("killed", static_cast<int>(killedWhileWriting));
    EXPECT_GT(killedWhileWriting, 0u) << "every run ended before it could be killed";

    ASSERT_EQ(Vdat({"x", "-d", "out", "game.dat"}, dir.Path()).Status, 0);
    EXPECT_EQ(HiddenNames(dir / "out"), std::vector<std::string>{});
    for (const Source& s : sources)
        EXPECT_TRUE(test::ReadFile(dir / "out/" + s.Name) == s.Content) << s.Name;
}

} // namespace

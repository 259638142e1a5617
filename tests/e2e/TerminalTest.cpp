// Names with control characters: shown as "?" on a terminal, so that an entry cannot rewrite the
// screen, and passed through unchanged to a pipe or file, so that scripts see the exact bytes.
#include "e2e/E2eSupport.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace e2e;
using test::ScratchDir;
using test::ToBytes;

namespace {

// Runs the binary with its standard output on a terminal (a pseudo-terminal in raw mode, so
// that line ends arrive as printed) and returns what it printed there. env: NAME=VALUE settings.
test::RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                              const std::vector<std::string>& env = {}, const std::string& program = Binary)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    struct termios raw;
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // The program gets the terminal as its standard output and no other end of it.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const pid_t pid = test::Spawn(program, args, cwd, slave, -1, [&] {
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
    });
    ::close(slave);
    test::RunResult r;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0)
            r.Output.append(buffer, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has closed its side
    }
    ::close(master);
    r.Status = test::Reap(pid);
    return r;
}

// An escape sequence that would clear the screen, one that sets the window title, a line end
// that would fake a line, DEL, an 8-bit terminal's control sequence introducer (0x9B) alone and
// written in UTF-8, and UTF-8 letters (one ends in a byte 0x80-0x9F), which stay as they are.
const std::string Hostile =
    std::string("a\x1b[2J\x1b]0;pwned\x07") + "\n" + "b\r\x7f" + "\23331m\302\2331m\xc3\xa9\xd1\x80";
const std::string Shown = "a?[2J?]0;pwned??b???31m?1m\xc3\xa9\xd1\x80";

TEST(E2eTerminal, ControlCharactersInNamesAreShownAsQuestionMarksOnATerminalOnly)
{
    if (WindowsBinary)
        GTEST_SKIP() << "the Windows program's console is not a host terminal";
    ScratchDir dir;
    const test::Bytes data = ToBytes("data");
    test::WriteFile(dir / "game.dat", Format2Archive({{Hostile, data, 0}}));
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Body; // with NAME where the entry's name stands
        int Status;
    };
    const std::string name = "NAME";
    const std::vector<Case> cases = {
        {"list", {"l", "game.dat"}, Listing({{name, false, 4, 4, 0}}), 0},
        {"extract", {"x", "-d", "out", "game.dat"}, "Extracting: NAME\n----------\n1 file(s) extracted\n", 0},
        {"delete", {"d", "game.dat", "a*"}, "Deleting: NAME\n----------\n1 file(s) deleted\n", 0},
    };
    auto with = [&](std::string text, const std::string& shown) {
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), shown);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFile(dir / "game.dat", Format2Archive({{Hostile, data, 0}}));
        const test::RunResult tty = RunOnTerminal(c.Args, dir.Path());
        EXPECT_EQ(tty.Status, c.Status);
        EXPECT_EQ(tty.Output, Framed(with(c.Body, Shown)));
        test::WriteFile(dir / "game.dat", Format2Archive({{Hostile, data, 0}}));
        ExpectRun(Vdat(c.Args, dir.Path()), c.Status, Framed(with(c.Body, Hostile)));
    }
}

// An entry that cannot be written names its output path in the error line: shown the same way.
TEST(E2eTerminal, OutputPathInAnErrorLineIsShownTheSameWay)
{
    if (WindowsBinary)
        GTEST_SKIP() << "the Windows program's console is not a host terminal";
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", Format2Archive({{"..\\" + Hostile, ToBytes("data"), 0}}));
    const test::RunResult tty = RunOnTerminal({"x", "game.dat"}, dir.Path());
    EXPECT_EQ(tty.Status, 3);
    EXPECT_EQ(tty.Output, Framed("Extracting: ..\\" + Shown + " Error!!! Unable open out file ..\\" + Shown + "\n"));
}

// A path that names no archive it can open is printed in the error line the same way: the
// archive's (with every command), and the program's own in the usage text.
TEST(E2eTerminal, ArchiveAndProgramPathsAreShownTheSameWay)
{
    if (WindowsBinary)
        GTEST_SKIP() << "the Windows program's console is not a host terminal";
    ScratchDir dir;
    // For add the name is a folder, which no archive can be.
    test::MakeDirs(dir / (Hostile + ".dat"));
    struct Case {
        std::vector<std::string> Args;
        std::string Output; // with NAME where the archive's path stands
    };
    const std::string line = "Error: Unable open file NAME.dat\n";
    const std::vector<Case> cases = {
        {{"l", "missing" + Hostile}, Refused(line)},
        {{"x", "missing" + Hostile}, Refused(line)},
        {{"d", "missing" + Hostile, "*"}, Refused(line)},
        {{"k", "missing" + Hostile}, Refused(line)},
        {{"a", Hostile, "f"}, Framed(line)},
    };
    auto with = [](std::string text, const std::string& shown) {
        const size_t at = text.find("NAME");
        return text.replace(at, 4, shown);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        const std::string path = c.Args[0] == "a" ? "" : "missing";
        const test::RunResult tty = RunOnTerminal(c.Args, dir.Path());
        EXPECT_EQ(tty.Status, 1);
        EXPECT_EQ(tty.Output, with(c.Output, path + Shown));
        ExpectRun(Vdat(c.Args, dir.Path()), 1, with(c.Output, path + Hostile));
    }

    const std::string program = dir / ("v" + Hostile);
    ASSERT_EQ(::symlink(Binary.c_str(), program.c_str()), 0);
    const test::RunResult tty = RunOnTerminal({}, dir.Path(), {}, program);
    EXPECT_EQ(tty.Status, 0);
    EXPECT_EQ(tty.Output, Refused(Usage(dir / ("v" + Shown))));
}

// What a terminal shows in the end: "\r" goes back to the start of the line, and what follows
// is written over what stood there; spaces at the ends of lines do not show.
std::string Screen(const std::string& output)
{
    std::string screen, line;
    size_t column = 0;
    for (char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            screen += line.substr(0, line.find_last_not_of(' ') + 1) + '\n';
            line.clear();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    return screen + line;
}

// The percentages shown behind one entry's line, in order.
std::vector<int> ProgressOf(const std::string& output, const std::string& line)
{
    std::vector<int> shown;
    const std::string prefix = "\r" + line + "  ";
    for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
        size_t end = at + prefix.size();
        while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end])))
            ++end;
        if (end > at + prefix.size() && end < output.size() && output[end] == '%')
            shown.push_back(std::stoi(output.substr(at + prefix.size(), end - at - prefix.size())));
    }
    return shown;
}

// An entry that takes long shows how far it is on a terminal, rewritten in place, and its line
// then ends as it does anywhere else; in a pipe not a byte changes. (The tests set the delay
// before progress shows to 0, so that an entry of a few MiB shows it.)
TEST(E2eTerminal, ALongEntryShowsItsProgressOnATerminalOnly)
{
    if (WindowsBinary)
        GTEST_SKIP() << "the Windows program's console is not a host terminal";
    ScratchDir dir;
    test::WriteFile(dir / "big.txt", test::TextBytes(3 << 20, 1));
    test::WriteFile(dir / "noise.bin", test::RandomBytes(1 << 20, 2));
    test::WriteFile(dir / "small.txt", ToBytes("small"));
    // The small file comes first, so that a worker is mostly at the large one when the writer
    // comes to it.
    test::WriteFile(dir / "work/0.txt", ToBytes("small"));
    test::WriteFile(dir / "work/big.txt", test::TextBytes(8 << 20, 3));
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Threads;
        std::vector<std::string> Lines; // entry lines that must show progress
    };
    const std::vector<Case> cases = {
        {"format 2 add", {"a", "f2.dat", "*.txt", "noise.bin"}, "1", {"Adding: big.txt", "Adding: noise.bin"}},
        {"format 1 add", {"a", "-s", "f1.dat", "*.txt", "noise.bin"}, "1", {"Adding: big.txt", "Adding: noise.bin"}},
        {"format 1 add in pieces", {"a", "-s", "p1.dat", "big.txt"}, "4", {"Adding: big.txt"}},
        {"format 2 extract", {"x", "-d", "out2", "f2.dat"}, "1", {"Extracting: big.txt", "Extracting: noise.bin"}},
        {"format 1 extract", {"x", "-d", "out1", "f1.dat"}, "1", {"Extracting: big.txt", "Extracting: noise.bin"}},
        // A worker packs the large file while the writer waits for it, or the writer packs it
        // when it comes first: the line shows progress either way.
        {"format 2 add, workers", {"a", "w2.dat", "work/*"}, "3", {"Adding: work\\big.txt"}},
        // Unpacking 8 MiB may end before the writer looks: nothing is required to show.
        {"format 2 extract, workers", {"x", "-d", "outw", "w2.dat"}, "3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> env = {"VDAT_PROGRESS_DELAY_MS=0", std::string("VDAT_THREADS=") + c.Threads};
        const test::RunResult tty = RunOnTerminal(c.Args, dir.Path(), env);
        ASSERT_EQ(tty.Status, 0) << tty.Output;
        if (c.Args[0] == "a")
            std::remove((dir / c.Args[c.Args[1] == "-s" ? 2 : 1]).c_str());
        else
            std::filesystem::remove_all(dir / c.Args[2]);
        const test::RunResult pipe = Vdat(c.Args, dir.Path(), env);
        ASSERT_EQ(pipe.Status, 0);
        EXPECT_EQ(pipe.Output.find('%'), std::string::npos) << "progress in a pipe:\n" << pipe.Output;
        EXPECT_EQ(Screen(tty.Output), Screen(pipe.Output)) << "the terminal is left otherwise";
        for (const std::string& line : c.Lines) {
            const std::vector<int> shown = ProgressOf(tty.Output, line);
            ASSERT_FALSE(shown.empty()) << line << " showed no progress:\n" << tty.Output.substr(0, 2000);
            EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << line;
            EXPECT_LE(shown.back(), 100);
            EXPECT_NE(tty.Output.find("\r" + line + "      \r" + line + "\n"), std::string::npos)
                << line << " is not put back before it ends";
        }
    }
    // A shrink's move of one large entry shows on its "Moving:" line; both formats, the format-1
    // one also freeing room for its catalog after it. Every run works on a fresh copy.
    test::WriteFile(dir / "move/a.bin", test::RandomBytes(1 << 20, 4));
    test::WriteFile(dir / "move/big.bin", test::RandomBytes(20 << 20, 5));
    for (const char* format : {"", "-s"}) {
        SCOPED_TRACE(*format ? "format 1 shrink" : "format 2 shrink");
        std::vector<std::string> add = {"a", "-0", "m.dat", "move/a.bin", "move/big.bin"};
        if (*format)
            add.insert(add.begin() + 1, format);
        std::remove((dir / "m.dat").c_str());
        ASSERT_EQ(Vdat(add, dir.Path()).Status, 0);
        ASSERT_EQ(Vdat({"d", "m.dat", "move/a.bin"}, dir.Path()).Status, 0);
        const Bytes before = test::ReadFile(dir / "m.dat");
        const std::vector<std::string> env = {"VDAT_PROGRESS_DELAY_MS=0"};
        const test::RunResult tty = RunOnTerminal({"k", "m.dat"}, dir.Path(), env);
        ASSERT_EQ(tty.Status, 0) << tty.Output;
        test::WriteFile(dir / "m.dat", before);
        const test::RunResult pipe = Vdat({"k", "m.dat"}, dir.Path(), env);
        ASSERT_EQ(pipe.Status, 0);
        EXPECT_EQ(pipe.Output.find('%'), std::string::npos) << "progress in a pipe:\n" << pipe.Output;
        EXPECT_NE(pipe.Output.find("Moving: move\\big.bin\n"), std::string::npos) << pipe.Output;
        EXPECT_EQ(Screen(tty.Output), Screen(pipe.Output)) << "the terminal is left otherwise";
        const std::vector<int> shown = ProgressOf(tty.Output, "Moving: move\\big.bin");
        ASSERT_FALSE(shown.empty()) << tty.Output.substr(0, 2000);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(shown.back(), 100);
    }
    // With the usual delay of a second, entries that take less print exactly as in a pipe.
    const test::RunResult tty = RunOnTerminal({"a", "small.dat", "small.txt", "noise.bin"}, dir.Path());
    EXPECT_EQ(tty.Status, 0);
    std::remove((dir / "small.dat").c_str());
    const test::RunResult pipe = Vdat({"a", "small.dat", "small.txt", "noise.bin"}, dir.Path());
    EXPECT_EQ(tty.Output, pipe.Output);
}

} // namespace

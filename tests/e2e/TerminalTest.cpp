// Names with control characters: shown as "?" on a terminal, so that an entry cannot rewrite the
// screen, and passed through unchanged to a pipe or file, so that scripts see the exact bytes.
#include "e2e/E2eSupport.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace e2e;
using test::ScratchDir;
using test::ToBytes;

namespace {

// Runs the binary with its standard output on a terminal (a pseudo-terminal in raw mode, so
// that line ends arrive as printed) and returns what it printed there.
test::RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& program = Binary)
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
    const pid_t pid = test::Spawn(program, args, cwd, slave);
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
    const test::RunResult tty = RunOnTerminal({}, dir.Path(), program);
    EXPECT_EQ(tty.Status, 0);
    EXPECT_EQ(tty.Output, Refused(Usage(dir / ("v" + Shown))));
}

} // namespace

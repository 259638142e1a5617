// The driver: usage text, parse errors, the archive path rule, response files, archives
// that cannot be opened, and the closing lines after every command.
#include "e2e/E2eSupport.h"

#include "support/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;
using test::ToBytes;

namespace {

const std::vector<Source>& Sample()
{
    static const std::vector<Source> sources = {
        {"readme.txt", ToBytes("hello"), 0},
        {"gfx\\x.img", test::TextBytes(3000, 1), 9},
        {"gfx\\units\\y.img", ToBytes("abc"), 0},
    };
    return sources;
}

// The name is used as it is, without the extension rule of the program, so a caller must spell out
// the ".dat".
void WriteSample(const ScratchDir& dir, const std::string& name = "game.dat")
{
    test::WriteFile(dir / name, Format2Archive(Sample()));
}

// Fewer than two arguments give the usage text with status 0 before the command is looked at: "q"
// alone is no error here, whereas an unknown command followed by an archive name is refused as
// invalid.
TEST(E2eDriver, TooFewArgumentsPrintTheUsageText)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"x"}, {"l"}, {"q"}, {""}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : "only '" + args[0] + "'");
        ScratchDir dir;
        ExpectRun(Vdat(args, dir.Path()), 0, test::Banner() + Usage(UsageName));
        EXPECT_TRUE(ListTree(dir.Path()).empty());
    }
}

// Each case must stop with status 1 before an archive is opened or created, so there is no closing
// flush line, and even the add command leaves no game.dat behind.
TEST(E2eDriver, ParseErrorsPrintTheirMessageOnly)
{
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    };
    const std::string invalid = "Error: Invalid command\n";
    // The same message serves for an option that is not known, such as "-z" or "-r-", and for "-d"
    // or "-t" at the end of the line without its directory.
    const std::string option = "Error: Name of output directory is omitted\n";
    const std::string noArchive = "Error: Name of DAT file is omitted\n";
    const std::string noFiles = "Error: List of files is omitted\n";
    // The cases also show how arguments are consumed. In "a -r -t data game.dat" the word "data"
    // belongs to -t and game.dat is the archive, so the files are what is missing. An empty
    // response file counts as an empty list, and the names after it do not fill it.
    const std::vector<Case> cases = {
        {{"A", "game.dat"}, invalid},
        {{"ax", "game.dat"}, invalid},
        {{"", "game.dat"}, invalid},
        {{"-r", "game.dat"}, invalid},
        {{"x", "-z", "game.dat"}, option},
        {{"x", "-:", "game.dat"}, option},
        {{"l", "-r-", "game.dat"}, option},
        {{"x", "-d"}, option},
        {{"a", "-t"}, option},
        {{"x", "-0p", "-d"}, option},
        {{"l", "-r"}, noArchive},
        {{"x", "--"}, noArchive},
        {{"k", "-s", "-9"}, noArchive},
        {{"a", "game.dat"}, noFiles},
        {{"d", "game.dat"}, noFiles},
        {{"a", "-r", "-t", "data", "game.dat"}, noFiles},
        {{"a", "game.dat", "@empty.txt"}, noFiles},
        {{"d", "game.dat", "@empty.txt", "readme.txt"}, noFiles},
        {{"a", "game.dat", "@missing.txt"}, "Error: Unable open response file\n"},
        {{"x", "game.dat", "@missing.txt", "readme.txt"}, "Error: Unable open response file\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.Args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        // Both files exist in every case, so an error about the list comes from the way it is read
        // and not from a file that is absent.
        test::WriteText(dir / "empty.txt", "");
        test::WriteText(dir / "readme.txt", "hello");
        ExpectRun(Vdat(c.Args, dir.Path()), 1, Refused(c.Message));
        EXPECT_FALSE(test::Exists(dir / "game.dat"));
    }
}

// Listing an archive that does not exist makes the program show the path it derived. The extension
// is appended and does not replace another one: "x.bak" becomes "x.bak.dat", and "game.dat." ends
// in a dot, so it gets a second ".dat".
TEST(E2eDriver, ArchivePathGetsTheDatExtension)
{
    // The message names the path the program tried to open.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game", "game.dat"},     {"GAME.DAT", "GAME.DAT"},     {"x.bak", "x.bak.dat"},
        {"game.Dat", "game.Dat"}, {".dat", ".dat.dat"},         {".DAT", ".DAT"},
        {"dat", "dat.dat"},       {"sub/game", "sub/game.dat"}, {"game.dat.", "game.dat..dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ScratchDir dir;
        ExpectRun(Vdat({"l", c.first}, dir.Path()), 1, Refused("Error: Unable open file " + c.second + "\n"));
        // A failed open for listing must not create the file.
        EXPECT_TRUE(ListTree(dir.Path()).empty());
    }
}

TEST(E2eDriver, ArchiveThatNeitherFormatOpensIsRefusedWithoutFlushing)
{
    // Five bytes are fewer than the 12 that the smallest format-2 catalog and trailer need. The
    // other contents are long enough and have to be refused for what they hold.
    const std::vector<std::pair<std::string, Bytes>> contents = {
        {"five bytes", ToBytes("hello")},
        {"trailer with a wrong file size",
         test::Hex("00 00 00 00 04 00 00 00 0d 00 00 00")}, // 13 where the file has 12 bytes
        {"random bytes", test::RandomBytes(5000, 3)},
    };
    // The add command is left out of this list. The last command gives the name without its
    // extension, so the message must still show "bad.dat".
    const std::vector<std::vector<std::string>> commands = {
        {"l", "bad.dat"}, {"x", "bad.dat"}, {"d", "bad.dat", "*"}, {"k", "bad.dat"}, {"x", "-d", "out", "bad"}};
    for (const auto& content : contents)
        for (const auto& args : commands) {
            SCOPED_TRACE(content.first + ", command " + args[0]);
            ScratchDir dir;
            test::WriteFile(dir / "bad.dat", content.second);
            ExpectRun(Vdat(args, dir.Path()), 1, Refused("Error: Unable open file bad.dat\n"));
            EXPECT_EQ(test::ReadFile(dir / "bad.dat"), content.second);
            // Nothing but the archive may be there afterwards; in particular the refused
            // extraction has not made its "out" directory.
            EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"bad.dat"});
        }
}

// The listing is the full one each time, and "@nothing" is not opened: a missing response file
// would end the run with an error.
TEST(E2eDriver, ListIgnoresNamesAfterTheArchive)
{
    ScratchDir dir;
    WriteSample(dir);
    const std::string listing = Framed(Listing(Format2Catalog(Sample())));
    ExpectRun(Vdat({"l", "game.dat", "foo"}, dir.Path()), 0, listing);
    ExpectRun(Vdat({"l", "game.dat", "readme.txt", "@nothing"}, dir.Path()), 0, listing);
    ExpectRun(Vdat({"l", "game"}, dir.Path()), 0, listing);
}

// The progress lines follow the catalog and not the order of adding. The files land in the working
// directory, with the directories of their names created on the way.
TEST(E2eDriver, ExtractWithoutNamesTakesEveryEntryOfTheDatFile)
{
    ScratchDir dir;
    WriteSample(dir);
    ExpectRun(Vdat({"x", "game"}, dir.Path()), 0,
              Framed("Extracting: gfx\\units\\y.img\n"
                     "Extracting: gfx\\x.img\n"
                     "Extracting: readme.txt\n"
                     "----------\n"
                     "3 file(s) extracted\n"));
    EXPECT_EQ(test::ReadText(dir / "readme.txt"), "hello");
    EXPECT_EQ(test::ReadFile(dir / "gfx/x.img"), test::TextBytes(3000, 1));
    EXPECT_EQ(test::ReadText(dir / "gfx/units/y.img"), "abc");
}

// The archive on disk is called "-odd.dat", a name that would be taken for options without the
// "--" in front of it.
TEST(E2eDriver, OptionsEndAtDoubleDashAndBeforeTheArchive)
{
    ScratchDir dir;
    WriteSample(dir, "-odd.dat");
    // After "--" a leading "-" is part of the archive path.
    ExpectRun(Vdat({"x", "--", "-odd", "readme.txt"}, dir.Path()), 0,
              Framed("Extracting: readme.txt\n----------\n1 file(s) extracted\n"));
    // Options after the archive path are masks: '-d' and 'out' match nothing.
    ExpectRun(Vdat({"x", "--", "-odd.dat", "-d", "out"}, dir.Path()), 0, Framed("----------\n0 file(s) extracted\n"));
    // Had "-d out" been read as an option, no mask would be left and every entry would have gone
    // into this directory.
    EXPECT_FALSE(test::Exists(dir / "out"));
}

// Names are taken line by line, in the order of the file, and the spaces inside a line belong to
// the name. The tests run on one archive, so the delete and the listing depend on the add before
// them.
TEST(E2eDriver, ResponseFileSuppliesTheNames)
{
    ScratchDir dir;
    test::WriteText(dir / "a.txt", "A");
    test::WriteText(dir / "sub/b.txt", "B");
    test::WriteText(dir / "c d.txt", "C");
    // CR LF and LF line ends, an empty line, a name with a space, no line end at the end.
    test::WriteText(dir / "list.txt", "a.txt\r\nsub/b.txt\n\nc d.txt");
    // 'more' would match nothing and stop the command with status 4: it is ignored.
    ExpectRun(Vdat({"a", "-0", "game.dat", "@list.txt", "more"}, dir.Path()), 0,
              Framed("Adding: a.txt\nAdding: sub\\b.txt\nAdding: c d.txt\n----------\n3 file(s) added\n"));

    // Lines are masks for the delete command, matched without regard to case. "none" matches
    // nothing, which a delete accepts with status 0.
    test::WriteText(dir / "del.txt", "SUB\\*\nnone\n");
    ExpectRun(Vdat({"d", "game.dat", "@del.txt"}, dir.Path()), 0,
              Framed("Deleting: sub\\b.txt\n----------\n1 file(s) deleted\n"));
    // Listing() prints no offsets, so the 0 and 2 given here are not checked by the output.
    ExpectRun(Vdat({"l", "game.dat"}, dir.Path()), 0,
              Framed(Listing({{"a.txt", false, 1, 1, 0}, {"c d.txt", false, 1, 1, 2}})));
}

// A response file that opens but cannot be read (here a process's own memory, whose first
// page is not mapped) is reported like every failure of the command line's files.
TEST(E2eDriver, ResponseFileThatCannotBeReadGivesAnErrorLine)
{
    if (WindowsBinary)
        GTEST_SKIP() << "no /proc under wine";
    ScratchDir dir;
    WriteSample(dir);
    // These three commands use the names after the archive, and with them the response file; the
    // list and shrink commands ignore both.
    for (const char* command : {"d", "a", "x"}) {
        SCOPED_TRACE(command);
        // The text after the last colon is the system's own message for EIO.
        ExpectRun(Vdat({command, "game.dat", "@/proc/self/mem"}, dir.Path()), 1,
                  Refused("Error: Unable read file /proc/self/mem: Input/output error\n"));
    }
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), Format2Archive(Sample()));
}

// A response file without line ends (a device, an endless pipe) or with bytes that no name holds
// ends the run with an error line after its first 64 KiB at most, instead of being read on
// without end. The pipe's writer is a shell that writes random letters until the reader is gone.
TEST(E2eDriver, EndlessResponseFileEndsTheRunWithAnErrorLine)
{
    if (WindowsBinary)
        GTEST_SKIP() << "no devices or named pipes of this kind under wine";
    ScratchDir dir;
    // The pipe is made before the writer starts; otherwise the shell's ">pipe" could create an
    // ordinary file of that name, which would grow without end.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // Opening a pipe for writing blocks until somebody reads from it, so the shell waits here
    // without harm while the first two cases run.
    const pid_t writer = test::Spawn("/bin/sh", {"-c", "tr -dc a-z </dev/urandom >pipe"}, dir.Path());
    ASSERT_GT(writer, 0);
    struct Case {
        std::string Path;
        std::string Detail;
    };
    // The two checks are told apart by the data. Zeros and the letters of the pipe run on without
    // a line end until the length limit, while random bytes bring a NUL about once in 256 bytes,
    // long before a line could reach 65536.
    const std::vector<Case> cases = {
        {"/dev/zero", "a line is longer than 65536 bytes"},
        {"/dev/urandom", "a line holds a NUL byte"},
        {"pipe", "a line is longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        // The run goes into the background so that a program that reads on without end can be
        // stopped and does not hang the whole test.
        Background run({"a", "g.dat", "@" + c.Path}, dir.Path(), dir / "output.txt");
        // After the time limit EndsWithin kills the process, so Wait returns in either case. The
        // answer is kept because the status alone would not say that time ran out.
        const bool ended = run.EndsWithin(20);
        const test::RunResult r = run.Wait();
        ASSERT_TRUE(ended) << "still reading after 20 s";
        ExpectRun(r, 1, Refused("Error: Unable read file " + c.Path + ": " + c.Detail + "\n"));
        EXPECT_FALSE(test::Exists(dir / "g.dat"));
    }
    // Once the program has gone, the next write to the pipe raises SIGPIPE in the writer, which
    // shows as status 128 + 13 = 141.
    EXPECT_EQ(test::Reap(writer), 128 + SIGPIPE) << "the pipe's reader went away";
}

// Only a first name with something behind its "@" is a response file. Here "@list.txt" comes
// second, so the file of that very name is added, although a list.txt exists that could have been
// read.
TEST(E2eDriver, AtSignOutsideTheFirstNameIsAnOrdinaryName)
{
    ScratchDir dir;
    test::WriteText(dir / "one", "1");
    test::WriteText(dir / "list.txt", "one\n");
    test::WriteText(dir / "@list.txt", "2");
    test::WriteText(dir / "@", "3");
    ExpectRun(Vdat({"a", "-0", "game.dat", "one", "@list.txt", "@"}, dir.Path()), 0,
              Framed("Adding: one\nAdding: @list.txt\nAdding: @\n----------\n3 file(s) added\n"));
    // Even as the first name a lone "@" is a file name, since no path follows it.
    ExpectRun(Vdat({"a", "-0", "game.dat", "@"}, dir.Path()), 0, Framed("Adding: @\n----------\n1 file(s) added\n"));
}

// A file of no bytes opens as an archive without entries, so these runs end with the flush line.
// The file must keep its zero length: no command may write an empty catalog into it. Shrinking is
// the one command in the list that fails.
TEST(E2eDriver, ZeroLengthArchiveIsAnEmptyArchive)
{
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Body;
    };
    const std::vector<Case> cases = {
        {{"l", "empty.dat"}, 0, Listing({})},
        {{"x", "empty.dat"}, 0, "----------\n0 file(s) extracted\n"},
        {{"x", "-d", "out", "empty.dat", "*.img"}, 0, "----------\n0 file(s) extracted\n"},
        {{"d", "empty.dat", "*"}, 0, "----------\n0 file(s) deleted\n"},
        {{"k", "empty.dat"}, 5, "Error: Unable shrink file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        ScratchDir dir;
        test::WriteFile(dir / "empty.dat", {});
        ExpectRun(Vdat(c.Args, dir.Path()), c.Status, Framed(c.Body));
        EXPECT_TRUE(test::ReadFile(dir / "empty.dat").empty());
    }
}

// The commands share one archive, since each must leave it byte for byte as it was. A delete or an
// extraction whose masks match nothing still ends with status 0.
TEST(E2eDriver, UnchangedArchiveIsNotWritten)
{
    ScratchDir dir;
    WriteSample(dir);
    const Bytes before = test::ReadFile(dir / "game.dat");
    const std::vector<std::vector<std::string>> commands = {
        {"l", "game.dat"}, {"x", "-d", "out", "game.dat"}, {"d", "game.dat", "nothing*"}, {"x", "game.dat", "none"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(Vdat(args, dir.Path()).Status, 0);
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), before);
    }
}

} // namespace

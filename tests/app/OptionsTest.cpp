/*
 * Checks the command-line parser by its result code and the OptionRecord it fills, then the option
 * scanner on its own. Most tests are tables: a row holds the arguments and the expected outcome,
 * and Parse puts a program name in front before it calls ParseCommandLine. The order the cases
 * rely on is command word, options, archive path, names; what follows the archive path is no
 * longer read as an option. The response-file tests write their input into a ScratchDir.
 */
#include "app/Options.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using test::ScratchDir;

namespace {

using Names = std::vector<std::string>;

// The outcome of one parse. Parse makes a new record each time, so no option carries over from one
// case to the next.
struct Parsed {
    int Result;
    OptionRecord Options;
};

// Parses the arguments that follow the program name.
Parsed Parse(const Names& args)
{
    // The pointers refer to strings in args, which outlive the call. No null pointer ends the
    // array, so the count passed along is its only bound.
    std::vector<const char*> argv = {"vdat"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    Parsed p;
    p.Result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), p.Options);
    return p;
}

} // namespace

TEST(ParseCommandLineTest, CommandWordIsExactAndCaseSensitive)
{
    struct Case {
        const char* Word;
        int Command; // 0: invalid
    };
    // The invalid rows cover the wrong case, two commands joined, an empty word, a leading dash, a
    // trailing space and a whole word. Each row is parsed with an archive and a name, so that a
    // valid command cannot fail for lack of either.
    const std::vector<Case> cases = {
        {"a", Add}, {"x", Extract}, {"d", Delete}, {"l", List}, {"k", Shrink}, {"A", 0},   {"X", 0},
        {"ax", 0},  {"xa", 0},      {"", 0},       {"-x", 0},   {"x ", 0},     {"add", 0}, {"@", 0},
    };
    for (const Case& c : cases) {
        Parsed p = Parse({c.Word, "game.dat", "name"});
        if (c.Command == 0) {
            EXPECT_EQ(p.Result, ParseInvalidCommand) << "'" << c.Word << "'";
        } else {
            EXPECT_EQ(p.Result, ParseOk) << "'" << c.Word << "'";
            EXPECT_EQ(p.Options.Command, c.Command) << "'" << c.Word << "'";
        }
    }
    // No arguments at all gives the same result as an unknown word.
    EXPECT_EQ(Parse({}).Result, ParseInvalidCommand);
}

TEST(ParseCommandLineTest, EveryLetterOutsideTheOptionStringIsAnOptionError)
{
    const std::string valid = "r0123456789pdst";
    // Starts at 1 because a zero byte would end the argument and leave a lone "-". Going up to 255
    // includes the bytes that are negative where char is signed.
    for (int c = 1; c < 256; ++c) {
        if (c == '-')
            continue; // "--" ends the options
        std::string option = std::string("-") + static_cast<char>(c);
        Parsed p = Parse({"x", option, "game.dat"});
        // 'd' and 't' are valid but get no check here: they would take "game.dat" as their value
        // and leave no archive path.
        if (valid.find(static_cast<char>(c)) == std::string::npos) {
            EXPECT_EQ(p.Result, ParseOptionError) << "letter " << c;
        } else if (c != 'd' && c != 't') {
            EXPECT_EQ(p.Result, ParseOk) << "letter " << c;
        }
    }
    // ":" is in the option string, but only as the mark of a value.
    EXPECT_EQ(Parse({"x", "-:", "game.dat"}).Result, ParseOptionError);
    EXPECT_EQ(Parse({"x", "-r:", "game.dat"}).Result, ParseOptionError);
    // An unknown letter inside a cluster.
    EXPECT_EQ(Parse({"x", "-rz", "game.dat"}).Result, ParseOptionError);
    // A dash inside a cluster does not end the options; it is an unknown letter like any other.
    EXPECT_EQ(Parse({"x", "-r-", "game.dat"}).Result, ParseOptionError);
}

TEST(ParseCommandLineTest, ValueOptionWithoutValueIsAnOptionError)
{
    // The letter is the last thing on the command line, alone or at the end of a cluster as in
    // "-0t". These lines lack an archive path as well, so the option error has to be reported
    // before ParseNoArchive.
    for (const Names& args :
         {Names{"x", "-d"}, Names{"x", "-t"}, Names{"x", "-rd"}, Names{"a", "-0t"}, Names{"x", "-r", "-d"}})
        EXPECT_EQ(Parse(args).Result, ParseOptionError) << args.back();
}

TEST(ParseCommandLineTest, MissingArchivePath)
{
    // An empty path counts as missing, and in "-d out" the word is used up as the option's value.
    // The last row lacks names too, yet the missing archive is what gets reported.
    for (const Names& args :
         {Names{"x"}, Names{"l", "-r"}, Names{"x", "--"}, Names{"x", ""}, Names{"x", "-d", "out"}, Names{"a", "-rp9"}})
        EXPECT_EQ(Parse(args).Result, ParseNoArchive) << args.size() << " arguments";
}

TEST(ParseCommandLineTest, ArchivePathEndsWithDat)
{
    struct Case {
        const char* Path;
        const char* Expected;
    };
    // The ending counts in capitals or mixed case, and only with its dot: "xdat" becomes
    // "xdat.dat". A path that is nothing but ".dat" gets a second one while ".DAT" stays, so a
    // plain comparison that ignores case would not pass these rows.
    const std::vector<Case> cases = {
        {"game", "game.dat"},     {"game.dat", "game.dat"},     {"GAME.DAT", "GAME.DAT"},
        {"Game.Dat", "Game.Dat"}, {"x.bak", "x.bak.dat"},       {".dat", ".dat.dat"},
        {".DAT", ".DAT"},         {"dat", "dat.dat"},           {"a", "a.dat"},
        {"xdat", "xdat.dat"},     {"dir\\g.dat", "dir\\g.dat"}, {"g.dat.bak", "g.dat.bak.dat"},
        {"-", "-.dat"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse({"l", c.Path});
        EXPECT_EQ(p.Result, ParseOk) << c.Path;
        EXPECT_EQ(p.Options.ArchivePath, c.Expected) << c.Path;
    }
}

TEST(ParseCommandLineTest, NamesAndTheirDefaults)
{
    struct Case {
        Names Args;
        int Result;
        Names FileList;
    };
    // Without names, add and delete are refused, extract takes "*", and list and shrink succeed
    // with an empty list. After the archive path "-d" and "--" are plain names, and so are a lone
    // "@" and a reference that is not the first name.
    const std::vector<Case> cases = {
        {{"a", "game.dat"}, ParseNoFiles, {}},
        {{"d", "game.dat"}, ParseNoFiles, {}},
        {{"x", "game.dat"}, ParseOk, {"*"}},
        {{"l", "game.dat"}, ParseOk, {}},
        {{"k", "game.dat"}, ParseOk, {}},
        {{"l", "game.dat", "foo"}, ParseOk, {"foo"}},
        {{"a", "game.dat", "f1", "dir\\*.img"}, ParseOk, {"f1", "dir\\*.img"}},
        {{"d", "game.dat", ""}, ParseOk, {""}}, // an empty argument is a name
        {{"x", "game.dat", "-d", "out"}, ParseOk, {"-d", "out"}},
        {{"x", "game.dat", "--"}, ParseOk, {"--"}},
        {{"a", "game.dat", "@"}, ParseOk, {"@"}},
        {{"a", "game.dat", "one", "@list.txt"}, ParseOk, {"one", "@list.txt"}},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.Args);
        EXPECT_EQ(p.Result, c.Result) << c.Args[0] << " " << c.Args.size();
        // The list is compared only after a successful parse; the Names{} of a failing row is a
        // filler.
        if (p.Result == ParseOk) {
            EXPECT_EQ(p.Options.FileList, c.FileList) << c.Args[0] << " " << c.Args.size();
        }
    }
    Parsed p = Parse({"x", "game.dat", "-d", "out"});
    EXPECT_TRUE(p.Options.OutputDir.empty()) << "options may not follow the archive path";
}

TEST(ParseCommandLineTest, ResponseFile)
{
    ScratchDir dir;
    const std::string longLine(5000, 'n');
    // Mixes CRLF and LF, empty lines, a line of 5000 bytes and a last line without an end, so that
    // neither a fixed small buffer nor a need for a final newline would pass.
    test::WriteText(dir / "list.txt", "a.img\r\n\r\n  b c.img  \n\nsub\\*.img\r\n" + longLine + "\nlast");
    test::WriteText(dir / "empty.txt", "");
    test::WriteText(dir / "blank.txt", "\n\r\n\n");
    test::MakeDirs(dir / "folder");
    // The / binds tighter than the +, so "@" goes in front of the complete path.
    const std::string list = "@" + dir / "list.txt";
    const Names fromList = {"a.img", "  b c.img  ", "sub\\*.img", longLine, "last"};

    struct Case {
        const char* What;
        Names Args;
        int Result;
        Names FileList;
    };
    // A reference is read only as the first name, and then it supplies the whole list. A file that
    // yields no names acts as if none were given: add and delete fail, extract falls back to "*",
    // list goes on with an empty list.
    const std::vector<Case> cases = {
        {"lines, CRLF, empty lines skipped, spaces kept", {"a", "game.dat", list}, ParseOk, fromList},
        {"names after the reference are ignored", {"a", "game.dat", list, "more", "@x"}, ParseOk, fromList},
        {"a later reference is an ordinary name", {"a", "game.dat", "one", list}, ParseOk, {"one", list}},
        {"missing response file", {"x", "game.dat", "@" + dir / "missing.txt"}, ParseNoResponseFile, {}},
        {"a folder is no response file", {"x", "game.dat", "@" + dir / "folder"}, ParseNoResponseFile, {}},
        {"empty response file for add", {"a", "game.dat", "@" + dir / "empty.txt"}, ParseNoFiles, {}},
        {"only empty lines for delete", {"d", "game.dat", "@" + dir / "blank.txt"}, ParseNoFiles, {}},
        {"empty response file for extract", {"x", "game.dat", "@" + dir / "empty.txt"}, ParseOk, {"*"}},
        {"empty response file for list", {"l", "game.dat", "@" + dir / "empty.txt"}, ParseOk, {}},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.Args);
        EXPECT_EQ(p.Result, c.Result) << c.What;
        if (p.Result == ParseOk) {
            EXPECT_EQ(p.Options.FileList, c.FileList) << c.What;
        }
    }
}

// A line that no path can be ends the reading with a file error (the driver's "Error: " line):
// one longer than any path a system opens, or one with a NUL byte, at which the system's calls
// would cut the name. A line as long as the limit is an ordinary name.
TEST(ParseCommandLineTest, ResponseFileLineThatNoPathCanBeRaises)
{
    ScratchDir dir;
    // The same number stands in the expected messages below, so the two change together.
    const size_t limit = 65536;
    const std::string longest(limit, 'n');
    // Made by count and character: a string built from the literal "\0" would stop at the NUL and
    // be empty.
    const std::string nul(1, '\0');
    struct Case {
        const char* What;
        std::string Text;
        std::string Error; // empty: parsed, and the names are longest and "last"
    };
    // In the CRLF row 65537 bytes precede the newline, so the carriage return must not count
    // towards the limit. Rows that begin with "first" show that a good line before the bad one
    // does not save the parse.
    const std::vector<Case> cases = {
        {"longest name", longest + "\nlast\n", ""},
        {"longest name, CRLF", longest + "\r\nlast", ""},
        {"a byte longer", "first\n" + longest + "x\nlast\n", "a line is longer than 65536 bytes"},
        {"much longer, no line end", std::string(10 * limit, 'n'), "a line is longer than 65536 bytes"},
        {"a NUL byte", "first\nname" + nul + "tail\nlast\n", "a line holds a NUL byte"},
        {"only a NUL byte", nul + "\n", "a line holds a NUL byte"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "list.txt";
        test::WriteText(path, c.Text);
        try {
            Parsed p = Parse({"a", "game.dat", "@" + path});
            // Reached only when nothing was thrown, which is right just for the rows without an
            // error text.
            EXPECT_TRUE(c.Error.empty()) << c.What << ": no exception";
            EXPECT_EQ(p.Result, ParseOk) << c.What;
            // The parentheses keep the macro from splitting its argument at the comma inside the
            // braces.
            EXPECT_EQ(p.Options.FileList, (Names{longest, "last"})) << c.What;
        } catch (const CFileException& e) {
            EXPECT_EQ(e.Describe(), "Unable read file " + path + ": " + c.Error) << c.What;
        }
    }
}

TEST(ParseCommandLineTest, OptionForms)
{
    // One cluster sets three options: recursion, no paths and level 0.
    Parsed p = Parse({"x", "-rp0", "game.dat"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_TRUE(p.Options.Recurse);
    EXPECT_TRUE(p.Options.NoPaths);
    EXPECT_FALSE(p.Options.CreateFormat1);
    EXPECT_EQ(p.Options.CompressionLevel, 0);

    p = Parse({"a", "-s", "game.dat", "f"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_TRUE(p.Options.CreateFormat1);
    EXPECT_FALSE(p.Options.Recurse);
    EXPECT_EQ(p.Options.CompressionLevel, 9) << "the default";

    // Digits are separate options, not a number: "-19" sets level 1 and then level 9.
    p = Parse({"a", "-19", "game.dat", "f"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_EQ(p.Options.CompressionLevel, 9);
    EXPECT_EQ(p.Options.FileList, Names{"f"});
    EXPECT_EQ(Parse({"a", "-9", "-1", "game.dat", "f"}).Options.CompressionLevel, 1) << "the last one wins";

    p = Parse({"x", "-dout", "game.dat"});
    EXPECT_EQ(p.Options.OutputDir, "out\\");

    // 'r' takes no value, so scanning goes on to 'd', which takes the rest of the argument, "out".
    p = Parse({"x", "-rdout", "game.dat"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_TRUE(p.Options.Recurse);
    EXPECT_EQ(p.Options.OutputDir, "out\\");

    // A value is taken whatever it looks like: "-r" becomes the directory and recursion stays off.
    p = Parse({"x", "-d", "-r", "game.dat"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_EQ(p.Options.OutputDir, "-r\\");
    EXPECT_FALSE(p.Options.Recurse);
    EXPECT_EQ(p.Options.ArchivePath, "game.dat");

    p = Parse({"x", "-d", "out", "-t", "in", "-p", "game.dat"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_EQ(p.Options.OutputDir, "out\\");
    EXPECT_EQ(p.Options.TargetDir, "in\\");
    EXPECT_TRUE(p.Options.NoPaths);

    // "--" is consumed, so "-odd" is the archive path, and extract without names gets "*".
    p = Parse({"x", "--", "-odd"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_EQ(p.Options.ArchivePath, "-odd.dat");
    EXPECT_EQ(p.Options.FileList, Names{"*"});

    // The "-p" comes after the archive path and is therefore a name; NoPaths stays false.
    p = Parse({"x", "-r", "--", "-odd", "-p"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_EQ(p.Options.ArchivePath, "-odd.dat");
    EXPECT_FALSE(p.Options.NoPaths);
    EXPECT_EQ(p.Options.FileList, Names{"-p"});

    // Unlike "--", a lone "-" is not consumed: it becomes the archive path itself.
    p = Parse({"x", "-", "name"});
    ASSERT_EQ(p.Result, ParseOk);
    EXPECT_EQ(p.Options.ArchivePath, "-.dat") << "a lone '-' ends the options";
    EXPECT_EQ(p.Options.FileList, Names{"name"});
}

TEST(ParseCommandLineTest, DirectoryValuesEndWithBackslash)
{
    struct Case {
        const char* Value;
        const char* OutputDir; // after -d
        const char* TargetDir; // after -t: "/" becomes "\" first
    };
    // Only a backslash counts as the end of a directory. So -d turns "out/" into "out/\", while -t
    // converts the slash first and has nothing left to add. An empty value stays empty, since a
    // backslash added to it would name the root.
    const std::vector<Case> cases = {
        {"out", "out\\", "out\\"},
        {"out\\", "out\\", "out\\"},
        {"out/", "out/\\", "out\\"},
        {"a/b", "a/b\\", "a\\b\\"},
        {"data/", "data/\\", "data\\"},
        {"a\\b", "a\\b\\", "a\\b\\"},
        {"C:\\x\\", "C:\\x\\", "C:\\x\\"},
        {"/", "/\\", "\\"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        Parsed d = Parse({"x", "-d", c.Value, "game.dat"});
        ASSERT_EQ(d.Result, ParseOk) << c.Value;
        EXPECT_EQ(d.Options.OutputDir, c.OutputDir) << "-d '" << c.Value << "'";
        Parsed t = Parse({"a", "-t", c.Value, "game.dat", "f"});
        ASSERT_EQ(t.Result, ParseOk) << c.Value;
        EXPECT_EQ(t.Options.TargetDir, c.TargetDir) << "-t '" << c.Value << "'";
        Parsed attached = Parse({"a", std::string("-t") + c.Value, "game.dat", "f"});
        // With an empty value the argument is a bare "-t", which takes "game.dat" as its
        // directory, so the row's expectation does not apply.
        if (*c.Value != '\0') {
            EXPECT_EQ(attached.Options.TargetDir, c.TargetDir) << "-t'" << c.Value << "'";
        }
    }
}

// The scanner on its own: entry 0 is the command word, scanning starts after it.
TEST(GetOptionTest, ScannerStateBetweenCalls)
{
    {
        // Covers a cluster whose last letter has its value attached, an option without one, and a
        // value in the next argument.
        const char* argv[] = {"x", "-rdout", "-0", "-t", "in", "game.dat", "name"};
        OptionScanner s;
        EXPECT_EQ(s.GetOption(7, argv, OptionString), 'r');
        EXPECT_FALSE(s.HasValue());
        // The scanner is still inside entry 1 here: it keeps its place in a cluster from call to
        // call.
        EXPECT_EQ(s.GetOption(7, argv, OptionString), 'd');
        EXPECT_EQ(s.Value(), "out");
        EXPECT_EQ(s.GetOption(7, argv, OptionString), '0');
        EXPECT_FALSE(s.HasValue()) << "the value is cleared by the next call";
        EXPECT_EQ(s.GetOption(7, argv, OptionString), 't');
        EXPECT_EQ(s.Value(), "in");
        EXPECT_EQ(s.GetOption(7, argv, OptionString), -1);
        // Entries 1 to 4 are used up, with "in" taken as the value of -t, so 5 is the index of
        // "game.dat". At the end of the options Value gives that first remaining argument.
        EXPECT_EQ(s.NextIndex(), 5);
        EXPECT_EQ(s.Value(), "game.dat");
        EXPECT_EQ(s.GetOption(7, argv, OptionString), -1) << "the end stays the end";
        EXPECT_EQ(s.NextIndex(), 5);
    }
    {
        // The index moves past "--", so the argument after it is what remains.
        const char* argv[] = {"x", "--", "-odd"};
        OptionScanner s;
        EXPECT_EQ(s.GetOption(3, argv, OptionString), -1);
        EXPECT_EQ(s.NextIndex(), 2);
        EXPECT_EQ(s.Value(), "-odd");
    }
    {
        // With nothing after "--" the index equals the argument count and there is no value to
        // give.
        const char* argv[] = {"x", "--"};
        OptionScanner s;
        EXPECT_EQ(s.GetOption(2, argv, OptionString), -1);
        EXPECT_EQ(s.NextIndex(), 2);
        EXPECT_FALSE(s.HasValue());
    }
    {
        // Only the command word: the scan ends at once, with the index just past it.
        const char* argv[] = {"x"};
        OptionScanner s;
        EXPECT_EQ(s.GetOption(1, argv, OptionString), -1);
        EXPECT_EQ(s.NextIndex(), 1);
        EXPECT_FALSE(s.HasValue());
    }
    {
        // 'z' is unknown and gives '?', but 'r' behind it is still returned. A missing value gives
        // '?' too, so the return value alone does not tell the two errors apart.
        const char* argv[] = {"x", "-zr", "-d"};
        OptionScanner s;
        EXPECT_EQ(s.GetOption(3, argv, OptionString), '?');
        EXPECT_EQ(s.GetOption(3, argv, OptionString), 'r') << "the cluster goes on after an error";
        EXPECT_EQ(s.GetOption(3, argv, OptionString), '?') << "-d without value";
    }
}

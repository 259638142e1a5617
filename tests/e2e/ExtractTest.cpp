// The extract command: masks, output folders, paths dropped with -p, names that would leave
// the output folder, and entries that cannot be written or read.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;
using test::ToBytes;

namespace {

// The entries in the order they are added, which is not catalog order: tests that need the printed
// order take it from Format2Catalog. The list is static, so references that Contents returns stay
// good for the whole run. Three entries share the file part x.img, which the tests with -p rely
// on.
const std::vector<Source>& Sample()
{
    static const std::vector<Source> sources = {
        {"gfx\\x.img", test::TextBytes(5000, 6), 9}, {"gfx\\units\\y.img", ToBytes("yyy"), 0},
        {"readme.txt", ToBytes("hello"), 0},         {"ui\\b.img", ToBytes("bbb"), 0},
        {"fx\\a\\b.img", ToBytes("fxab"), 0},        {"empty.txt", {}, 9},
        {"a\\x.img", ToBytes("first"), 0},           {"b\\x.img", ToBytes("second"), 0},
    };
    return sources;
}

// Looks the name up as spelled in Sample, case and backslashes included. An unknown name throws,
// so a typing error in a test table ends that test instead of comparing against empty contents.
const Bytes& Contents(const std::string& name)
{
    for (const Source& s : Sample())
        if (s.Name == name)
            return s.Content;
    throw std::runtime_error("no sample entry " + name);
}

std::string DiskPath(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// True when a folder of the entry name ends in '.' without being "." or "..".
bool HasFolderEndingInADot(const std::string& name)
{
    size_t start = 0;
    // Stops at the last backslash, so the file part is not examined. "a\b..\...\x.img" is split
    // into "a", "b.." and "...", and gives true at "b.."; in "a\..b\x.img" the folder "..b" ends
    // in a letter and does not count.
    for (size_t end; (end = name.find('\\', start)) != std::string::npos; start = end + 1) {
        const std::string part = name.substr(start, end - start);
        // A name that starts with a backslash has an empty first part, on which back() must not be
        // called.
        if (!part.empty() && part.back() == '.' && part != "." && part != "..")
            return true;
    }
    return false;
}

// The count is the number of lines, not of different files: a name listed twice is printed and
// counted twice, and an empty list gives "0 file(s) extracted".
std::string Extracted(const std::vector<std::string>& names)
{
    return Lines("Extracting", names) + "----------\n" + std::to_string(names.size()) + " file(s) extracted\n";
}

TEST(E2eExtract, EveryEntryWithItsFolders)
{
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
    std::vector<std::string> names;
    std::map<std::string, Bytes> expected;
    // ExpectRun compares the whole output, so the names have to be collected in catalog order, the
    // order in which the command prints them.
    for (const Entry& e : Format2Catalog(Sample())) {
        names.push_back(e.Name);
        expected[DiskPath(e.Name)] = Contents(e.Name);
    }
    ExpectRun(Vdat({"x", "-d", "out", "game.dat"}, dir.Path()), 0, Framed(Extracted(names)));
    EXPECT_EQ(ReadTree(dir / "out"), expected);

    // Into the current folder: one- and two-letter folders are created like any other.
    ScratchDir here;
    test::WriteFile(here / "game.dat", Format2Archive(Sample()));
    ExpectRun(Vdat({"x", "game.dat"}, here.Path()), 0, Framed(Extracted(names)));
    // The archive lies in the folder that ReadTree walks here, so the map has to hold it as well.
    expected["game.dat"] = test::ReadFile(here / "game.dat");
    EXPECT_EQ(ReadTree(here.Path()), expected);
}

TEST(E2eExtract, MasksInOrderEachSearchingTheWholeCatalog)
{
    struct Case {
        std::vector<std::string> Masks;
        std::vector<std::string> Extracted;
    };
    const std::vector<Case> cases = {
        {{"readme.txt", "gfx/*"}, {"readme.txt", "gfx\\units\\y.img", "gfx\\x.img"}},
        // An entry matching two masks is extracted and counted twice.
        {{"*.img", "gfx\\*"},
         {"a\\x.img", "b\\x.img", "fx\\a\\b.img", "gfx\\units\\y.img", "gfx\\x.img", "ui\\b.img", "gfx\\units\\y.img",
          "gfx\\x.img"}},
        {{"GFX/*"}, {"gfx\\units\\y.img", "gfx\\x.img"}},
        {{"gfx/units/Y.IMG"}, {"gfx\\units\\y.img"}},
        {{"?\\x.img"}, {"a\\x.img", "b\\x.img"}},
        {{"nothing"}, {}},
        {{"nothing", "README.TXT", "*.none"}, {"readme.txt"}},
        {{"empty.txt"}, {"empty.txt"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& m : c.Masks)
            shown += "'" + m + "' ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
        std::vector<std::string> args = {"x", "-d", "out", "game.dat"};
        args.insert(args.end(), c.Masks.begin(), c.Masks.end());
        ExpectRun(Vdat(args, dir.Path()), 0, Framed(Extracted(c.Extracted)));
        // Keyed by path, so repeated names fall together: the case "*.img" with "gfx\*" prints
        // eight lines but leaves six files.
        std::map<std::string, Bytes> expected;
        for (const std::string& n : c.Extracted)
            expected[DiskPath(n)] = Contents(n);
        // ListTree shows folders too, where ReadTree gives regular files alone: a folder made
        // although nothing was extracted would fail here.
        if (c.Extracted.empty()) {
            EXPECT_EQ(ListTree(dir / "out"), std::vector<std::string>{});
        } else {
            EXPECT_EQ(ReadTree(dir / "out"), expected);
        }
    }
}

TEST(E2eExtract, OutputFolderSpellings)
{
    struct Case {
        std::vector<std::string> Options;
        std::vector<std::string> Files; // what the folder holds afterwards
    };
    // The value of -d may be joined to it or be the next argument, even one that looks like an
    // option, such as "-r". A closing separator of either kind changes nothing, and missing levels
    // are created one inside the other. In "-pdout" the p takes no value, so the d after it is
    // read as an option with the value "out".
    const std::vector<Case> cases = {
        {{"-d", "out"}, {"out/", "out/gfx/", "out/gfx/x.img", "out/readme.txt"}},
        {{"-dout"}, {"out/", "out/gfx/", "out/gfx/x.img", "out/readme.txt"}},
        {{"-d", "out/"}, {"out/", "out/gfx/", "out/gfx/x.img", "out/readme.txt"}},
        {{"-d", "out\\"}, {"out/", "out/gfx/", "out/gfx/x.img", "out/readme.txt"}},
        {{"-d", "o/p"}, {"o/", "o/p/", "o/p/gfx/", "o/p/gfx/x.img", "o/p/readme.txt"}},
        {{"-d", "o\\p\\q"}, {"o/", "o/p/", "o/p/q/", "o/p/q/gfx/", "o/p/q/gfx/x.img", "o/p/q/readme.txt"}},
        {{"-d", "-r"}, {"-r/", "-r/gfx/", "-r/gfx/x.img", "-r/readme.txt"}},
        {{"-pdout"}, {"out/", "out/readme.txt", "out/x.img"}},
        {{"-p"}, {"readme.txt", "x.img"}},
        {{}, {"gfx/", "gfx/x.img", "readme.txt"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& o : c.Options)
            shown += "'" + o + "' ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        // The program runs one level below the archive, so the listing of work holds nothing but
        // what the extraction made.
        test::MakeDirs(dir / "work");
        test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
        std::vector<std::string> args = {"x"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), {"../game.dat", "readme.txt", "gfx\\x.img"});
        // The printed lines are the same for all cases: with -p the entry is still shown by its
        // full name, though the file lands without its folder.
        ExpectRun(Vdat(args, dir / "work"), 0, Framed(Extracted({"readme.txt", "gfx\\x.img"})));
        EXPECT_EQ(ListTree(dir / "work"), c.Files);
        for (const std::string& f : c.Files) {
            if (f.back() == '/')
                continue;
            // The size check comes first because f.size() - 5 would wrap round for a shorter name,
            // and compare throws when the position lies past the end.
            const bool image = f.size() >= 5 && f.compare(f.size() - 5, 5, "x.img") == 0;
            EXPECT_EQ(test::ReadFile(dir / "work/" + f), image ? Contents("gfx\\x.img") : ToBytes("hello")) << f;
        }
    }
}

TEST(E2eExtract, WithoutPathsLaterEntriesOverwriteEarlierOnes)
{
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
    // With 36 characters the old file is longer than both "first" and "second", so a tail left by
    // a writer that does not cut the file would show. The mask "?\x.img" keeps gfx\x.img out,
    // which would land on the same name.
    test::WriteText(dir / "out/x.img", "an older and longer file that is cut");
    ExpectRun(Vdat({"x", "-p", "-d", "out", "game.dat", "?\\x.img"}, dir.Path()), 0,
              Framed(Extracted({"a\\x.img", "b\\x.img"})));
    EXPECT_EQ(ReadTree(dir / "out"), (std::map<std::string, Bytes>{{"x.img", ToBytes("second")}}));
}

TEST(E2eExtract, OutputFolderThatCannotBeCreated)
{
    // The regular file stands in the way as a parent, as the output folder itself, and as the
    // first of several levels with a closing slash.
    for (const std::string out : {"file.txt/out", "file.txt", "file.txt/a/b/"}) {
        SCOPED_TRACE(out);
        ScratchDir dir;
        test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
        test::WriteText(dir / "file.txt", "a regular file");
        // The run fails before the first entry: no "Extracting" line and no count are printed, yet
        // the closing lines that Framed adds still come.
        ExpectRun(Vdat({"x", "-d", out, "game.dat"}, dir.Path()), 3, Framed("Error: Unable create output directory\n"));
        EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"file.txt", "game.dat"}));
    }
}

TEST(E2eExtract, EntryFolderThatCannotBeCreatedEndsTheLineUnfinished)
{
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
    test::WriteText(dir / "out/gfx", "a file where a folder is needed");
    ExpectRun(Vdat({"x", "-d", "out", "game.dat", "readme.txt", "gfx\\*", "ui\\*"}, dir.Path()), 3,
              Framed("Extracting: readme.txt\nExtracting: gfx\\units\\y.img"));
    EXPECT_EQ(ListTree(dir / "out"), (std::vector<std::string>{"gfx", "readme.txt"}));
}

TEST(E2eExtract, NamesLeavingTheOutputFolderAreRefused)
{
    struct Case {
        std::string Name;
        bool RefusedWithPaths;
        bool RefusedWithoutPaths;
        std::string Written;  // where the file lands with paths, relative to the output folder
        std::string FilePart; // the name used with -p
    };
    // With paths, a ".." part is refused even where the result would stay inside, as in
    // "a\..\x.img". With -p what follows the last backslash is the file name, so "..\x.img" is
    // written as x.img; "/" does not split there, so "a/../../x" stays whole and is refused. Names
    // that merely contain dots, such as "..b", are ordinary.
    const std::vector<Case> cases = {
        {"..\\x.img", true, false, "", "x.img"},
        {"..\\..\\x.img", true, false, "", "x.img"},
        {"a\\..\\..\\x.img", true, false, "", "x.img"},
        {"a\\..\\x.img", true, false, "", "x.img"},
        {"\\x.img", true, false, "", "x.img"},
        {"/x.img", true, true, "", "/x.img"},
        {"C:\\x.img", true, false, "", "x.img"},
        {"C:x.img", true, true, "", "C:x.img"},
        {"a/../../x", true, true, "", "a/../../x"},
        {"a\\b/../../../x.img", true, true, "", "b/../../../x.img"},
        {"..", true, true, "", ".."},
        {"gfx\\..", true, true, "", ".."},
        {"a\\..b\\x.img", false, false, "a/..b/x.img", "x.img"},
        {"a\\b..\\...\\x.img", false, false, "a/b../.../x.img", "x.img"},
    };
    const Bytes data = ToBytes("secret");
    for (const Case& c : cases) {
        for (bool noPaths : {false, true}) {
            for (bool withOutputDir : {true, false}) {
                SCOPED_TRACE(c.Name + (noPaths ? " with -p" : "") + (withOutputDir ? " into out" : ""));
                ScratchDir dir;
                // Working one level below the scratch folder lets the final listing show a file
                // that was written one level above the current folder.
                test::MakeDirs(dir / "work");
                test::WriteFile(dir / "work/game.dat",
                                Format2File(data, {{c.Name, false, static_cast<uint32_t>(data.size()),
                                                    static_cast<uint32_t>(data.size()), 0}}));
                std::vector<std::string> args = {"x"};
                if (noPaths)
                    args.push_back("-p");
                if (withOutputDir)
                    args.insert(args.end(), {"-d", "out"});
                args.push_back("game.dat");
                // The message joins the output folder and the entry name with a backslash and
                // leaves the name as it is: "out\..\x.img".
                const std::string prefix = withOutputDir ? "out\\" : "";
                const std::string outputPath = prefix + (noPaths ? c.FilePart : c.Name);
                // Windows drops the trailing dots of path components ("b.." stands for "b"), so
                // no folder of such a name can be made and the output file cannot be opened
                // where the name says: the entry is refused as one that cannot be written.
                const bool trailingDots = WindowsBinary && !noPaths && HasFolderEndingInADot(c.Name);
                // The || belongs to the last branch of the conditional, so trailing dots count
                // only when paths are kept.
                const bool refused = noPaths ? c.RefusedWithoutPaths : c.RefusedWithPaths || trailingDots;
                std::vector<std::string> tree = {"work/", "work/game.dat"};
                // Expected for refused entries as well: the output folder is made before the entry
                // is turned down.
                if (withOutputDir)
                    tree.push_back("work/out/");
                if (refused) {
                    ExpectRun(Vdat(args, dir / "work"), 3,
                              Framed("Extracting: " + c.Name + " Error!!! Unable open out file " + outputPath + "\n"));
                    if (trailingDots) {
                        // The folders of the name were made, under the names the system gave
                        // them, before the open failed: nothing else is there.
                        const std::string made =
                            (withOutputDir ? "work/out/" : "work/") + c.Name.substr(0, c.Name.find('\\')) + "/";
                        // How the system spells the folders is left open: an item that is not in
                        // the expected list passes if it is a folder at or below the first folder
                        // of the name, here "a".
                        for (const std::string& item : ListTree(dir.Path()))
                            if (std::find(tree.begin(), tree.end(), item) == tree.end()) {
                                EXPECT_EQ(item.compare(0, made.size(), made), 0) << item;
                                EXPECT_EQ(item.back(), '/') << item;
                            }
                        continue;
                    }
                } else {
                    ExpectRun(Vdat(args, dir / "work"), 0, Framed(Extracted({c.Name})));
                    const std::string written = noPaths ? c.FilePart : c.Written;
                    const std::string path = (withOutputDir ? "work/out/" : "work/") + written;
                    EXPECT_EQ(test::ReadFile(dir / path), data);
                    // The search starts behind "work/out/" (9 characters) or "work/" (5), whose
                    // folders are in the list already. For "work/out/a/..b/x.img" it adds
                    // "work/out/a/" and "work/out/a/..b/".
                    for (size_t at = path.find('/', withOutputDir ? 9 : 5); at != std::string::npos;
                         at = path.find('/', at + 1))
                        tree.push_back(path.substr(0, at + 1));
                    tree.push_back(path);
                    // The vectors are compared item by item, and the new items were appended at
                    // the end: "work/a/" has to move before "work/game.dat".
                    std::sort(tree.begin(), tree.end());
                }
                EXPECT_EQ(ListTree(dir.Path()), tree);
            }
        }
    }
}

TEST(E2eExtract, EntryWhoseDataRunsPastTheFileLeavesAPartialFile)
{
    ScratchDir dir;
    const Bytes data = test::RandomBytes(70000, 7);
    // All three records start at offset 0 of the same 70000 bytes; big.bin claims 200000, more
    // than the file holds. c.txt could be read, but it comes after the failure, and its absence
    // shows that the run ended there.
    test::WriteFile(dir / "game.dat", Format2File(data, {{"a.txt", false, 10, 10, 0},
                                                         {"big.bin", false, 200000, 200000, 0},
                                                         {"c.txt", false, 10, 10, 0}}));
    ExpectRun(Vdat({"x", "-d", "out", "game.dat"}, dir.Path()), 3,
              Framed("Extracting: a.txt\nExtracting: big.bin Error!!!\n"));
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), Bytes(data.begin(), data.begin() + 10));
    const Bytes partial = test::ReadFile(dir / "out/big.bin");
    // How much gets written before the error is left open: the test asks for some bytes, fewer
    // than the data area holds, that match its beginning.
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
    EXPECT_FALSE(test::Exists(dir / "out/c.txt"));
}

TEST(E2eExtract, PackedEntryThatDoesNotUnpack)
{
    const Bytes contents = test::TextBytes(50000, 8);
    Bytes corrupt = Deflate(contents, 9);
    // Changes 40 bytes in place, so the length stays the same and the first 100 bytes still
    // unpack. The record below gives the true sizes, which leaves the stream itself as the one
    // thing wrong.
    for (size_t i = 100; i < 140; ++i)
        corrupt[i] ^= 0x5a;
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", Format2File(corrupt, {{"p.txt", true, static_cast<uint32_t>(contents.size()),
                                                             static_cast<uint32_t>(corrupt.size()), 0}}));
    ExpectRun(Vdat({"x", "game.dat"}, dir.Path()), 3, Framed("Extracting: p.txt Error!!!\n"));
    // What was unpacked before the fault stays on disk.
    EXPECT_TRUE(test::Exists(dir / "p.txt"));
}

TEST(E2eExtract, EntryNamedLikeTheArchiveLeavesTheArchiveWhole)
{
    ScratchDir dir;
    // Without -d the second entry would be written over the archive being read. a.txt comes first
    // in the catalog and is extracted in full; the run then ends with status 3 at the open, before
    // a byte of the archive changes.
    const Bytes archive = Format2Archive({{"a.txt", ToBytes("a"), 0}, {"game.dat", ToBytes("would overwrite"), 0}});
    test::WriteFile(dir / "game.dat", archive);
    ExpectRun(Vdat({"x", "game.dat"}, dir.Path()), 3,
              Framed("Extracting: a.txt\nExtracting: game.dat Error!!! Unable open out file game.dat\n"));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), archive);
    EXPECT_EQ(test::ReadText(dir / "a.txt"), "a");
}

} // namespace

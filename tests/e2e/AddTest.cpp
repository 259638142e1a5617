// The add command: creating archives, entry names from masks, -t and -r, levels, replacing,
// and the errors that stop it.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;
using test::ToBytes;

namespace {

// Names of the entries of a format-2 archive, in catalog order.
std::vector<std::string> EntryNames(const std::string& path)
{
    std::vector<std::string> names;
    const Bytes file = test::ReadFile(path);
    if (file.empty())
        return names; // an archive to which nothing was added stays empty
    for (const Entry& e : ReadFormat2(file))
        names.push_back(e.Name);
    return names;
}

std::vector<std::string> SortedFolded(std::vector<std::string> names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return Fold(a) < Fold(b); });
    return names;
}

// The disk tree the naming cases run on.
void WriteNamingTree(const ScratchDir& dir)
{
    test::WriteText(dir / "readme.txt", "hello");
    test::WriteText(dir / "notes.txt", "notes");
    test::WriteText(dir / "gfx/x.img", "x");
    test::WriteText(dir / "gfx/a.IMG", "A");
    test::WriteText(dir / "gfx/z.pcx", "z");
    test::WriteText(dir / "gfx/units/y.img", "y");
    test::WriteText(dir / "gfx/units/deep/w.img", "w");
    test::WriteText(dir / "gfx/units.img/u.img", "u");
    test::WriteText(dir / "gfx/units.img/v.pcx", "v");
    test::WriteText(dir / "gfx/gfx", "inner");
    test::WriteText(dir / "data dir/Mixed Name.TXT", "m");
}

TEST(E2eAdd, CreatesAMissingArchive)
{
    ScratchDir dir;
    const Bytes big = test::TextBytes(200000, 4);
    test::WriteText(dir / "readme.txt", "hello");
    test::WriteFile(dir / "gfx/x.img", big);
    test::WriteFile(dir / "gfx/empty.img", {});
    test::WriteFile(dir / "gfx/noise.img", test::RandomBytes(3000, 4));
    ExpectRun(Vdat({"a", "new", "readme.txt", "gfx/*.img"}, dir.Path()), 0,
              Framed("Adding: readme.txt\n"
                     "Adding: gfx\\empty.img\n"
                     "Adding: gfx\\noise.img\n"
                     "Adding: gfx\\x.img\n"
                     "----------\n"
                     "4 file(s) added\n"));
    // Data in the order of adding, stored unless packing saves bytes, catalog sorted by name.
    EXPECT_EQ(test::ReadFile(dir / "new.dat"), Format2Archive({{"readme.txt", ToBytes("hello")},
                                                               {"gfx\\empty.img", {}},
                                                               {"gfx\\noise.img", test::RandomBytes(3000, 4)},
                                                               {"gfx\\x.img", big}}));
}

TEST(E2eAdd, CreatesAFormat1ArchiveWithS)
{
    ScratchDir dir;
    test::WriteText(dir / "zeta.txt", "zeta");
    test::WriteText(dir / "gfx/x.img", "image");
    ExpectRun(Vdat({"a", "-s0", "new.dat", "zeta.txt", "gfx/*"}, dir.Path()), 0,
              Framed("Adding: zeta.txt\nAdding: gfx\\x.img\n----------\n2 file(s) added\n", FreeingSpace(9)));
    EXPECT_EQ(test::ReadFile(dir / "new.dat"),
              Format1StoredArchive({{"zeta.txt", ToBytes("zeta")}, {"gfx\\x.img", ToBytes("image")}}));
}

TEST(E2eAdd, EntryNamesFromMasksTargetAndRecursion)
{
    struct Case {
        std::vector<std::string> Options;
        std::vector<std::string> Masks;
        std::vector<std::string> Added; // in the order of the progress lines
    };
    // Disk masks match letter case as the file system does: exactly here, without regard to
    // case on Windows, where '*.img' also finds 'a.IMG'.
    const auto img = [](const std::string& dir) {
        return WindowsBinary ? std::vector<std::string>{dir + "a.IMG", dir + "x.img"}
                             : std::vector<std::string>{dir + "x.img"};
    };
    const std::vector<Case> cases = {
        {{}, {"*.txt"}, {"notes.txt", "readme.txt"}},
        {{}, {"gfx/*.img"}, img("gfx\\")},
        {{}, {"gfx\\*.img"}, img("gfx\\")},
        {{}, {"gfx/units/*.img"}, {"gfx\\units\\y.img"}},
        {{}, {"gfx/?.*"}, {"gfx\\a.IMG", "gfx\\x.img", "gfx\\z.pcx"}},
        {{}, {"gfx/x.img", "readme.txt"}, {"gfx\\x.img", "readme.txt"}},
        {{}, {"data dir/*"}, {"data dir\\Mixed Name.TXT"}},
        {{"-t", "data/"}, {"gfx/*.img"}, img("data\\gfx\\")},
        {{"-t", "data"}, {"readme.txt"}, {"data\\readme.txt"}},
        {{"-tbase/sub"}, {"readme.txt"}, {"base\\sub\\readme.txt"}},
        {{"-t", "T\\"}, {"gfx/units/*"}, {"T\\gfx\\units\\y.img"}},
        {{"-r"},
         {"gfx/*"},
         {"gfx\\a.IMG", "gfx\\gfx", "gfx\\units\\deep\\w.img", "gfx\\units\\y.img", "gfx\\units.img\\u.img",
          "gfx\\units.img\\v.pcx", "gfx\\x.img", "gfx\\z.pcx"}},
        // Only subdirectories whose names match the file mask are entered.
        {{"-r"},
         {"gfx/*.img"},
         WindowsBinary ? std::vector<std::string>{"gfx\\a.IMG", "gfx\\units.img\\u.img", "gfx\\x.img"}
                       : std::vector<std::string>{"gfx\\units.img\\u.img", "gfx\\x.img"}},
        {{"-r", "-t", "d"}, {"gfx/units/*"}, {"d\\gfx\\units\\deep\\w.img", "d\\gfx\\units\\y.img"}},
        // A mask naming a directory finds the directory itself: nothing without -r, and with -r
        // the same name inside it.
        {{}, {"gfx"}, {}},
        {{"-r"}, {"gfx"}, {"gfx\\gfx"}},
        {{"-r"}, {"gfx/units"}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.Options)
            shown += a + " ";
        for (const std::string& a : c.Masks)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        WriteNamingTree(dir);
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back("out/game.dat");
        args.insert(args.end(), c.Masks.begin(), c.Masks.end());
        test::MakeDirs(dir / "out");
        ExpectRun(
            Vdat(args, dir.Path()), 0,
            Framed(Lines("Adding", c.Added) + "----------\n" + std::to_string(c.Added.size()) + " file(s) added\n"));
        EXPECT_EQ(EntryNames(dir / "out/game.dat"), SortedFolded(c.Added));
    }
}

TEST(E2eAdd, DiskMasksMatchLetterCaseAsTheFileSystemDoes)
{
    ScratchDir dir;
    WriteNamingTree(dir);
    if (!WindowsBinary) {
        ExpectRun(Vdat({"a", "game.dat", "gfx/*.IMG"}, dir.Path()), 0,
                  Framed("Adding: gfx\\a.IMG\n----------\n1 file(s) added\n"));
        ExpectRun(Vdat({"a", "game.dat", "README.TXT"}, dir.Path()), 4, Framed(""));
        return;
    }
    // Windows file systems match names without regard to case, and the system's enumeration
    // matches the masks: every letter case matches, and entries take the names found on disk.
    ExpectRun(Vdat({"a", "game.dat", "gfx/*.IMG"}, dir.Path()), 0,
              Framed("Adding: gfx\\a.IMG\nAdding: gfx\\x.img\n----------\n2 file(s) added\n"));
    ExpectRun(Vdat({"a", "game.dat", "README.TXT"}, dir.Path()), 0,
              Framed("Adding: readme.txt\n----------\n1 file(s) added\n"));
    EXPECT_EQ(EntryNames(dir / "game.dat"), (std::vector<std::string>{"gfx\\a.IMG", "gfx\\x.img", "readme.txt"}));
}

TEST(E2eAdd, CompressionLevels)
{
    struct Case {
        std::vector<std::string> Options;
        int Level; // the level in force
    };
    const std::vector<Case> cases = {
        {{"-0"}, 0}, {{"-1"}, 1}, {{"-2"}, 2}, {{"-3"}, 3}, {{"-4"}, 4},  {{"-5"}, 5},  {{"-6"}, 6},
        {{"-7"}, 7}, {{"-8"}, 8}, {{"-9"}, 9}, {{}, 9},     {{"-19"}, 9}, {{"-90"}, 0}, {{"-9", "-r1"}, 1},
    };
    const Bytes text = test::TextBytes(100000, 5);
    const Bytes noise = test::RandomBytes(20000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options.empty() ? "default" : c.Options[0]);
        ScratchDir dir;
        test::WriteFile(dir / "text.txt", text);
        test::WriteFile(dir / "noise.bin", noise);
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), {"game.dat", "*.txt", "*.bin"});
        ExpectRun(Vdat(args, dir.Path()), 0,
                  Framed("Adding: text.txt\nAdding: noise.bin\n----------\n2 file(s) added\n"));
        const std::vector<Source> sources = {{"text.txt", text, c.Level}, {"noise.bin", noise, c.Level}};
        ExpectRun(Vdat({"l", "game.dat"}, dir.Path()), 0, Framed(Listing(Format2Catalog(sources))));
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), Format2Archive(sources));
        const auto catalog = Format2Catalog(sources);
        EXPECT_EQ(catalog[1].Packed, c.Level != 0); // text.txt
        EXPECT_FALSE(catalog[0].Packed);            // noise never gets smaller
    }
}

TEST(E2eAdd, ReplacingInOtherLetterCaseCountsAsAdded)
{
    ScratchDir dir;
    test::WriteText(dir / "a/readme.txt", "old contents");
    test::WriteText(dir / "b/README.TXT", "new");
    test::WriteText(dir / "a/other.txt", "other");
    ASSERT_EQ(Vdat({"a", "game.dat", "a/*"}, dir.Path()).Status, 0);
    ExpectRun(Vdat({"a", "game.dat", "b/README.TXT"}, dir.Path()), 0,
              Framed("Adding: b\\README.TXT\n----------\n1 file(s) added\n"));
    // Entry 'A\README.TXT' replaces 'a\readme.txt': the count stays 2, the name takes the new case.
    test::WriteText(dir / "A/README.TXT", "newest");
    ExpectRun(Vdat({"a", "game.dat", "A/README.TXT"}, dir.Path()), 0,
              Framed("Adding: A\\README.TXT\n----------\n1 file(s) added\n"));
    ExpectRun(
        Vdat({"l", "game.dat"}, dir.Path()), 0,
        Framed(Listing(
            {{"a\\other.txt", false, 5, 5, 0}, {"A\\README.TXT", false, 6, 6, 0}, {"b\\README.TXT", false, 3, 3, 0}})));
    // The replaced entry's bytes stay in the file as free space.
    const Bytes file = test::ReadFile(dir / "game.dat");
    EXPECT_EQ(file.size(), (5 + 12 + 3 + 6) + (4 + 3 * 17 + 11 + 12 + 12) + 8);
    for (const Entry& e : ReadFormat2(file)) {
        if (e.Name == "A\\README.TXT") {
            EXPECT_EQ(EntryBytes(file, e), ToBytes("newest"));
        }
    }
}

TEST(E2eAdd, SecondMaskMatchingNothingStopsAfterTheFirstIsAdded)
{
    ScratchDir dir;
    test::WriteText(dir / "a.txt", "a");
    test::WriteText(dir / "b.txt", "b");
    ExpectRun(Vdat({"a", "-0", "game.dat", "*.txt", "*.none", "a.txt"}, dir.Path()), 4,
              Framed("Adding: a.txt\nAdding: b.txt\n"));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"),
              Format2Archive({{"a.txt", ToBytes("a"), 0}, {"b.txt", ToBytes("b"), 0}}));
    // A directory given with a trailing separator has an empty file mask, which matches nothing.
    test::MakeDirs(dir / "gfx");
    ExpectRun(Vdat({"a", "-0", "game.dat", "gfx/"}, dir.Path()), 4, Framed(""));
    ExpectRun(Vdat({"a", "-0", "game.dat", "missing/*"}, dir.Path()), 4, Framed(""));
}

TEST(E2eAdd, UnreadableSourceFileStopsTheCommand)
{
    // Running as root, permissions do not keep the program from reading a file; an exclusive
    // lock held by the test refuses the shared lock the add command asks for (for the Windows
    // program: an open that shares nothing refuses its open, see HeldLock).
    ScratchDir dir;
    test::WriteText(dir / "src/a.txt", "a");
    test::WriteText(dir / "src/b.txt", "b");
    test::WriteText(dir / "src/c.txt", "c");
    HeldLock lock(dir / "src/b.txt");
    ASSERT_TRUE(lock.Held());
    ExpectRun(Vdat({"a", "-0", "game.dat", "src/*.txt"}, dir.Path()), 4, Framed("Adding: src\\a.txt\n"));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), Format2Archive({{"src\\a.txt", ToBytes("a"), 0}}));
}

TEST(E2eAdd, UnreadableFileInsideASubdirectoryEndsOnlyThatSubdirectory)
{
    ScratchDir dir;
    test::WriteText(dir / "src/a.txt", "a");
    test::WriteText(dir / "src/sub/b1.txt", "b1");
    test::WriteText(dir / "src/sub/b2.txt", "b2");
    test::WriteText(dir / "src/sub/b3.txt", "b3");
    test::WriteText(dir / "src/z.txt", "z");
    HeldLock lock(dir / "src/sub/b2.txt");
    ASSERT_TRUE(lock.Held());
    ExpectRun(
        Vdat({"a", "-r0", "game.dat", "src/*"}, dir.Path()), 0,
        Framed("Adding: src\\a.txt\nAdding: src\\sub\\b1.txt\nAdding: src\\z.txt\n----------\n3 file(s) added\n"));
    EXPECT_EQ(EntryNames(dir / "game.dat"), (std::vector<std::string>{"src\\a.txt", "src\\sub\\b1.txt", "src\\z.txt"}));
}

TEST(E2eAdd, MaskMatchingTheArchiveItselfStops)
{
    struct Case {
        std::string Name;
        std::vector<std::string> Args;
        std::string Added;
    };
    // The archive is created before the enumeration, so a new one is met as well.
    const std::vector<Case> cases = {
        {"new format 2", {"a", "-0", "game.dat", "*"}, "Adding: a.txt\n"},
        {"new format 1", {"a", "-0s", "game.dat", "*"}, "Adding: a.txt\n"},
        {"named directly", {"a", "-0", "game.dat", "a.txt", "game.dat", "z.txt"}, "Adding: a.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        test::WriteText(dir / "a.txt", "a");
        test::WriteText(dir / "z.txt", "z");
        const bool format1 = c.Args[1].find('s') != std::string::npos;
        ExpectRun(Vdat(c.Args, dir.Path()), 4, Framed(c.Added, format1 ? FreeingSpace(1) : ""));
        const std::vector<Source> kept = {{"a.txt", ToBytes("a"), 0}};
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), format1 ? Format1StoredArchive(kept) : Format2Archive(kept));
    }
    // An existing archive keeps what it had and gets what came before it.
    ScratchDir dir;
    test::WriteText(dir / "a.txt", "a");
    test::WriteText(dir / "old.txt", "old");
    ASSERT_EQ(Vdat({"a", "-0", "game.dat", "old.txt"}, dir.Path()).Status, 0);
    ExpectRun(Vdat({"a", "-0", "game.dat", "*.*"}, dir.Path()), 4, Framed("Adding: a.txt\n"));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"),
              Format2Archive({{"old.txt", ToBytes("old"), 0}, {"a.txt", ToBytes("a"), 0}}));
}

TEST(E2eAdd, ArchiveOfTheOtherFormatIsRefused)
{
    struct Case {
        std::string Name;
        std::vector<std::string> Create;
        std::vector<std::string> Add;
    };
    const std::vector<Case> cases = {
        {"format 2 with -s", {"a", "game.dat", "a.txt"}, {"a", "-s", "game.dat", "b.txt"}},
        {"format 1 without -s", {"a", "-s", "game.dat", "a.txt"}, {"a", "game.dat", "b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        test::WriteText(dir / "a.txt", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        test::WriteText(dir / "b.txt", "b");
        ASSERT_EQ(Vdat(c.Create, dir.Path()).Status, 0);
        const Bytes before = test::ReadFile(dir / "game.dat");
        ExpectRun(Vdat(c.Add, dir.Path()), 1, Framed("Error: Unable open file game.dat\n"));
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), before);
    }
    // A zero-length file is no format-2 archive: -s makes it a format-1 archive.
    ScratchDir dir;
    test::WriteText(dir / "b.txt", "b");
    test::WriteFile(dir / "game.dat", {});
    ExpectRun(Vdat({"a", "-s", "game.dat", "b.txt"}, dir.Path()), 0,
              Framed("Adding: b.txt\n----------\n1 file(s) added\n", FreeingSpace(1)));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), Format1StoredArchive({{"b.txt", ToBytes("b"), 0}}));
}

TEST(E2eAdd, ArchiveThatCannotBeCreated)
{
    ScratchDir dir;
    test::WriteText(dir / "a.txt", "a");
    test::WriteText(dir / "file", "not a directory");
    ExpectRun(Vdat({"a", "nodir/game.dat", "a.txt"}, dir.Path()), 1,
              Framed("Error: Unable open file nodir/game.dat\n"));
    ExpectRun(Vdat({"a", "-s", "file/game", "a.txt"}, dir.Path()), 1,
              Framed("Error: Unable open file file/game.dat\n"));
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"a.txt", "file"}));
}

} // namespace

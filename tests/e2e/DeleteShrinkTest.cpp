// Delete and shrink on format-2 archives: messages, counts, the catalog in the file, and the
// data area moved together with nothing lost.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;
using test::ToBytes;

namespace {

// In the order of adding, which is the order of the data area; the catalog order differs.
const std::vector<Source>& Sample()
{
    // Only gfx\x.img asks for compression, at level 9. The others are stored, so their packed
    // sizes are the lengths of the literals: 4, 2, 5 and 1 bytes.
    static const std::vector<Source> sources = {
        {"c.txt", ToBytes("cccc"), 0}, {"gfx\\x.img", test::TextBytes(3000, 9), 9},
        {"b.txt", ToBytes("bb"), 0},   {"ui\\y.img", ToBytes("yyyyy"), 0},
        {"a.txt", ToBytes("a"), 0},
    };
    return sources;
}

// Keeps the order of adding, so Format2Archive(Without(...)) is the file a shrink must leave.
// Names compare exactly here, with case and backslash, unlike the masks of the program; a misspelt
// name would silently drop nothing.
std::vector<Source> Without(const std::vector<std::string>& names)
{
    std::vector<Source> kept;
    for (const Source& s : Sample())
        if (std::find(names.begin(), names.end(), s.Name) == names.end())
            kept.push_back(s);
    return kept;
}

// The names must be in the catalog's spelling and in the order the program deletes them. The count
// is taken from the list, so an empty list gives just the rule and "0 file(s) deleted".
std::string Deleted(const std::vector<std::string>& names)
{
    return Lines("Deleting", names) + "----------\n" + std::to_string(names.size()) + " file(s) deleted\n";
}

// The blank before the last line end is part of the program's text and must stay, because the
// output is compared byte for byte.
std::string Shrunk(const std::vector<std::string>& moved, size_t oldSize, size_t newSize)
{
    return Lines("Moving", moved) + "----------\n" + std::to_string(moved.size()) +
           " file(s) moved. Old size: " + std::to_string(oldSize) + " bytes. New size: " + std::to_string(newSize) +
           " bytes \n";
}

TEST(E2eDelete, MessagesCountsAndTheCatalogLeftInTheFile)
{
    struct Case {
        std::vector<std::string> Masks;
        // Masks are worked through one after another, each in catalog order: "B.TXT", "none",
        // "a.txt", "a.txt" gives b.txt before a.txt, and the second a.txt finds nothing left to
        // delete.
        std::vector<std::string> Deleted; // in the order of the progress lines
    };
    // The cases also fix how masks match: letter case is ignored, "/" stands for "\", "*" reaches
    // across directories and "?" takes one character. A mask without a match is no error.
    const std::vector<Case> cases = {
        {{"*"}, {"a.txt", "b.txt", "c.txt", "gfx\\x.img", "ui\\y.img"}},
        // An entry matching both masks is deleted once, by the first.
        {{"gfx/*", "*.img"}, {"gfx\\x.img", "ui\\y.img"}},
        {{"*.img", "gfx\\*"}, {"gfx\\x.img", "ui\\y.img"}},
        {{"B.TXT", "none", "a.txt", "a.txt"}, {"b.txt", "a.txt"}},
        {{"?.txt"}, {"a.txt", "b.txt", "c.txt"}},
        {{"UI/Y.IMG"}, {"ui\\y.img"}},
        {{"none", "*.none"}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& m : c.Masks)
            shown += "'" + m + "' ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        const Bytes before = Format2Archive(Sample());
        test::WriteFile(dir / "game.dat", before);
        std::vector<std::string> args = {"d", "game.dat"};
        args.insert(args.end(), c.Masks.begin(), c.Masks.end());
        ExpectRun(Vdat(args, dir.Path()), 0, Framed(Deleted(c.Deleted)));

        const Bytes after = test::ReadFile(dir / "game.dat");
        // A record takes 4 bytes of name length, the name, 1 flag byte and three 4-byte fields,
        // which is 17 bytes plus the name. Deleting a.txt therefore shortens the file by 17 + 5 =
        // 22 bytes.
        size_t removed = 0;
        for (const std::string& n : c.Deleted)
            removed += 17 + n.size();
        EXPECT_EQ(after.size(), before.size() - removed);
        // The data area stays as it was; only the catalog lost the records.
        std::vector<Entry> kept = Format2Catalog(Sample());
        // Erasing from the original catalog leaves the offsets of the remaining entries alone,
        // which is what a delete without a shrink must do as well.
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const Entry& e) {
                                      return std::find(c.Deleted.begin(), c.Deleted.end(), e.Name) != c.Deleted.end();
                                  }),
                   kept.end());
        // The sum of the packed sizes is the length of the data area only because Sample() has no
        // repeated name and hence no gap.
        size_t dataSize = 0;
        for (const Entry& e : Format2Catalog(Sample()))
            dataSize += e.PackedSize;
        EXPECT_EQ(after, Format2File(Bytes(before.begin(), before.begin() + static_cast<long>(dataSize)), kept));
        // Listing the result shows that the program can read back the catalog it has just
        // rewritten.
        ExpectRun(Vdat({"l", "game.dat"}, dir.Path()), 0, Framed(Listing(kept)));
    }
}

TEST(E2eShrink, MovesEntriesInOffsetOrderAndReportsTheSizes)
{
    struct Case {
        std::string Deleted;
        std::vector<std::string> Moved;
    };
    // Entries in front of the deleted one already lie where they belong, so they get no "Moving"
    // line: without b.txt, c.txt and gfx\x.img stay and the two entries behind it move.
    const std::vector<Case> cases = {
        // The first bytes of the data area: everything behind them moves, in the order of the data.
        {"c.txt", {"gfx\\x.img", "b.txt", "ui\\y.img", "a.txt"}},
        {"b.txt", {"ui\\y.img", "a.txt"}},
        {"gfx\\x.img", {"b.txt", "ui\\y.img", "a.txt"}},
        // The last bytes: nothing moves, the file is only cut.
        {"a.txt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Deleted);
        ScratchDir dir;
        test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
        ASSERT_EQ(Vdat({"d", "game.dat", c.Deleted}, dir.Path()).Status, 0);
        // Measured after the delete: the catalog record is already gone from this size, while the
        // deleted entry's data still counts.
        const size_t oldSize = test::ReadFile(dir / "game.dat").size();
        const Bytes expected = Format2Archive(Without({c.Deleted}));
        ExpectRun(Vdat({"k", "game.dat"}, dir.Path()), 0, Framed(Shrunk(c.Moved, oldSize, expected.size())));
        // The same file as adding the remaining entries to a new archive gives.
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), expected);

        // Extraction after the shrink proves that the new offsets point at the right bytes,
        // including those of the compressed entry.
        ExpectRun(Vdat({"x", "-d", "out", "game.dat"}, dir.Path()), 0,
                  Framed(Lines("Extracting",
                               [&] {
                                   // Extraction goes by the catalog and not by the data area, so
                                   // the expected names come from Format2Catalog.
                                   std::vector<std::string> names;
                                   for (const Entry& e : Format2Catalog(Without({c.Deleted})))
                                       names.push_back(e.Name);
                                   return names;
                               }()) +
                         "----------\n4 file(s) extracted\n"));
        // ReadTree gives its paths with "/", so the separators of the archive names are turned
        // before the comparison. The contents are the unpacked ones.
        std::map<std::string, Bytes> files;
        for (const Source& s : Without({c.Deleted})) {
            std::string path = s.Name;
            std::replace(path.begin(), path.end(), '\\', '/');
            files[path] = s.Content;
        }
        EXPECT_EQ(ReadTree(dir / "out"), files);
    }
}

// Replacing a.txt leaves its 13 old bytes as a gap in front of b.txt, with the new 6 bytes behind
// b.txt. The shrink therefore moves b.txt to 0 and then a.txt to 3. Option -0 stores the files,
// which keeps these sizes independent of compression.
TEST(E2eShrink, GapsLeftByReplacedEntries)
{
    ScratchDir dir;
    test::WriteText(dir / "a.txt", "first version");
    test::WriteText(dir / "b.txt", "bbb");
    ASSERT_EQ(Vdat({"a", "-0", "game.dat", "a.txt", "b.txt"}, dir.Path()).Status, 0);
    test::WriteText(dir / "a.txt", "second");
    ASSERT_EQ(Vdat({"a", "-0", "game.dat", "a.txt"}, dir.Path()).Status, 0);
    const size_t oldSize = test::ReadFile(dir / "game.dat").size();
    const std::vector<Source> kept = {{"b.txt", ToBytes("bbb"), 0}, {"a.txt", ToBytes("second"), 0}};
    ExpectRun(Vdat({"k", "game.dat"}, dir.Path()), 0,
              Framed(Shrunk({"b.txt", "a.txt"}, oldSize, Format2Archive(kept).size())));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), Format2Archive(kept));
}

// With nothing to move, the old and the new size are equal and no "Moving" line appears. A
// response file named here is not even opened, or "@none" would be an error.
TEST(E2eShrink, ArchiveWithoutGapsStaysTheSame)
{
    ScratchDir dir;
    const Bytes archive = Format2Archive(Sample());
    test::WriteFile(dir / "game.dat", archive);
    // Names after the archive are ignored.
    ExpectRun(Vdat({"k", "game.dat", "a.txt", "@none"}, dir.Path()), 0,
              Framed(Shrunk({}, archive.size(), archive.size())));
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), archive);
}

TEST(E2eShrink, EmptiedCatalogShrinksToTheEmptyArchive)
{
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", Format2Archive(Sample()));
    ASSERT_EQ(Vdat({"d", "game.dat", "*"}, dir.Path()).Status, 0);
    // The delete leaves the whole data area behind, so this size is still that of the data plus
    // the 12 bytes of an empty catalog.
    const size_t oldSize = test::ReadFile(dir / "game.dat").size();
    ExpectRun(Vdat({"k", "game.dat"}, dir.Path()), 0, Framed(Shrunk({}, oldSize, 12)));
    // Three little-endian numbers: no entries, a catalog of 4 bytes (the count itself) and a file
    // of 12 bytes.
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), test::Hex("00 00 00 00 04 00 00 00 0c 00 00 00"));
    ExpectRun(Vdat({"l", "game.dat"}, dir.Path()), 0, Framed(Listing({})));
}

// The file does open as an archive, so the closing flush line appears although the command fails
// with status 5. It must also stay empty and not receive a 12-byte catalog.
TEST(E2eShrink, ZeroLengthFileCannotBeShrunk)
{
    ScratchDir dir;
    test::WriteFile(dir / "game.dat", {});
    ExpectRun(Vdat({"k", "game"}, dir.Path()), 5, Framed("Error: Unable shrink file\n"));
    EXPECT_TRUE(test::ReadFile(dir / "game.dat").empty());
}

TEST(E2eShrink, EntriesOutsideTheDataAreaAreRefusedBeforeAnythingMoves)
{
    // Moving such entries would lose data, so the archive is left as it is.
    const Bytes data = test::RandomBytes(70000, 10);
    // In the first case b.bin would need bytes 200 to 200199 of a data area of 70000. In the
    // second a.bin covers 10 to 109 and b.bin 60 to 159, so they share 50 bytes. In both, a.bin
    // has a gap of 10 bytes in front, so a shrink that checked entries while moving them would
    // have changed the file before the error.
    const std::vector<std::pair<std::string, std::vector<Entry>>> cases = {
        {"data past the end", {{"a.bin", false, 100, 100, 10}, {"b.bin", false, 200000, 200000, 200}}},
        {"overlapping entries", {{"a.bin", false, 100, 100, 10}, {"b.bin", false, 100, 100, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ScratchDir dir;
        const Bytes archive = Format2File(data, c.second);
        test::WriteFile(dir / "game.dat", archive);
        ExpectRun(Vdat({"k", "game.dat"}, dir.Path()), 5, Framed("Error: Unable shrink file\n"));
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), archive);
    }
}

} // namespace

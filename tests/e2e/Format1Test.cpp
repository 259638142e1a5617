// Format 1 through every command: the whole output with the lines the format prints while it
// makes room for its catalog, and the bytes of the file after each step.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;
using test::ToBytes;

namespace {

// Stored files in the order of adding; the root's entries come first in the catalog.
const std::vector<Source>& Sample()
{
    static const std::vector<Source> sources = {
        {"zeta.txt", ToBytes("zeta"), 0},
        {"gfx\\x.img", ToBytes("image"), 0},
        {"gfx\\units\\y.img", ToBytes("yyy"), 0},
        {"a.txt", ToBytes("a"), 0},
    };
    return sources;
}

void WriteSampleFiles(const ScratchDir& dir)
{
    for (const Source& s : Sample()) {
        std::string path = s.Name;
        std::replace(path.begin(), path.end(), '\\', '/');
        test::WriteFile(dir / path, s.Content);
    }
}

const std::string SpaceFreed = "\nSpace are freed.\n";

template <typename T>
std::vector<std::string> NamesOf(const std::vector<T>& items)
{
    std::vector<std::string> names;
    for (const T& item : items)
        names.push_back(item.Name);
    return names;
}

TEST(E2eFormat1, EveryCommandEndToEnd)
{
    ScratchDir dir;
    WriteSampleFiles(dir);

    // Add: the data first lands at offset 0, the flush moves it behind the catalog.
    ExpectRun(Vdat({"a", "-s", "-0", "old.dat", "zeta.txt", "gfx/*", "gfx/units/*", "a.txt"}, dir.Path()), 0,
              Framed(Lines("Adding", NamesOf(Sample())) + "----------\n4 file(s) added\n", FreeingSpace(13)));
    EXPECT_EQ(test::ReadFile(dir / "old.dat"), Format1StoredArchive(Sample()));

    // List and extract change nothing and print nothing while flushing.
    const std::vector<Entry> catalog = Format1Catalog(Sample());
    ASSERT_EQ(NamesOf(catalog), (std::vector<std::string>{"a.txt", "zeta.txt", "gfx\\x.img", "gfx\\units\\y.img"}));
    ExpectRun(Vdat({"l", "old"}, dir.Path()), 0, Framed(Listing(catalog)));
    ExpectRun(Vdat({"x", "-d", "out", "old.dat"}, dir.Path()), 0,
              Framed(Lines("Extracting", NamesOf(catalog)) + "----------\n4 file(s) extracted\n"));
    EXPECT_EQ(ReadTree(dir / "out"), (std::map<std::string, Bytes>{{"a.txt", ToBytes("a")},
                                                                   {"zeta.txt", ToBytes("zeta")},
                                                                   {"gfx/x.img", ToBytes("image")},
                                                                   {"gfx/units/y.img", ToBytes("yyy")}}));
    EXPECT_EQ(test::ReadFile(dir / "old.dat"), Format1StoredArchive(Sample()));

    // Delete: the smaller catalog is written in front of the data, the file keeps its length.
    const size_t length = test::ReadFile(dir / "old.dat").size();
    ExpectRun(Vdat({"d", "old.dat", "ZETA.TXT", "gfx\\units\\*"}, dir.Path()), 0,
              Framed("Deleting: zeta.txt\nDeleting: gfx\\units\\y.img\n----------\n2 file(s) deleted\n", SpaceFreed));
    EXPECT_EQ(test::ReadFile(dir / "old.dat").size(), length);
    const std::vector<Source> kept = {Sample()[1], Sample()[3]};
    std::vector<Entry> keptCatalog = Format1Catalog(Sample());
    keptCatalog.erase(keptCatalog.begin() + 3);
    keptCatalog.erase(keptCatalog.begin() + 1);
    EXPECT_EQ(ReadFormat1(test::ReadFile(dir / "old.dat")).size(), 2u);
    ExpectRun(Vdat({"l", "old.dat"}, dir.Path()), 0, Framed(Listing(keptCatalog)));

    // Shrink: entries move in offset order (gfx\x.img was added before a.txt) and the catalog
    // is written before the summary; the driver's flush then has nothing to do.
    const Bytes shrunk = Format1StoredArchive(kept);
    ExpectRun(Vdat({"k", "old.dat"}, dir.Path()), 0,
              Framed("Moving: gfx\\x.img\nMoving: a.txt\n" + SpaceFreed + "----------\n2 file(s) moved. Old size: " +
                     std::to_string(length) + " bytes. New size: " + std::to_string(shrunk.size()) + " bytes \n"));
    EXPECT_EQ(test::ReadFile(dir / "old.dat"), shrunk);
    EXPECT_EQ(shrunk.size(), Format1CatalogSize({"gfx\\x.img", "a.txt"}) + 6);

    // Shrinking again finds nothing to move and writes nothing.
    ExpectRun(Vdat({"k", "old.dat"}, dir.Path()), 0,
              Framed("----------\n0 file(s) moved. Old size: " + std::to_string(shrunk.size()) +
                     " bytes. New size: " + std::to_string(shrunk.size()) + " bytes \n"));
    EXPECT_EQ(test::ReadFile(dir / "old.dat"), shrunk);
}

TEST(E2eFormat1, GrowingCatalogMovesTheDataAreaAgain)
{
    ScratchDir dir;
    WriteSampleFiles(dir);
    const std::vector<Source> first = {Sample()[0], Sample()[1]};
    ASSERT_EQ(Vdat({"a", "-s0", "old.dat", "zeta.txt", "gfx/x.img"}, dir.Path()).Status, 0);
    ASSERT_EQ(test::ReadFile(dir / "old.dat"), Format1StoredArchive(first));
    // Everything from the lowest entry to the end of the file moves: the old data and the new.
    ExpectRun(Vdat({"a", "-s0", "old.dat", "gfx/units/*", "a.txt"}, dir.Path()), 0,
              Framed("Adding: gfx\\units\\y.img\nAdding: a.txt\n----------\n2 file(s) added\n", FreeingSpace(13)));
    EXPECT_EQ(test::ReadFile(dir / "old.dat"), Format1StoredArchive(Sample()));
}

// The piece size spelled out, where FreeingSpace takes the program's own.
TEST(E2eFormat1, DataAreaMovesInPiecesFromTheEnd)
{
    ScratchDir dir;
    const Bytes big = test::RandomBytes(70000, 11);
    test::WriteFile(dir / "big.bin", big);
    ExpectRun(Vdat({"a", "-s", "new.dat", "big.bin"}, dir.Path()), 0,
              Framed("Adding: big.bin\n----------\n1 file(s) added\n", "Freeing space for catalog...\n"
                                                                       "Moved: 65536 of 70000 byte(s)\r"
                                                                       "Moved: 70000 of 70000 byte(s)\r"
                                                                       "\nSpace are freed.\n"));
    EXPECT_EQ(test::ReadFile(dir / "new.dat"), Format1StoredArchive({{"big.bin", big, 0}}));
}

TEST(E2eFormat1, DeletingEveryEntryWritesAnEmptyCatalog)
{
    ScratchDir dir;
    WriteSampleFiles(dir);
    ASSERT_EQ(Vdat({"a", "-s0", "old.dat", "zeta.txt", "gfx/*", "gfx/units/*", "a.txt"}, dir.Path()).Status, 0);
    const size_t length = test::ReadFile(dir / "old.dat").size();
    ExpectRun(Vdat({"d", "old.dat", "*"}, dir.Path()), 0,
              Framed(Lines("Deleting", NamesOf(Format1Catalog(Sample()))) + "----------\n4 file(s) deleted\n"));
    const Bytes file = test::ReadFile(dir / "old.dat");
    EXPECT_EQ(file.size(), length);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), Bytes(16, 0));
    ExpectRun(Vdat({"l", "old.dat"}, dir.Path()), 0, Framed(Listing({})));
    ExpectRun(
        Vdat({"k", "old.dat"}, dir.Path()), 0,
        Framed("----------\n0 file(s) moved. Old size: " + std::to_string(length) + " bytes. New size: 16 bytes \n"));
    EXPECT_EQ(test::ReadFile(dir / "old.dat"), Bytes(16, 0));
}

TEST(E2eFormat1, CompressedEntriesRoundTrip)
{
    ScratchDir dir;
    const std::vector<Source> files = {
        {"text.txt", test::TextBytes(100000, 12), 9},
        {"runs.bin", Bytes(1000, 'x'), 9},
        {"one.bin", ToBytes("1"), 9},
        {"noise.bin", test::RandomBytes(5000, 12), 9},
        {"empty.bin", {}, 9},
    };
    for (const Source& s : files)
        test::WriteFile(dir / s.Name, s.Content);
    ASSERT_EQ(Vdat({"a", "-s", "new.dat", "*.txt", "*.bin"}, dir.Path()).Status, 0);
    const std::vector<Entry> catalog = ReadFormat1(test::ReadFile(dir / "new.dat"));
    ASSERT_EQ(NamesOf(catalog),
              (std::vector<std::string>{"empty.bin", "noise.bin", "one.bin", "runs.bin", "text.txt"}));
    // Packed only where that saves bytes: never for noise, one byte or nothing.
    const std::vector<bool> packed = {false, false, false, true, true};
    for (size_t i = 0; i < catalog.size(); ++i) {
        SCOPED_TRACE(catalog[i].Name);
        EXPECT_EQ(catalog[i].Packed, packed[i]);
        if (packed[i]) {
            EXPECT_LT(catalog[i].PackedSize, catalog[i].RealSize);
        }
    }
    ExpectRun(Vdat({"l", "new.dat"}, dir.Path()), 0, Framed(Listing(catalog)));
    ExpectRun(Vdat({"x", "-d", "out", "new.dat"}, dir.Path()), 0,
              Framed(Lines("Extracting", NamesOf(catalog)) + "----------\n5 file(s) extracted\n"));
    std::map<std::string, Bytes> expected;
    for (const Source& s : files)
        expected[s.Name] = s.Content;
    EXPECT_EQ(ReadTree(dir / "out"), expected);
}

} // namespace

TEST(E2eFormat1, PackingCarriesTheEncodersLeftoversInTheOrderOfAdding)
{
    // b.bin is short: its last 3-byte match can name either of two positions, and which one
    // the encoder meets first depends on the window bytes that the chunk coded before it left.
    // Alone it starts from the zeros of a command's start; after a.bin (and after its own first
    // copy, which the second replaces) from what a.bin left. Workers pack a.bin ahead; the
    // archive is the one of a single thread.
    ScratchDir dir;
    test::WriteFile(dir / "a.bin", ToBytes("abbabbaabbaaabbaababbbbbbaabaababbaaab"));
    test::WriteFile(dir / "b.bin", ToBytes("abababaabab"));
    const Bytes alone = test::Hex("00 07 03 61 62 ee f2 ee f1");
    const Bytes afterA = test::Hex("00 07 03 61 62 ee f2 f0 f1");
    Bytes single;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("VDAT_THREADS=") + threads);
        for (const char* archive : {"alone.dat", "chain.dat"})
            std::remove((dir / archive).c_str());
        ExpectRun(Vdat({"a", "-s", "alone.dat", "b.bin"}, dir.Path(), {std::string("VDAT_THREADS=") + threads}), 0,
                  Framed("Adding: b.bin\n----------\n1 file(s) added\n", FreeingSpace(9)));
        ExpectRun(Vdat({"a", "-s", "chain.dat", "b.bin", "a.bin", "b.bin"}, dir.Path(),
                       {std::string("VDAT_THREADS=") + threads}),
                  0,
                  Framed("Adding: b.bin\nAdding: a.bin\nAdding: b.bin\n----------\n3 file(s) added\n",
                         FreeingSpace(23 + 9))); // the replaced copy lies in front of what moves
        const Bytes aloneFile = test::ReadFile(dir / "alone.dat");
        const std::vector<Entry> aloneCatalog = ReadFormat1(aloneFile);
        ASSERT_EQ(aloneCatalog.size(), 1u);
        EXPECT_EQ(test::ToHex(EntryBytes(aloneFile, aloneCatalog[0])), test::ToHex(alone));
        const Bytes chain = test::ReadFile(dir / "chain.dat");
        const std::vector<Entry> catalog = ReadFormat1(chain);
        ASSERT_EQ(catalog.size(), 2u);
        EXPECT_EQ(catalog[1].Name, "b.bin");
        EXPECT_EQ(test::ToHex(EntryBytes(chain, catalog[1])), test::ToHex(afterA));
        if (single.empty())
            single = chain;
        else
            EXPECT_EQ(chain, single);
    }
}

TEST(E2eFormat1, NamesBuiltFromTheTargetAreStoredAsTheCatalogStoresThem)
{
    // "-t /" and "-t \" give the root entry "\a.txt", stored as a.txt; "-t c:dir" gives
    // "c:dir\a.txt", stored in the directory dir. A ':' in a disk file's name is ordinary.
    const struct {
        std::vector<std::string> Options;
        std::string File;
        std::string Listed;
    } cases[] = {
        {{"-t", "/"}, "a.txt", "a.txt"},  {{"-t", "\\"}, "a.txt", "a.txt"}, {{"-t", "c:dir"}, "a.txt", "dir\\a.txt"},
        {{"-t", "c:"}, "a.txt", "a.txt"}, {{}, "a:b.txt", "a:b.txt"},
    };
    for (const auto& c : cases) {
        if (WindowsBinary && c.File.find(':') != std::string::npos)
            continue; // no file name on Windows holds a ':'
        SCOPED_TRACE(c.File + (c.Options.empty() ? "" : " with -t " + c.Options[1]));
        ScratchDir dir;
        test::WriteFile(dir / c.File, ToBytes("hi\n"));
        std::vector<std::string> args = {"a", "-s"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), {"x.dat", "*.txt"}); // the name as the disk gives it
        const test::RunResult added = Vdat(args, dir.Path());
        EXPECT_EQ(added.Status, 0) << added.Output;
        const Bytes file = test::ReadFile(dir / "x.dat");
        const std::vector<Entry> catalog = ReadFormat1(file);
        ASSERT_EQ(catalog.size(), 1u);
        EXPECT_EQ(catalog[0].Name, c.Listed);
        EXPECT_EQ(catalog[0].Offset, Format1CatalogSize({c.Listed}));
        ExpectRun(Vdat({"l", "x.dat"}, dir.Path()), 0, Framed(Listing({{c.Listed, false, 3, 3, 0}})));
        if (c.Options.empty()) { // format 2 keeps the name as well
            EXPECT_EQ(Vdat({"a", "y.dat", "*.txt"}, dir.Path()).Status, 0);
            ExpectRun(Vdat({"l", "y.dat"}, dir.Path()), 0, Framed(Listing({{c.Listed, false, 3, 3, 0}})));
        }
    }
    // The reproduction byte for byte: the root entry's name is the 5 bytes a.txt.
    ScratchDir dir;
    test::WriteFile(dir / "a.txt", ToBytes("hi\n"));
    EXPECT_EQ(Vdat({"a", "-s", "-t", "/", "x.dat", "a.txt"}, dir.Path()).Status, 0);
    EXPECT_EQ(test::ToHex(test::ReadFile(dir / "x.dat")),
              "00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 01 2e "
              "00 00 00 01 00 00 00 01 00 00 00 10 00 00 00 00 "
              "05 61 2e 74 78 74 00 00 00 20 00 00 00 38 00 00 00 03 00 00 00 00 68 69 0a");
}

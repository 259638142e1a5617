#include "format1/FileList1.h"
#include "archive/Match.h"

#include "format1/Format1Support.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace f1test;
using test::Hex;
using test::ToHex;

namespace {

CFileDescriptorBase ExampleText() { return Entry("a.txt", 0, 10, 10, 98); }
CFileDescriptorBase ExampleImage() { return Entry("gfx\\x.img", 1, 300, 120, 108); }

Bytes Patched(Bytes b, size_t at, uint32_t value)
{
    b.at(at) = uint8_t(value >> 24);
    b.at(at + 1) = uint8_t(value >> 16);
    b.at(at + 2) = uint8_t(value >> 8);
    b.at(at + 3) = uint8_t(value);
    return b;
}

// Where the numbers of the two-directory catalog lie.
constexpr size_t RootEntryAttributes = 44;
constexpr size_t RootEntryPackedSize = 56;
constexpr size_t GfxEntryAttributes = 82;
constexpr size_t GfxEntryPackedSize = 94;

} // namespace

TEST(FileList1StoreTest, TwoDirectoryCatalogBuiltByAddEntryIsByteExact)
{
    for (bool imageFirst : {false, true}) {
        SCOPED_TRACE(imageFirst ? "image added first" : "text added first");
        CFileList1 list;
        list.AddEntry(imageFirst ? ExampleImage() : ExampleText());
        list.AddEntry(imageFirst ? ExampleText() : ExampleImage());
        EXPECT_EQ(list.GetCatalogSize(), 98u);
        EXPECT_EQ(ToHex(StoreCatalog(list)), ToHex(TwoDirectoryCatalog()));
    }
}

TEST(FileList1StoreTest, EmptyCatalogIsSixteenZeroBytes)
{
    CFileList1 list;
    EXPECT_EQ(list.GetCatalogSize(), 16u);
    EXPECT_EQ(StoreCatalog(list), Bytes(16, 0));

    list.AddEntry(ExampleText());
    LoadCatalog(list, Bytes(16, 0));
    EXPECT_EQ(list.GetDirectoryCount(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(FileList1LoadTest, TwoDirectoryCatalogLoadsAndStoresBackUnchanged)
{
    CFileList1 list;
    // A load replaces what the catalog held.
    list.AddEntry(Entry("old\\stale.bin", 0, 1, 1, 500));
    LoadCatalog(list, TwoDirectoryCatalog());
    EXPECT_EQ(Describe(list), "[]\n"
                              "  a.txt packed=0 real=10 size=10 at=98\n"
                              "[gfx]\n"
                              "  gfx\\x.img packed=1 real=300 size=120 at=108\n");
    EXPECT_EQ(list.GetCatalogSize(), 98u);
    EXPECT_EQ(ToHex(StoreCatalog(list)), ToHex(TwoDirectoryCatalog()));
}

TEST(FileList1LoadTest, IgnoredWordsHoldingAnythingGiveTheSameCatalog)
{
    CFileList1 reference;
    LoadCatalog(reference, TwoDirectoryCatalog());
    const struct {
        const char* What;
        size_t At;
    } cases[] = {
        {"second directory count", 4},      {"header word 3", 8},           {"header word 4", 12},
        {"root second entry count", 26},    {"root block word 3", 30},      {"root block word 4", 34},
        {"stored entry's packed size", 56}, {"gfx second entry count", 64}, {"gfx block word 3", 68},
        {"gfx block word 4", 72},
    };
    for (const auto& c : cases) {
        for (uint32_t value : {0u, 1u, 0x7Fu, 0xDEADBEEFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(c.What) + " = " + std::to_string(value));
            CFileList1 list;
            LoadCatalog(list, Patched(TwoDirectoryCatalog(), c.At, value));
            EXPECT_EQ(Describe(list), Describe(reference));
            EXPECT_EQ(ToHex(StoreCatalog(list)), ToHex(TwoDirectoryCatalog()));
        }
    }
}

TEST(FileList1LoadTest, OnlyAttributes0x40MarkAnEntryCompressed)
{
    for (uint32_t attributes : {0x00u, 0x10u, 0x20u, 0x41u, 0xC0u, 0x4000u, 0x40000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("attributes " + std::to_string(attributes));
        CFileList1 list;
        LoadCatalog(list, Patched(TwoDirectoryCatalog(), GfxEntryAttributes, attributes));
        const CFileDescriptorBase e = list.GetAt(1);
        EXPECT_EQ(e.Packed, 0);
        EXPECT_EQ(e.RealSize, 300u);
        EXPECT_EQ(e.PackedSize, 300u);
        // Written back as a stored entry: attributes 0x20, packed size 0.
        const Bytes stored = StoreCatalog(list);
        EXPECT_EQ(GetBe32(stored, GfxEntryAttributes), 0x20u);
        EXPECT_EQ(GetBe32(stored, GfxEntryPackedSize), 0u);
    }

    // 0x40 on the root entry makes it compressed, with the packed size as read.
    CFileList1 list;
    LoadCatalog(list, Patched(Patched(TwoDirectoryCatalog(), RootEntryAttributes, 0x40), RootEntryPackedSize, 7));
    const CFileDescriptorBase e = list.GetAt(0);
    EXPECT_EQ(e.Packed, 1);
    EXPECT_EQ(e.PackedSize, 7u);
    EXPECT_EQ(e.RealSize, 10u);
}

TEST(FileList1LoadTest, DotAndEmptyDirectoryNamesLoadAsRoot)
{
    for (const char* rootName : {".", ""}) {
        SCOPED_TRACE(std::string("root written as \"") + rootName + "\"");
        const Bytes file = CatalogBytes({{rootName, {{"r.bin", 0x20, 60, 3, 0}}}, {"d", {{"f.bin", 0x20, 63, 4, 0}}}});
        CFileList1 list;
        LoadCatalog(list, file);
        ASSERT_EQ(list.GetDirectoryCount(), 2);
        EXPECT_EQ(list.GetDirectoryName(0), "");
        EXPECT_EQ(list.GetAt(0).Name, "r.bin");
        EXPECT_EQ(list.GetAt(1).Name, "d\\f.bin");
        // Stored back, the root is always named ".".
        EXPECT_EQ(ToHex(StoreCatalog(list)),
                  ToHex(CatalogBytes({{".", {{"r.bin", 0x20, 60, 3, 0}}}, {"d", {{"f.bin", 0x20, 63, 4, 0}}}})));
    }
}

TEST(FileList1LoadTest, CatalogCutShortAnywhereRaisesUserException)
{
    const Bytes whole = TwoDirectoryCatalog();
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        CFileList1 list;
        EXPECT_THROW(LoadCatalog(list, Slice(whole, 0, cut)), CUserException);
    }
    CFileList1 list;
    EXPECT_NO_THROW(LoadCatalog(list, whole));
}

TEST(FileList1NamesTest, SlashInsideANameIsAnOrdinaryCharacter)
{
    // Names as another writer may have stored them: "/" in directory and file names, and a
    // "\" inside a stored file name. A load followed by a store must rename nothing.
    const Bytes file = CatalogBytes({
        {".", {{"x/y.txt", 0x20, 200, 1, 0}}},
        {"a/b", {{"c.img", 0x20, 201, 1, 0}}},
        {"gfx", {{"a/b.img", 0x40, 202, 9, 5}, {"sub\\z.wav", 0x20, 207, 1, 0}}},
    });
    CFileList1 list;
    LoadCatalog(list, file);
    const std::vector<std::string> expected = {"x/y.txt", "a/b\\c.img", "gfx\\a/b.img", "gfx\\sub\\z.wav"};
    ASSERT_EQ(list.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.GetAt(i).Name, expected[i]);
    EXPECT_EQ(list.GetCatalogSize(), file.size());
    const Bytes stored = StoreCatalog(list);
    EXPECT_EQ(ToHex(stored), ToHex(file));
    CFileList1 again;
    LoadCatalog(again, stored);
    EXPECT_EQ(Describe(again), Describe(list));

    // Added names split at "\" only: "p/q.img" lies in the root, and "GFX\A/B.IMG" is the
    // same path as gfx\a/b.img.
    list.AddEntry(Entry("p/q.img", 0, 1, 1, 300));
    list.AddEntry(Entry("GFX\\A/B.IMG", 0, 2, 2, 301));
    EXPECT_EQ(DirNames(list), (std::vector<std::string>{"", "a/b", "gfx"}));
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(list.GetDirectoryEntries(0).at(1).Name, "x/y.txt");
    EXPECT_EQ(list.GetDirectoryEntries(0).at(0).Name, "p/q.img");
    EXPECT_EQ(list.GetDirectoryEntries(2).at(0).Name, "GFX\\A/B.IMG");
    CFileList1 reloaded;
    LoadCatalog(reloaded, StoreCatalog(list));
    EXPECT_EQ(EntryNames(reloaded),
              (std::vector<std::string>{"p/q.img", "x/y.txt", "a/b\\c.img", "gfx\\A/B.IMG", "gfx\\sub\\z.wav"}));
}

TEST(FileList1InsertTest, DirectoriesAscendByFoldedNameInEveryInsertionOrder)
{
    // Folding puts "\" (0x5C) and "_" (0x5F) before the letters; unfolded, A_B would follow AB.
    const std::vector<std::string> sorted = {"", "a", "A\\b", "a_B", "Ab", "b", "B\\c"};
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6};
    do {
        CFileList1 list;
        for (int i : order)
            list.AddEntry(Entry(sorted[i].empty() ? "f" : sorted[i] + "\\f", 0, 0, 0, 0));
        if (DirNames(list) != sorted) {
            std::string text;
            for (int i : order)
                text += std::to_string(i) + " ";
            ADD_FAILURE() << "insertion order " << text << "gave\n" << Describe(list);
            break;
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FileList1InsertTest, EntriesAscendByFoldedNameInEveryInsertionOrder)
{
    const std::vector<std::string> sorted = {"d\\a", "d\\a.txt", "d\\A_B", "d\\AB", "d\\b", "d\\B1", "d\\c"};
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6};
    do {
        CFileList1 list;
        for (int i : order)
            list.AddEntry(Entry(sorted[i], 0, 0, 0, uint32_t(i)));
        ASSERT_EQ(list.GetDirectoryCount(), 1);
        std::vector<std::string> names;
        for (const CFileDescriptorBase& e : list.GetDirectoryEntries(0))
            names.push_back(e.Name);
        if (names != sorted) {
            ADD_FAILURE() << "wrong order:\n" << Describe(list);
            break;
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FileList1InsertTest, SamePathInOtherCaseOverwritesAtEveryPosition)
{
    // Five directories of five entries: each one is found again at the first, the last and the
    // middle positions of both levels.
    const char* dirs[] = {"a", "b", "c", "d", "e"};
    const char* files[] = {"1.bin", "2.bin", "3.bin", "4.bin", "5.bin"};
    for (const char* dir : dirs) {
        for (const char* file : files) {
            CFileList1 list;
            for (const char* d : dirs)
                for (const char* f : files)
                    list.AddEntry(Entry(std::string(d) + "\\" + f, 0, 1, 1, 100));
            std::string upper = std::string(dir) + "\\" + file;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            list.AddEntry(Entry(upper, 1, 7, 3, 900));
            SCOPED_TRACE(upper);
            ASSERT_EQ(list.GetDirectoryCount(), 5);
            EXPECT_EQ(list.GetCount(), 25);
            const int index = int(dir[0] - 'a') * 5 + int(file[0] - '1');
            EXPECT_EQ(Describe(list.GetAt(index)), upper + " packed=1 real=7 size=3 at=900");
            EXPECT_EQ(list.GetDirectoryName(index / 5), dir);
        }
    }
}

TEST(FileList1InsertTest, OverwriteKeepsDirectorySpellingAndStoresTheNewFileName)
{
    CFileList1 list;
    list.AddEntry(Entry("gfx\\x.img", 0, 5, 5, 40));
    list.AddEntry(Entry("GFX\\X.IMG", 0, 6, 6, 45));
    ASSERT_EQ(list.GetDirectoryCount(), 1);
    EXPECT_EQ(list.GetDirectoryName(0), "gfx");
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(ToHex(StoreCatalog(list)), ToHex(CatalogBytes({{"gfx", {{"X.IMG", 0x20, 45, 6, 0}}}})));
    CFileList1 reloaded;
    LoadCatalog(reloaded, StoreCatalog(list));
    EXPECT_EQ(reloaded.GetAt(0).Name, "gfx\\X.IMG");
}

TEST(FileList1InsertTest, PlaceInALoadedUnsortedCatalogFollowsTheBinarySearch)
{
    // Loading keeps the file's order. The search tests the first and the last element and then
    // bisects: between a and z it compares b (go up), then y (stop), so c goes in front of y;
    // a scan for the first greater element would put it in front of x.
    const std::vector<RawEntry> one = {{"f", 0x20, 0, 0, 0}};
    CFileList1 dirs;
    LoadCatalog(dirs, CatalogBytes({{"a", one}, {"x", one}, {"b", one}, {"y", one}, {"z", one}}));
    dirs.AddEntry(Entry("c\\f", 0, 0, 0, 0));
    EXPECT_EQ(DirNames(dirs), (std::vector<std::string>{"a", "x", "b", "c", "y", "z"}));

    CFileList1 files;
    LoadCatalog(files, CatalogBytes({{"d",
                                      {{"a", 0x20, 0, 0, 0},
                                       {"x", 0x20, 0, 0, 0},
                                       {"b", 0x20, 0, 0, 0},
                                       {"y", 0x20, 0, 0, 0},
                                       {"z", 0x20, 0, 0, 0}}}}));
    files.AddEntry(Entry("d\\c", 0, 0, 0, 0));
    EXPECT_EQ(EntryNames(files), (std::vector<std::string>{"d\\a", "d\\x", "d\\b", "d\\c", "d\\y", "d\\z"}));
}

TEST(FileList1IndexTest, FlatIndexRunsAcrossDirectoriesWithAnEmptyOne)
{
    const Bytes file =
        CatalogBytes({{"one", {{"a", 0x20, 100, 1, 0}, {"b", 0x20, 101, 1, 0}}},
                      {"two", {}},
                      {"three", {{"c", 0x20, 102, 1, 0}, {"d", 0x20, 103, 1, 0}, {"e", 0x20, 104, 1, 0}}}});
    CFileList1 list;
    LoadCatalog(list, file);
    ASSERT_EQ(list.GetDirectoryCount(), 3);
    ASSERT_EQ(list.GetCount(), 5);
    const char* names[] = {"one\\a", "one\\b", "three\\c", "three\\d", "three\\e"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.GetAt(i).Name, names[i]);
        EXPECT_EQ(list.GetAt(i).Offset, uint32_t(100 + i));
    }

    list.SetOffset(3, 999);
    EXPECT_EQ(list.GetAt(3).Offset, 999u);
    EXPECT_EQ(list.GetAt(4).Offset, 104u);

    EXPECT_THROW(list.GetAt(-1), CInvalidArgException);
    EXPECT_THROW(list.SetOffset(-1, 0), CInvalidArgException);
    EXPECT_THROW(list.SetOffset(5, 0), CInvalidArgException);
    EXPECT_THROW(list.RemoveAt(-1), CInvalidArgException);

    // The loaded empty directory stays and is written back with count 0.
    list.RemoveAt(2);
    EXPECT_EQ(list.GetAt(2).Name, "three\\d");
    const Bytes stored = StoreCatalog(list);
    EXPECT_EQ(GetBe32(stored, 0), 3u);
    EXPECT_EQ(stored.size(), list.GetCatalogSize());
}

// The room a larger catalog needs is measured from the lowest offset of the entries present:
// removed entries, still held until the next change, do not count.
TEST(FileList1IndexTest, LowestOffsetAndShiftCoverTheEntriesPresent)
{
    CFileList1 list;
    EXPECT_EQ(list.LowestOffset(), 0u);
    LoadCatalog(list, CatalogBytes({{".", {{"a", 0x20, 500, 1, 0}, {"b", 0x20, 40, 1, 0}}},
                                    {"d", {{"c", 0x20, 30, 1, 0}, {"e", 0x20, 900, 1, 0}}}}));
    EXPECT_EQ(list.LowestOffset(), 30u);
    list.RemoveAt(2); // d\c
    EXPECT_EQ(list.LowestOffset(), 40u);
    list.RemoveAt(1); // b
    EXPECT_EQ(list.LowestOffset(), 500u);
    list.ShiftOffsets(7);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0).Offset, 507u);
    EXPECT_EQ(list.GetAt(1).Offset, 907u);
    EXPECT_EQ(list.LowestOffset(), 507u);
}

TEST(FileList1RemoveTest, RemovingTheLastEntryOfADirectoryRemovesTheDirectory)
{
    CFileList1 list;
    LoadCatalog(list, TwoDirectoryCatalog());
    list.RemoveAt(5); // beyond the last entry: nothing changes
    EXPECT_EQ(list.GetCount(), 2);

    list.RemoveAt(0);
    EXPECT_EQ(DirNames(list), (std::vector<std::string>{"gfx"}));
    const Bytes stored = StoreCatalog(list);
    EXPECT_EQ(ToHex(stored), ToHex(CatalogBytes({{"gfx", {{"x.img", 0x40, 108, 300, 120}}}})));
    EXPECT_EQ(list.GetCatalogSize(), stored.size());

    list.RemoveAt(0);
    EXPECT_EQ(list.GetDirectoryCount(), 0);
    EXPECT_EQ(StoreCatalog(list), Bytes(16, 0));
}

TEST(FileList1NamesTest, AddedNamesAreStoredAsTheirDirectoryAndFileNameParts)
{
    // Names the add command builds: "-t /" and "-t \" put a "\" in front of a root entry,
    // "-t c:dir" a drive designator in front of its directory. Stored are the directory without
    // the drive and the text after the last "\"; a name without "\" is stored whole, ":" and all.
    const struct {
        const char* What;
        std::string Name;
        std::vector<RawDir> Stored;
    } cases[] = {
        {"leading separator", "\\a.txt", {{".", {{"a.txt", 0x20, 40, 3, 0}}}}},
        {"drive and directory", "c:dir\\a.txt", {{"dir", {{"a.txt", 0x20, 40, 3, 0}}}}},
        {"drive and root", "c:\\a.txt", {{".", {{"a.txt", 0x20, 40, 3, 0}}}}},
        {"drive and nested directories", "c:d\\e\\a.txt", {{"d\\e", {{"a.txt", 0x20, 40, 3, 0}}}}},
        {"colon in a disk file's name", "a:b.txt", {{".", {{"a:b.txt", 0x20, 40, 3, 0}}}}},
        {"colon in a file name below a directory", "d\\a:b.txt", {{"d", {{"a:b.txt", 0x20, 40, 3, 0}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CFileList1 list;
        list.AddEntry(Entry(c.Name, 0, 3, 3, 40));
        EXPECT_EQ(list.GetAt(0).Name, c.Name); // in memory the name stays as added
        const Bytes stored = StoreCatalog(list);
        EXPECT_EQ(ToHex(stored), ToHex(CatalogBytes(c.Stored)));
        EXPECT_EQ(list.GetCatalogSize(), stored.size());
    }
    // The two reproductions, byte for byte: the root entry's name is the 5 bytes a.txt.
    CFileList1 root;
    root.AddEntry(Entry("\\a.txt", 0, 3, 3, 0x2A));
    EXPECT_EQ(ToHex(StoreCatalog(root)), "00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 01 2e "
                                         "00 00 00 01 00 00 00 01 00 00 00 10 00 00 00 00 "
                                         "05 61 2e 74 78 74 00 00 00 20 00 00 00 2a 00 00 00 03 00 00 00 00");
    CFileList1 drive;
    drive.AddEntry(Entry("c:dir\\a.txt", 0, 3, 3, 0x2C));
    EXPECT_EQ(ToHex(StoreCatalog(drive)), "00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 03 64 69 72 "
                                          "00 00 00 01 00 00 00 01 00 00 00 10 00 00 00 00 "
                                          "05 61 2e 74 78 74 00 00 00 20 00 00 00 2c 00 00 00 03 00 00 00 00");
}

TEST(FileList1NamesTest, AddedNamesSortAndReplaceByTheirWholePath)
{
    // In its directory an entry sorts by its whole path as added: "\a.txt" (0x5C) comes before
    // "_b.txt" (0x5F), though stored as a.txt it would follow. Equal whole paths replace.
    for (bool leadingFirst : {false, true}) {
        SCOPED_TRACE(leadingFirst ? "\\a.txt added first" : "_b.txt added first");
        CFileList1 list;
        list.AddEntry(Entry(leadingFirst ? "\\a.txt" : "_b.txt", 0, 1, 1, 10));
        list.AddEntry(Entry(leadingFirst ? "_b.txt" : "\\a.txt", 0, 1, 1, 10));
        list.AddEntry(Entry("\\A.TXT", 0, 2, 2, 20));
        EXPECT_EQ(EntryNames(list), (std::vector<std::string>{"\\A.TXT", "_b.txt"}));
        EXPECT_EQ(ToHex(StoreCatalog(list)),
                  ToHex(CatalogBytes({{".", {{"A.TXT", 0x20, 20, 2, 0}, {"_b.txt", 0x20, 10, 1, 0}}}})));
    }
}

TEST(FileList1NamesTest, NamesReadFromAFileAreWrittenBackUnchanged)
{
    // A stored name is never split again: "\x.txt" in the root and a directory "c:d" are
    // another writer's names and stay as they are.
    const Bytes file = CatalogBytes(
        {{".", {{"\\x.txt", 0x20, 90, 1, 0}, {"c:y", 0x20, 91, 1, 0}}}, {"c:d", {{"e\\f.txt", 0x20, 92, 1, 0}}}});
    CFileList1 list;
    LoadCatalog(list, file);
    EXPECT_EQ(EntryNames(list), (std::vector<std::string>{"\\x.txt", "c:y", "c:d\\e\\f.txt"}));
    EXPECT_EQ(ToHex(StoreCatalog(list)), ToHex(file));
    EXPECT_EQ(list.GetCatalogSize(), file.size());
}

// The catalog against a plain list of its names while entries are removed in the orders a
// delete loop removes them (forwards, backwards, from the front, at random) and added between:
// every index, search and size stays that of the plain list.
TEST(FileList1RemoveTest, RemovalsKeepIndexSearchAndSizeThoseOfThePlainList)
{
    std::vector<RawDir> dirs;
    for (const char* d : {".", "a", "b", "b\\c", "d"}) {
        RawDir dir{d, {}};
        for (int i = 0; i < (d[0] == 'b' ? 1 : 6); ++i)
            dir.Entries.push_back(
                {std::string("f") + char('0' + i) + (i % 2 ? ".img" : ".txt"), 0x20, uint32_t(100 + i), 1, 0});
        dirs.push_back(dir);
    }
    const Bytes file = CatalogBytes(dirs);
    const std::vector<std::string> masks = {"*", "*.img", "b*", "d\\f5.img", "none"};
    enum Order { Forwards, Backwards, FromTheFront, AtRandom };
    for (Order order : {Forwards, Backwards, FromTheFront, AtRandom}) {
        SCOPED_TRACE("order " + std::to_string(order));
        CFileList1 list;
        LoadCatalog(list, file);
        std::vector<std::string> plain = EntryNames(list);
        const Bytes random = test::RandomBytes(64, 9);
        for (int step = 0; !plain.empty(); ++step) {
            int at;
            switch (order) {
            case Forwards:
                at = std::min<int>(3, int(plain.size()) - 1);
                break;
            case Backwards:
                at = std::max<int>(0, int(plain.size()) - 1 - step % 3);
                break;
            case FromTheFront:
                at = 0;
                break;
            default:
                at = random[step % random.size()] % int(plain.size());
                break;
            }
            list.RemoveAt(at);
            plain.erase(plain.begin() + at);
            if (step == 7) { // an add in the middle of the removals
                list.AddEntry(Entry("a\\new.bin", 0, 1, 1, 7));
                plain = EntryNames(list);
            }
            ASSERT_EQ(list.GetCount(), int(plain.size()));
            for (int i = 0; i < int(plain.size()); ++i)
                ASSERT_EQ(list.GetAt(i).Name, plain[i]) << "index " << i << " after step " << step;
            for (const std::string& mask : masks) {
                for (int start = 0; start <= int(plain.size()); ++start) {
                    int expected = -1;
                    for (int i = start; i < int(plain.size()) && expected == -1; ++i)
                        if (MatchMask(plain[i], mask, false))
                            expected = i;
                    ASSERT_EQ(list.FindNext(start - 1, mask), expected) << mask << " from " << start;
                }
            }
            uint64_t size = 16;
            std::vector<std::string> dirNames;
            for (const std::string& name : plain) {
                const size_t last = name.rfind('\\');
                const std::string dir = last == std::string::npos ? "" : name.substr(0, last);
                if (dirNames.empty() || dirNames.back() != dir) {
                    dirNames.push_back(dir);
                    size += 17 + (dir.empty() ? 1 : dir.size());
                }
                size += 17 + name.size() - (last == std::string::npos ? 0 : last + 1);
            }
            ASSERT_EQ(list.GetCatalogSize(), size) << "after step " << step;
            ASSERT_EQ(DirNames(list), dirNames) << "after step " << step;
        }
        EXPECT_EQ(StoreCatalog(list), Bytes(16, 0));
    }
}

TEST(FileList1LoadTest, CountsAreBelievedAsFarAsTheBytesLeftCanHoldThem)
{
    // Each directory takes at least 17 bytes (a length byte and a block header), each entry 17:
    // catalogs that use exactly those bytes load, one more directory or entry is refused.
    const std::vector<RawDir> emptyDirs = {{"", {}}, {"", {}}, {"", {}}};
    const std::vector<RawEntry> emptyNames(5, RawEntry{"", 0x20, 0, 0, 0});
    const Bytes dirsFit = CatalogBytes(emptyDirs);
    const Bytes entriesFit = CatalogBytes({{"", emptyNames}, {"", {}}});
    CFileList1 list;
    LoadCatalog(list, dirsFit);
    EXPECT_EQ(list.GetDirectoryCount(), 3);
    LoadCatalog(list, entriesFit);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(ToHex(StoreCatalog(list)), ToHex(CatalogBytes({{".", emptyNames}, {".", {}}})));

    Bytes oneDirTooMany = dirsFit;
    oneDirTooMany[3] = 4;
    EXPECT_THROW(LoadCatalog(list, oneDirTooMany), CUserException);
    Bytes oneEntryTooMany = entriesFit;
    oneEntryTooMany[16 + 2 + 3] = 6;
    EXPECT_THROW(LoadCatalog(list, oneEntryTooMany), CUserException);
    // The entries of the first directory may not take the bytes of the second's block header.
    Bytes intoTheNextHeader = CatalogBytes({{"", emptyNames}, {"", {}}});
    intoTheNextHeader.resize(intoTheNextHeader.size() - 16);
    intoTheNextHeader.insert(intoTheNextHeader.end(), 16, 0);
    intoTheNextHeader[16 + 2 + 3] = 5 + 1; // 16 bytes are no 17th entry
    EXPECT_THROW(LoadCatalog(list, intoTheNextHeader), CUserException);
}

// Opening format-2 archives, the catalog in memory and the catalog that Flush writes.
#include "format2/Format2Fixture.h"

#include "platform/Exceptions.h"
#include "support/RuntimeClass.h"

#include <algorithm>
#include <chrono>

using namespace format2test;
using test::Bytes;
using test::Hex;

namespace {

using Format2Catalog = Format2Test;

// The 190 bytes are 5 of readme.txt data, 120 of packed data, a 57-byte catalog and an 8-byte
// trailer. The catalog is a 4-byte count plus one record per entry, each 17 bytes and its name: 4
// + 26 + 27.
TEST_F(Format2Catalog, TwoEntryArchiveOpensWithItsEntriesInNameOrder)
{
    WriteArchive(TwoEntryArchive());
    ASSERT_EQ(ArchiveFile().size(), 190u);
    // Each mode gets a new object on the same file, so a mode that wrote anything would disturb
    // the next round or the final comparison.
    for (OpenMode mode : {OpenMode::ArchiveRead, OpenMode::ArchiveReadWrite, OpenMode::ArchiveAdd}) {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), mode));
        ASSERT_EQ(dat.GetFileCount(), 2);
        ExpectEntry(dat.GetFileDescriptor(0), {"gfx\\x.img", 1, 300, 120, 5});
        ExpectEntry(dat.GetFileDescriptor(1), {"readme.txt", 0, 5, 5, 0});
        EXPECT_EQ(dat.GetCurrentIndex(), -1);
        EXPECT_EQ(dat.Modified, 0);
        EXPECT_EQ(dat.GetArchiveLength(), 190u);
        // The upper-case spelling checks that lookup ignores case; the stored name is readme.txt.
        Extracted readme = ExtractNamed(dat, "README.TXT");
        EXPECT_TRUE(readme.Result);
        EXPECT_EQ(readme.Data, test::ToBytes("hello"));
    }
    EXPECT_EQ(ArchiveFile(), TwoEntryArchive()) << "opening and reading must not write";
}

// Twelve bytes is the smallest archive with a catalog: a 4-byte count of zero, then the catalog
// size and the file size.
TEST_F(Format2Catalog, TwelveByteArchiveOpensEmptyAndIsNotRewritten)
{
    WriteArchive(EmptyArchive);
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        EXPECT_EQ(dat.GetFileCount(), 0);
        EXPECT_EQ(dat.FindFirst("*"), -1);
        EXPECT_EQ(dat.GetCurrentIndex(), -1);
        // Nothing was changed, so Flush must leave the file alone. The comparison after the inner
        // block also covers what the destructor does.
        dat.Flush();
    }
    EXPECT_EQ(ArchiveFile(), EmptyArchive);
}

// An empty file has no trailer to read, yet it opens as an archive without entries. Flush must not
// turn it into the 12-byte form, since nothing was modified.
TEST_F(Format2Catalog, ZeroLengthFileIsAnEmptyArchiveAndStaysZeroBytes)
{
    WriteArchive({});
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        EXPECT_EQ(dat.GetFileCount(), 0);
        EXPECT_EQ(dat.FindFirst("*"), -1);
        dat.Flush();
        EXPECT_EQ(dat.GetArchiveLength(), 0u);
    }
    EXPECT_TRUE(ArchiveFile().empty());
}

TEST_F(Format2Catalog, AddModeCreatesAMissingFileOtherModesDoNot)
{
    {
        CDatFile2 dat;
        // The two modes that must fail come first, because the add mode creates the file and would
        // make them succeed.
        EXPECT_FALSE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        EXPECT_FALSE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        EXPECT_FALSE(test::Exists(ArchivePath()));
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        EXPECT_EQ(dat.GetFileCount(), 0);
    }
    // Creating the file leaves it at zero bytes: with no entry added, neither Open nor the
    // destructor writes a catalog.
    EXPECT_TRUE(ArchiveFile().empty());
}

// The catalog Flush writes, built entry by entry: readme.txt and a stored stand-in for
// gfx\x.img are added, then the stand-in's record is replaced by the packed one.
TEST_F(Format2Catalog, FlushWritesTheTwoEntryArchiveByteForByte)
{
    WriteArchive({});
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "readme.txt", test::ToBytes("hello"), 0));
        ASSERT_TRUE(Add(dat, "gfx\\x.img", PackedEntryFiller(), 0));
        // The later entry has index 0 because the catalog is sorted by name, while its offset of 5
        // shows that its data follows the 5 bytes of readme.txt.
        ExpectEntry(dat.GetFileDescriptor(0), {"gfx\\x.img", 0, 120, 120, 5});
        CFileDescriptor2 packed;
        packed.Name = "gfx\\x.img";
        packed.Packed = 1;
        packed.RealSize = 300;
        packed.PackedSize = 120;
        packed.Offset = 5;
        // Adding an equal name replaces the record at index 0 and leaves the data as it is. Only
        // the packed flag and the real size differ from the stored entry: 300 bytes unpacked,
        // still 120 in the file at offset 5.
        EXPECT_EQ(dat.Catalog.AddEntry(packed), 0);
        // At this point the file holds data alone, 5 + 120 bytes.
        EXPECT_EQ(dat.GetArchiveLength(), 125u) << "the catalog is written only by Flush";
        dat.Flush();
        EXPECT_EQ(dat.Modified, 0);
        // Compared while the archive is still open, so the bytes must come from Flush and not from
        // the destructor.
        EXPECT_EQ(ArchiveFile(), TwoEntryArchive());
    }
    EXPECT_EQ(ArchiveFile(), TwoEntryArchive()) << "nothing more is written at destruction";
}

// There is no explicit Flush here: the catalog has to reach the file when the modified archive is
// destroyed at the end of the block.
TEST_F(Format2Catalog, FlushAfterAddsWritesCatalogAndTrailerBehindTheData)
{
    // The names are deliberately out of order and of mixed case, so that the order of the data and
    // the order of the records differ.
    const std::vector<std::string> names = {"b.txt", "Data\\Long Name With Spaces.bin", "a", "ZZ"};
    WriteArchive({});
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        // Entry i gets 3 * i copies of the digit i, giving sizes 0, 3, 6 and 9. The first entry
        // thus also covers empty data.
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE(Add(dat, names[i], Bytes(i * 3, static_cast<unsigned char>('0' + i)), 0));
    }
    // Data in the order of adding; records in name order.
    Bytes data;
    for (size_t i = 0; i < names.size(); ++i)
        data.insert(data.end(), i * 3, static_cast<unsigned char>('0' + i));
    // Offsets follow the order of adding: b.txt and the Data entry both start at 0 because b.txt
    // is empty, "a" starts at 3 and ZZ at 9. The records are in lower-case name order.
    Bytes expected = ArchiveBytes(data, {{"a", 0, 6, 6, 3},
                                         {"b.txt", 0, 0, 0, 0},
                                         {"Data\\Long Name With Spaces.bin", 0, 3, 3, 0},
                                         {"ZZ", 0, 9, 9, 9}});
    EXPECT_EQ(test::ToHex(ArchiveFile()), test::ToHex(expected));
}

// Open does not sort. The records here are in neither plain nor folded name order and must keep
// the indexes they have in the file.
TEST_F(Format2Catalog, CatalogOrderIsKeptAsReadFromTheFile)
{
    WriteArchive(ArchiveBytes(Bytes(3, 'x'), {{"zeta", 0, 1, 1, 0}, {"Alpha", 0, 1, 1, 1}, {"mid", 0, 1, 1, 2}}));
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        EXPECT_EQ(Names(dat), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
        // The search walks the catalog by index: "*a" matches zeta at 0 and Alpha at 1, passes
        // over mid and then ends with -1.
        EXPECT_EQ(dat.FindFirst("*a"), 0);
        EXPECT_EQ(dat.FindFile(), 1);
        EXPECT_EQ(dat.FindFile(), -1);
    }
}

TEST_F(Format2Catalog, GetFileDescriptorOutsideTheCatalogRaises)
{
    WriteArchive(TwoEntryArchive());
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW(dat.GetFileDescriptor(2), CInvalidArgException);
    EXPECT_THROW(dat.GetFileDescriptor(-1), CInvalidArgException);
}

TEST(Format2CatalogIndex, ChangesOutsideTheCatalogRaiseAndChangeNothing)
{
    CFileList2 list;
    CFileDescriptor2 e;
    e.Name = "a";
    list.AddEntry(e);
    // With one entry, -1 and 1 are the nearest invalid indexes on either side of 0.
    for (int index : {-1, 1}) {
        EXPECT_THROW(list.RemoveAt(index), CInvalidArgException) << index;
        EXPECT_THROW(list.SetOffset(index, 5), CInvalidArgException) << index;
    }
    list.SetOffset(0, 5);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0).Offset, 5u);
    list.RemoveAt(0);
    EXPECT_EQ(list.GetCount(), 0);
    // Index 0, valid a moment ago, is out of range once the list is empty.
    EXPECT_THROW(list.RemoveAt(0), CInvalidArgException);
}

TEST(Format2Classes, CarryTheirOwnRunTimeClassNames)
{
    CDatFile2 dat;
    CFileList2 list;
    CFileDescriptor2 entry;
    // A class that did not supply its own run-time class would report the name of its base here.
    EXPECT_STREQ(dat.GetRuntimeClass()->ClassName, "CDatFile2");
    EXPECT_STREQ(list.GetRuntimeClass()->ClassName, "CFileList2");
    EXPECT_STREQ(entry.GetRuntimeClass()->ClassName, "CFileDescriptor2");
    EXPECT_TRUE(test::IsKindOf(dat, &CDatFileBase::classCDatFileBase));
    EXPECT_TRUE(test::IsKindOf(entry, &CFileDescriptorBase::classCFileDescriptorBase));
    // The state of an archive that has never been opened: a mask matching everything, no changes,
    // no current entry and no files.
    EXPECT_EQ(dat.Mask, "*");
    EXPECT_EQ(dat.Modified, 0);
    EXPECT_EQ(dat.GetCurrentIndex(), -1);
    EXPECT_EQ(dat.GetFileCount(), 0);
}

// ---- Catalog order and AddEntry ----

CFileDescriptor2 Entry(const std::string& name, uint32_t offset = 0)
{
    // Packed keeps its default, and both sizes are 1, so tests that care about order need to give
    // only a name and perhaps an offset.
    CFileDescriptor2 e;
    e.Name = name;
    e.RealSize = e.PackedSize = 1;
    e.Offset = offset;
    return e;
}

std::vector<std::string> ListNames(const CFileList2& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i)
        names.push_back(list.At(i).Name);
    return names;
}

TEST(Format2AddEntry, EveryInsertionOrderGivesTheFoldedByteOrder)
{
    // '_' (0x5F) sorts before 'a' (0x61) once both are lower case; '.' and '\' are plain bytes,
    // so a directory is not grouped before names that extend it; a proper prefix sorts first.
    const std::vector<std::string> sorted = {"A_B", "AAB", "gfx", "gfx.txt", "gfx\\x.img", "gfxa.img"};
    // Must start in ascending order: next_permutation returns false after the last permutation, so
    // any other start would skip some of them.
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    int permutations = 0;
    do {
        CFileList2 list;
        for (int i : order) {
            int at = list.AddEntry(Entry(sorted[i]));
            // The returned index is checked at once, since later insertions in front of the entry
            // may shift it.
            ASSERT_EQ(list.At(at).Name, sorted[i]);
        }
        ASSERT_EQ(ListNames(list), sorted);
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // 6! = 720 confirms that the loop really went through every order.
    EXPECT_EQ(permutations, 720);
}

TEST(Format2AddEntry, InsertsAtTheSortedPlaceOrReplacesTheEqualFoldedName)
{
    // Before must be listed in folded order, because the setup expects its i-th name to land at
    // index i. Index is the place AddEntry returns for Name.
    struct Case {
        std::vector<std::string> Before;
        std::string Name;
        int Index;
        std::vector<std::string> After;
    };
    // Lists of none, one, two and five names put the new name before, between and after the
    // others, or on an equal one. For example, "e" goes to index 2 of b, d, f, h, j, while "F"
    // replaces "f" there and the count stays 5.
    const Case cases[] = {
        {{}, "only", 0, {"only"}},
        {{"b"}, "a", 0, {"a", "b"}},
        {{"b"}, "c", 1, {"b", "c"}},
        {{"b"}, "B", 0, {"B"}},
        {{"b", "d"}, "c", 1, {"b", "c", "d"}},
        {{"b", "d"}, "a", 0, {"a", "b", "d"}},
        {{"b", "d"}, "e", 2, {"b", "d", "e"}},
        {{"b", "d"}, "D", 1, {"b", "D"}},
        {{"b", "d", "f", "h", "j"}, "e", 2, {"b", "d", "e", "f", "h", "j"}},
        {{"b", "d", "f", "h", "j"}, "g", 3, {"b", "d", "f", "g", "h", "j"}},
        {{"b", "d", "f", "h", "j"}, "c", 1, {"b", "c", "d", "f", "h", "j"}},
        {{"b", "d", "f", "h", "j"}, "i", 4, {"b", "d", "f", "h", "i", "j"}},
        {{"b", "d", "f", "h", "j"}, "F", 2, {"b", "d", "F", "h", "j"}},
        {{"b", "d", "f", "h", "j"}, "H", 3, {"b", "d", "f", "H", "j"}},
        {{"b", "d", "f", "h", "j"}, "D", 1, {"b", "D", "f", "h", "j"}},
        {{"gfx\\x.img", "readme.txt"}, "GFX\\X.IMG", 0, {"GFX\\X.IMG", "readme.txt"}},
    };
    for (const Case& c : cases) {
        CFileList2 list;
        for (size_t i = 0; i < c.Before.size(); ++i)
            ASSERT_EQ(list.AddEntry(Entry(c.Before[i], static_cast<uint32_t>(i))), static_cast<int>(i)) << c.Name;
        // These values differ from those of the entries set up above, so a replacement that kept
        // any old field would show. The name must take the new spelling too.
        CFileDescriptor2 e = Entry(c.Name, 99);
        e.Packed = 1;
        e.RealSize = 7;
        e.PackedSize = 5;
        EXPECT_EQ(list.AddEntry(e), c.Index) << c.Name;
        EXPECT_EQ(ListNames(list), c.After) << c.Name;
        const CFileDescriptor2 stored = list.GetAt(c.Index);
        EXPECT_EQ(stored.Packed, 1) << c.Name;
        EXPECT_EQ(stored.RealSize, 7u) << c.Name;
        EXPECT_EQ(stored.PackedSize, 5u) << c.Name;
        EXPECT_EQ(stored.Offset, 99u) << c.Name;
    }
}

// ---- Files that are not format-2 archives ----

struct Malformed {
    std::string Name;
    Bytes File;
};

// Appends the two sizes exactly as given, without checking them against the body, so that callers
// can make them lie. The body is taken by value and the caller's copy stays unchanged.
Bytes WithTrailer(Bytes body, uint32_t catalogSize, uint32_t fileSize)
{
    PutLe32(body, catalogSize);
    PutLe32(body, fileSize);
    return body;
}

Bytes Le32(uint32_t v)
{
    Bytes b;
    PutLe32(b, v);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Malformed> MalformedFiles()
{
    std::vector<Malformed> files;
    // 1 to 11 bytes; where there is room, a trailer that would otherwise describe the file.
    for (uint32_t n = 1; n < 12; ++n) {
        Bytes b(n, 0);
        if (n >= 4) {
            Bytes size = Le32(n);
            std::copy(size.begin(), size.end(), b.end() - 4);
        }
        if (n >= 8) {
            Bytes cat = Le32(4);
            std::copy(cat.begin(), cat.end(), b.end() - 8);
        }
        files.push_back({std::to_string(n) + " bytes", b});
    }
    const Bytes count0 = Le32(0);
    // One byte of data, the count and the trailer make 13 bytes, but the trailer says 12.
    files.push_back({"file size one less than the length", WithTrailer(Concat({Bytes(1, 0), count0}), 4, 12)});
    files.push_back({"file size one more than the length", WithTrailer(count0, 4, 13)});
    files.push_back({"file size 0", WithTrailer(count0, 4, 0)});
    files.push_back({"file size below 12 in a 12-byte file", WithTrailer(count0, 4, 8)});
    files.push_back({"file size 0xFFFFFFFF", WithTrailer(count0, 4, 0xFFFFFFFFu)});
    // 5 + 8 = 13 is more than the 12 bytes there are.
    files.push_back({"catalog size one past the start of the file", WithTrailer(count0, 5, 12)});
    // In 32-bit arithmetic 0xFFFFFFFF + 8 wraps to 7, so a check that adds the trailer size first
    // would accept this.
    files.push_back({"catalog size 0xFFFFFFFF", WithTrailer(count0, 0xFFFFFFFFu, 12)});
    // This size is negative when taken as a signed 32-bit number and would slip past a signed
    // comparison with the file's length.
    files.push_back(
        {"catalog size 0x80000000 in a larger file", WithTrailer(Concat({Bytes(100, 0), count0}), 0x80000000u, 112)});
    files.push_back({"one entry in a catalog of 4 bytes", WithTrailer(Le32(1), 4, 12)});
    files.push_back({"count 0xFFFFFFFF in a catalog of 4 bytes", WithTrailer(Le32(0xFFFFFFFFu), 4, 12)});
    // The catalog takes 204 bytes, the count and 200 more, which hold at most 11 records even with
    // empty names. The 4096 bytes in front must not count as room for records.
    files.push_back({"count 0xFFFFFFFF with a large data area",
                     WithTrailer(Concat({Bytes(4096, 0), Le32(0xFFFFFFFFu), Bytes(200, 0)}), 204, 4096 + 212)});
    files.push_back({"count 0x7FFFFFFF with a catalog running over the whole file",
                     WithTrailer(Concat({Le32(0x7FFFFFFFu), Bytes(1000, 0)}), 1004, 1012)});
    // Name length, one name byte and 13 zero bytes for the packed flag, real size, packed size and
    // offset.
    const Bytes oneRecord = Concat({Le32(1), Bytes(1, 'a'), Bytes(13, 0)}); // 18 bytes
    files.push_back({"two entries where one fits", WithTrailer(Concat({Le32(2), oneRecord}), 22, 30)});
    // The catalog is 4 + 17 = 21 bytes. Reading the full 18-byte record would take its last byte
    // from the trailer.
    const Bytes shortRecord = Concat({Le32(1), Le32(1), Bytes(1, 'a'), Bytes(12, 0)}); // 18-byte record in 17
    files.push_back({"record one byte longer than the catalog", WithTrailer(shortRecord, 21, 29)});
    files.push_back({"record one byte longer than the catalog, data in front",
                     WithTrailer(Concat({Bytes(50, 'd'), shortRecord}), 21, 79)});
    files.push_back(
        {"name length 1000 in a short catalog", WithTrailer(Concat({Le32(1), Le32(1000), Bytes(13, 0)}), 21, 29)});
    // 0xFFFFFFFF plus the 17 fixed bytes wraps to 16 in 32 bits, which would seem to fit the 17
    // bytes left behind the count.
    files.push_back(
        {"name length 0xFFFFFFFF", WithTrailer(Concat({Le32(1), Le32(0xFFFFFFFFu), Bytes(13, 0)}), 21, 29)});
    // The first record is valid, so the reader has already accepted an entry when it meets the bad
    // one. The refusal must still leave the catalog empty.
    files.push_back({"name length 0x80000000 behind a good record",
                     WithTrailer(Concat({Le32(2), oneRecord, Le32(0x80000000u), Bytes(13, 0)}), 39, 47)});
    return files;
}

TEST_F(Format2Catalog, OpenRefusesMalformedFilesAndClosesThem)
{
    for (const Malformed& m : MalformedFiles()) {
        SCOPED_TRACE(m.Name);
        WriteArchive(m.File);
        const auto start = std::chrono::steady_clock::now();
        {
            CDatFile2 dat;
            // Opened for writing on purpose: this is where a refused archive could be altered, by
            // Open or by the destructor.
            EXPECT_FALSE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            EXPECT_FALSE(dat.File.IsOpen());
            EXPECT_EQ(dat.GetFileCount(), 0);
            EXPECT_EQ(dat.Modified, 0);
        }
        // The time limit catches a reader that lets a huge count or name length drive its loops or
        // allocations before checking it against the catalog.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(ArchiveFile(), m.File);
    }
}

// The same object opens a good archive after refusing a bad one: a refusal leaves nothing
// behind that a later Open would trip over.
TEST_F(Format2Catalog, OpenAfterARefusalReadsTheNextArchive)
{
    CDatFile2 dat;
    // This archive passes the checks on its sizes and fails only at its records: it claims one
    // entry in a catalog with room for the count alone.
    WriteArchive(WithTrailer(Le32(1), 4, 12));
    EXPECT_FALSE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    WriteArchive(TwoEntryArchive());
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(Names(dat), (std::vector<std::string>{"gfx\\x.img", "readme.txt"}));
}

// Limits that hold exactly: a catalog that fills the file, records that fill the catalog.
TEST_F(Format2Catalog, OpenAcceptsCatalogsThatFitExactly)
{
    const Bytes oneRecord = Concat({Le32(1), Bytes(1, 'a'), Bytes(1, 0), Le32(0), Le32(0), Le32(0)});
    // In the first file the 22-byte catalog starts at byte 0, as 22 + 8 = 30. The second has a
    // nameless 17-byte record, the shortest possible, whose empty data lies at offset 10, right at
    // the end of the data area.
    const Bytes files[] = {
        WithTrailer(Concat({Le32(1), oneRecord}), 22, 30),
        ArchiveBytes(Bytes(10, 'x'), {{"", 0, 0, 0, 10}, {"a", 0, 10, 10, 0}}),
    };
    for (const Bytes& file : files) {
        WriteArchive(file);
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead)) << test::ToHex(file);
        EXPECT_EQ(Names(dat).back(), "a");
    }
}

// ---- Serialization of the catalog classes ----

TEST_F(Format2Catalog, CatalogSerializeRoundTripsAndRaisesOnAShortStream)
{
    const std::string path = Dir / "catalog.bin";
    CFileList2 list;
    list.AddEntry(Entry("gfx\\x.img", 5));
    list.AddEntry(Entry("readme.txt", 0));
    {
        CFile file;
        ASSERT_TRUE(file.Open(path, OpenMode::ArchiveAdd));
        CArchive ar(&file, CArchive::store);
        list.Serialize(ar);
        // The archive buffers its output, so it is closed before the file goes out of scope and is
        // read back.
        ar.Close();
    }
    Bytes written = test::ReadFile(path);
    // Everything of the catalog but the file size: count, records, catalog size.
    Bytes expected = ArchiveBytes({}, {{"gfx\\x.img", 0, 1, 1, 5}, {"readme.txt", 0, 1, 1, 0}});
    // Serialize writes 4 + 26 + 27 bytes of count and records and then the catalog size, 61 in
    // all. The file size that ends a complete archive is not part of it.
    expected.resize(expected.size() - 4);
    EXPECT_EQ(written, expected);

    // Tries every length from 0 to 61. Cuts at 57 to 60 leave all the records whole and must still
    // raise, so loading has to read the closing catalog size as well.
    for (size_t cut = 0; cut <= written.size(); ++cut) {
        test::WriteFile(path, Bytes(written.begin(), written.begin() + cut));
        CFile file;
        ASSERT_TRUE(file.Open(path, OpenMode::ArchiveRead));
        CArchive ar(&file, CArchive::load);
        CFileList2 loaded;
        if (cut < written.size()) {
            EXPECT_THROW(loaded.Serialize(ar), CUserException) << cut;
        } else {
            loaded.Serialize(ar);
            EXPECT_EQ(ListNames(loaded), ListNames(list));
            EXPECT_EQ(loaded.GetAt(0).Offset, 5u);
        }
    }
}

} // namespace

// AddFile and ExtractFile of format-2 archives: the zlib streams, the choice between storing
// and packing, replacing entries, and every way an add or an extraction can fail.
#include "format2/Format2Fixture.h"
#include "support/ScopedEnv.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

using namespace format2test;
using test::Bytes;

namespace {

using Format2Add = Format2Test;
using Format2Extract = Format2Test;

// ---- Exact zlib streams ----

struct StreamCase {
    int Level;
    // Length and hash expected of the packed bytes as they lie in the archive, not of the input.
    uint32_t Size;
    const char* Sha256;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct, including a pointer value.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << "level " << c.Level; }

class Format2Streams : public Format2Test, public ::testing::WithParamInterface<StreamCase> {};

// Packs one fixed input at the level given, compares the stored stream with a known size and hash,
// then reopens the archive and unpacks it. The inner scope matters: closing the first object
// writes the catalog that the second one reads.
TEST_P(Format2Streams, OneMebibyteInputGivesTheKnownStream)
{
    const StreamCase c = GetParam();
    const Bytes input = CongruentialLetters();
    // Checked first and fatally: if the generator gave other letters, every stream hash below
    // would differ too and point at the packing instead of the input.
    ASSERT_EQ(test::Sha256Hex(input), "85be001424069390cad9e3321b91116dfb1922d6fa51508b03aa2e2b70957898");
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "big.txt", input, c.Level));
        const CFileDescriptorBase e = dat.GetFileDescriptor(0);
        EXPECT_EQ(e.Packed, 1);
        EXPECT_EQ(e.RealSize, input.size());
        EXPECT_EQ(e.Offset, 0u);
        EXPECT_EQ(e.PackedSize, c.Size);
        EXPECT_EQ(test::Sha256Hex(StoredBytes(e)), c.Sha256);
    }
    // The stream has a sync-flush point behind every 64 KiB of input; it unpacks to the input.
    CDatFile2 dat;
    // The entry now comes from the catalog on disk, so this also covers the record written when
    // the first object closed.
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    Extracted out = ExtractNamed(dat, "big.txt");
    EXPECT_TRUE(out.Result);
    EXPECT_EQ(out.Data.size(), input.size());
    EXPECT_TRUE(out.Data == input);
}

// Levels 6 and 9 give the same length, 442131, but different hashes, so the size alone could not
// tell them apart. The values hold for the deflate choices of one zlib implementation; another one
// may give equally valid streams with other bytes.
INSTANTIATE_TEST_SUITE_P(
    Levels, Format2Streams,
    ::testing::Values(StreamCase{1, 478675, "ba931f2733b479a1c441de4b9bc7c522d8138a926d084553370b1135252ff249"},
                      StreamCase{6, 442131, "bee2a7432ceb8db3e23f639c02bb63c4c1ad4e1b680d46c487a7276ab650da70"},
                      StreamCase{9, 442131, "3133af11749411cbca71dfab0d38ed2f8eb4ec3192b6841e3d3b662849cfdd17"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return "Level" + std::to_string(info.param.Level); });

TEST_F(Format2Add, LevelsOutsideOneToNineCountAsNine)
{
    const Bytes input = test::TextBytes(150000, 3);
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(dat, "l9", input, 9));
    ASSERT_TRUE(Add(dat, "l10", input, 10));
    ASSERT_TRUE(Add(dat, "lminus1", input, -1));
    ASSERT_TRUE(Add(dat, "l1", input, 1));
    // Entries are looked up by name because the catalog is kept in name order, not in the order of
    // the adds: \"l1\" was added last but does not stand last.
    const Bytes nine = StoredBytes(dat.GetFileDescriptor(dat.FindFirst("l9")));
    EXPECT_EQ(StoredBytes(dat.GetFileDescriptor(dat.FindFirst("l10"))), nine);
    EXPECT_EQ(StoredBytes(dat.GetFileDescriptor(dat.FindFirst("lminus1"))), nine);
    // Guards the equalities above: if the level were ignored, all four streams would be the same
    // and those checks would pass without proving anything.
    EXPECT_NE(StoredBytes(dat.GetFileDescriptor(dat.FindFirst("l1"))), nine) << "the level reaches zlib";
}

// ---- Stored or packed ----

TEST_F(Format2Add, PackedFormsNeedNoTemporaryFile)
{
    // A temporary folder that does not exist: a small packed form stays in memory, a large one
    // is packed straight into its place in the archive.
    test::ScopedEnv tmp("TMPDIR", Dir / "missing");
    const Bytes text = test::TextBytes(100000, 1);
    const Bytes large = test::TextBytes(3 << 20, 2);
    const Bytes noise = test::RandomBytes(3 << 20, 1); // packs to more than its size
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(dat, "text", text, 0));
    // The expected fields are name, packed flag, real size, packed size and offset. Level 0
    // stores, so both sizes are 100000.
    ExpectEntry(dat.GetFileDescriptor(0), {"text", 0, 100000, 100000, 0});
    EXPECT_EQ(StoredBytes(dat.GetFileDescriptor(0)), text);
    ASSERT_TRUE(Add(dat, "packed", text, 6)) << "a small packed form stays in memory";
    // \"packed\" sorts before \"text\", so the new entry takes index 0 and the older one moves up.
    EXPECT_EQ(dat.GetFileDescriptor(0).Name, "packed");
    EXPECT_EQ(dat.GetFileDescriptor(0).Packed, 1);
    // The end of the data so far, which is where the next entry has to begin.
    const uint64_t length = dat.GetArchiveLength();
    ASSERT_TRUE(Add(dat, "noise", noise, 6));
    ExpectEntry(dat.GetFileDescriptor(dat.FindFirst("noise")),
                {"noise", 0, static_cast<uint32_t>(noise.size()), static_cast<uint32_t>(noise.size()),
                 static_cast<uint32_t>(length)});
    EXPECT_EQ(dat.GetArchiveLength(), length + noise.size()) << "stored over its packed form, which goes";
    ASSERT_TRUE(Add(dat, "large", large, 6));
    const CFileDescriptorBase packed = dat.GetFileDescriptor(dat.FindFirst("large"));
    EXPECT_EQ(packed.Packed, 1);
    // Directly behind the noise. Had the longer packed form of the noise not been cut off, this
    // offset would be larger.
    EXPECT_EQ(packed.Offset, length + noise.size());
    EXPECT_EQ(dat.GetArchiveLength(), packed.Offset + packed.PackedSize);
    // The bytes packing into memory gives.
    CArchive input(large.data(), large.size());
    CPackedOutput memory;
    PackState state;
    // Reference for the entry packed in place: same input and level, but with a fresh state and an
    // output held in memory, since the temporary folder is still missing here.
    ASSERT_TRUE(dat.PackEntry(input, static_cast<uint32_t>(large.size()), 6, memory, state));
    Bytes expected(static_cast<size_t>(memory.Length()));
    memory.Rewind();
    ASSERT_EQ(memory.Read(expected.data(), expected.size()), expected.size());
    EXPECT_TRUE(StoredBytes(packed) == expected);
    EXPECT_TRUE(ExtractNamed(dat, "large").Data == large);
    const Extracted back = ExtractNamed(dat, "noise");
    EXPECT_TRUE(back.Result && back.Data == noise);
}

// Goes through the outcomes of an add: packed, stored because packing did not help, empty, and
// failed. The folder is fresh, so anything left in it came from one of these adds.
TEST_F(Format2Add, TemporaryFileIsRemovedAfterEveryAdd)
{
    const std::string tmpDir = Dir / "tmp";
    test::MakeDirs(tmpDir);
    test::ScopedEnv tmp("TMPDIR", tmpDir);
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(dat, "packed", test::TextBytes(100000, 2), 6));
    ASSERT_TRUE(Add(dat, "stored", test::RandomBytes(1000, 2), 6));
    ASSERT_TRUE(Add(dat, "empty", {}, 6));
    // The last argument is the length promised to AddFile: the source holds 10 bytes and 20 are
    // asked for, so the add fails and has to clean up as well.
    EXPECT_FALSE(Add(dat, "short", test::TextBytes(10, 2), 6, 20));
    EXPECT_TRUE(std::filesystem::is_empty(tmpDir));
}

// Data that does not pack smaller is stored, and the source is read a second time from where
// the stream stood when AddFile began, not from the start of its file.
TEST_F(Format2Add, IncompressibleDataIsStoredFromTheStreamPosition)
{
    const Bytes prefix = test::ToBytes("HEADER:");
    // Three kinds of data that do not shrink: a short one, one longer than a 64 KiB piece, and
    // text that is already a zlib stream.
    const Bytes payloads[] = {test::RandomBytes(100, 5), test::RandomBytes(150000, 6),
                              ZlibStream(test::TextBytes(200000, 7))};
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
    // Where the next entry must begin. All payloads are stored, so it grows by the plain sizes: 0,
    // then 100, then 150100, and so on.
    uint32_t offset = 0;
    for (int level : {1, 9}) {
        for (const Bytes& payload : payloads) {
            Bytes source = prefix;
            source.insert(source.end(), payload.begin(), payload.end());
            // Level and size together make the name unique. Two equal names would replace an entry
            // instead of adding one.
            const std::string name = "p" + std::to_string(level) + "_" + std::to_string(payload.size());
            // Length -1 takes what is left of the source behind the given position, so the seven
            // header bytes must not appear in the entry.
            ASSERT_TRUE(Add(dat, name, source, level, -1, prefix.size()));
            const uint32_t size = static_cast<uint32_t>(payload.size());
            ExpectEntry(dat.GetFileDescriptor(dat.FindFirst(name)), {name, 0, size, size, offset});
            EXPECT_TRUE(StoredBytes(dat.GetFileDescriptor(dat.FindFirst(name))) == payload) << name;
            // Extracts the current entry, which is the one the FindFirst call just above selected.
            Extracted out = Extract(dat);
            EXPECT_TRUE(out.Result);
            EXPECT_TRUE(out.Data == payload) << name;
            offset += size;
        }
    }
}

TEST_F(Format2Add, CompressibleDataIsPackedIntoOneValidZlibStream)
{
    const Bytes prefix = test::RandomBytes(5000, 8); // read off the stream before the add
    // The sizes sit around the 64 KiB piece: well below it, exactly one piece, one byte into a
    // second piece, and several pieces.
    for (size_t size : {size_t(1000), size_t(65536), size_t(65537), size_t(300000)}) {
        SCOPED_TRACE(size);
        const Bytes payload = test::TextBytes(size, 9);
        Bytes source = prefix;
        source.insert(source.end(), payload.begin(), payload.end());
        // Starts each round from an empty archive, so the entry has index 0 and the archive length
        // equals its packed size.
        WriteArchive({});
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "t", source, 6, -1, prefix.size()));
        const CFileDescriptorBase e = dat.GetFileDescriptor(0);
        EXPECT_EQ(e.Packed, 1);
        EXPECT_EQ(e.RealSize, size);
        EXPECT_LT(e.PackedSize, size);
        EXPECT_EQ(dat.GetArchiveLength(), e.PackedSize);
        // Independent check of the stream: zlib's one-call decoder gives the payload.
        Bytes stream = StoredBytes(e);
        // One spare byte lets a stream that is one byte too long unpack and fail the comparison
        // below; with a longer surplus uncompress reports an error.
        Bytes inflated(size + 1);
        // Goes in as the capacity of the buffer and comes back as the number of bytes unpacked.
        uLongf inflatedSize = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
        inflated.resize(inflatedSize);
        EXPECT_TRUE(inflated == payload);
        // Makes the entry current, which Extract needs.
        ASSERT_EQ(dat.FindFirst("t"), 0);
        Extracted out = Extract(dat);
        EXPECT_TRUE(out.Result);
        EXPECT_TRUE(out.Data == payload);
    }
}

// ---- Replacing and appending ----

TEST_F(Format2Add, SameNameInOtherCaseReplacesTheEntryWithNewBytesAtTheDataEnd)
{
    const Bytes first = test::TextBytes(3000, 10), second = test::RandomBytes(700, 11);
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "gfx\\x.img", first, 0));
        ASSERT_TRUE(Add(dat, "readme.txt", test::ToBytes("hello"), 0));
        ASSERT_TRUE(Add(dat, "Gfx\\X.img", second, 0));
        EXPECT_EQ(dat.GetFileCount(), 2);
        // The replacement takes over the new spelling of the name. Its offset is 3000 bytes of the
        // first entry plus 5 of \"hello\".
        ExpectEntry(dat.GetFileDescriptor(0), {"Gfx\\X.img", 0, 700, 700, 3005});
        EXPECT_EQ(dat.GetArchiveLength(), 3705u) << "the old bytes stay as free space";
    }
    Bytes file = ArchiveFile();
    // Data, then a 4-byte entry count, a record of 17 bytes plus the name for each entry, and an
    // 8-byte trailer: 3705 + 4 + 26 + 27 + 8 = 3770.
    EXPECT_EQ(file.size(), 3705u + 4 + (17 + 9) + (17 + 10) + 8);
    // The replaced bytes are still in place: replacing changes the catalog and appends, but does
    // not move or clear old data.
    EXPECT_TRUE(Bytes(file.begin(), file.begin() + 3000) == first);
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(Names(dat), (std::vector<std::string>{"Gfx\\X.img", "readme.txt"}));
    Extracted out = ExtractNamed(dat, "gfx\\x.img");
    EXPECT_TRUE(out.Result);
    EXPECT_TRUE(out.Data == second);
}

// The first add after opening cuts off the old catalog so that new data can follow the old data.
// The second must append behind the first; cutting at the old data end again would lose \"new1\".
TEST_F(Format2Add, TwoAddsAfterOpenCutTheCatalogOnlyOnce)
{
    WriteArchive(TwoEntryArchive());
    const Bytes stored = test::RandomBytes(10, 12), packed = test::TextBytes(5000, 12);
    uint32_t packedSize = 0;
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "new1", stored, 0));
        // The data area of the starting archive ends at 125: the packed entry lies at offset 5 and
        // takes 120 bytes.
        EXPECT_EQ(dat.GetArchiveLength(), 125u + 10);
        ASSERT_TRUE(Add(dat, "new2", packed, 6));
        const CFileDescriptorBase e1 = dat.GetFileDescriptor(dat.FindFirst("new1"));
        const CFileDescriptorBase e2 = dat.GetFileDescriptor(dat.FindFirst("new2"));
        ExpectEntry(e1, {"new1", 0, 10, 10, 125});
        EXPECT_EQ(e2.Offset, e1.Offset + e1.PackedSize);
        EXPECT_EQ(e2.Packed, 1);
        packedSize = e2.PackedSize;
        EXPECT_EQ(dat.GetArchiveLength(), 135u + packedSize);
    }
    // Four records of 17 bytes plus the name length, 9, 10, 4 and 4, between the 4-byte count and
    // the 8-byte trailer.
    EXPECT_EQ(ArchiveFile().size(), 135u + packedSize + 4 + 26 + 27 + 21 + 21 + 8);
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(Names(dat), (std::vector<std::string>{"gfx\\x.img", "new1", "new2", "readme.txt"}));
    EXPECT_EQ(ExtractNamed(dat, "readme.txt").Data, test::ToBytes("hello"));
    EXPECT_EQ(ExtractNamed(dat, "new1").Data, stored);
    EXPECT_EQ(ExtractNamed(dat, "new2").Data, packed);
    ExpectEntry(dat.GetFileDescriptor(0), {"gfx\\x.img", 1, 300, 120, 5});
}

// ---- AddFile failures ----

// A source that delivers fewer bytes than the length: while storing, while packing the
// first piece, and while packing a later piece.
TEST_F(Format2Add, ShortSourceLeavesTheArchiveAsItWas)
{
    struct Case {
        int Level;
        size_t Have;
        uint32_t Length;
    };
    // With 100 of 200 bytes the source ends within the first 64 KiB; with 70000 of 140000 that
    // much has already gone through before it runs dry. The last two cases deliver nothing at all.
    const Case cases[] = {{0, 100, 200}, {0, 70000, 140000}, {6, 100, 200}, {6, 70000, 140000}, {0, 0, 1}, {9, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.Level << ", " << c.Have << " of " << c.Length);
        WriteArchive(TwoEntryArchive());
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
            EXPECT_FALSE(Add(dat, "short.bin", test::TextBytes(c.Have, 13), c.Level, c.Length));
            EXPECT_EQ(dat.GetArchiveLength(), 125u) << "cut back to the end of the data";
            EXPECT_EQ(Names(dat), (std::vector<std::string>{"gfx\\x.img", "readme.txt"}));
            // A later add starts where the data ended.
            ASSERT_TRUE(Add(dat, "m.txt", test::ToBytes("xyz"), 0));
            // Offset 125 shows that no bytes of the failed add were left in between. Index 1
            // follows from the name order, between \"gfx\" and \"readme\".
            ExpectEntry(dat.GetFileDescriptor(1), {"m.txt", 0, 3, 3, 125});
        }
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        EXPECT_EQ(Names(dat), (std::vector<std::string>{"gfx\\x.img", "m.txt", "readme.txt"}));
        EXPECT_EQ(ExtractNamed(dat, "m.txt").Data, test::ToBytes("xyz"));
    }
}

TEST_F(Format2Add, FailedAddFollowedByFlushRestoresTheArchiveExactly)
{
    for (int level : {0, 6}) {
        WriteArchive(TwoEntryArchive());
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
            // The name already exists and the source is one byte short, 50 of 51. The old entry
            // must outlive the failed replacement.
            EXPECT_FALSE(Add(dat, "readme.txt", test::TextBytes(50, 14), level, 51)) << level;
            // The failed add has cut off the old catalog, so it has to be written again even
            // though no entry changed.
            dat.Flush();
        }
        EXPECT_EQ(ArchiveFile(), TwoEntryArchive()) << level;
    }
}

TEST_F(Format2Add, MissingTemporaryFolderFailsBeforeWriting)
{
    WriteArchive(TwoEntryArchive());
    {
        // Declared before the archive, so it is destroyed after it: the setting still holds while
        // the archive closes.
        test::ScopedEnv tmp("TMPDIR", Dir / "missing");
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        // A packed form that just outgrows memory: its entry is packed there, not in place.
        EXPECT_FALSE(Add(dat, "x", test::RandomBytes(CPackedOutput::MemoryLimit, 15), 6));
        EXPECT_EQ(dat.GetArchiveLength(), 125u);
        EXPECT_EQ(dat.GetFileCount(), 2);
    }
    EXPECT_EQ(ArchiveFile(), TwoEntryArchive());
}

// The archive's trailer holds the file size in 32 bits: an add that would make the file
// reach 4 GiB is refused before anything is written. The data area is a sparse file.
TEST_F(Format2Add, AddThatWouldReachFourGibibytesIsRefused)
{
    const uint64_t limit = uint64_t(1) << 32;
    const uint64_t dataEnd = limit - 40; // + n + catalog (4 + 17 + 1) + trailer 8 = limit - 10 + n
    {
        CFile file;
        ASSERT_TRUE(file.Open(ArchivePath(), OpenMode::ArchiveAdd));
        // Extends the file without writing the data, so nearly 4 GiB take little disk space where
        // the file system supports sparse files.
        file.SetLength(dataEnd);
        file.SeekToEnd();
        Bytes tail;
        // An empty catalog: a count of 0, then the trailer with the catalog size, 4 for the count
        // alone, and the size of the whole file, the data plus these 12 bytes.
        PutLe32(tail, 0);
        PutLe32(tail, 4);
        PutLe32(tail, static_cast<uint32_t>(dataEnd + 12));
        file.Write(tail.data(), tail.size());
    }
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        EXPECT_FALSE(Add(dat, "a", Bytes(10, 'x'), 0)) << "would be exactly 4 GiB";
        // The 12 bytes of the empty catalog and trailer are already gone from the length, although
        // the add was refused.
        EXPECT_EQ(dat.GetArchiveLength(), dataEnd);
        EXPECT_EQ(dat.GetFileCount(), 0);
        // Ten random bytes do not pack smaller, so they end up stored at 10 bytes again and meet
        // the same limit as the add before.
        EXPECT_FALSE(Add(dat, "a", test::RandomBytes(10, 16), 9)) << "stored after packing, still too large";
        EXPECT_EQ(dat.GetArchiveLength(), dataEnd);
        ASSERT_TRUE(Add(dat, "a", Bytes(9, 'y'), 0)) << "one byte below 4 GiB fits";
    }
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    // The length covers the whole file, catalog and trailer included: data end + 9 + 22 + 8 is 4
    // GiB - 1.
    EXPECT_EQ(dat.GetArchiveLength(), limit - 1);
    ASSERT_EQ(dat.GetFileCount(), 1);
    // This offset needs all 32 bits; taken as a signed number it would be -40. The extraction
    // below therefore also covers offsets above 2 GiB.
    ExpectEntry(dat.GetFileDescriptor(0), {"a", 0, 9, 9, static_cast<uint32_t>(dataEnd)});
    EXPECT_EQ(ExtractNamed(dat, "a").Data, Bytes(9, 'y'));
}

// ---- ExtractFile ----

TEST_F(Format2Extract, WithoutACurrentEntryFailsAndWritesNothing)
{
    WriteArchive(TwoEntryArchive());
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    Extracted out = Extract(dat);
    EXPECT_FALSE(out.Result);
    EXPECT_TRUE(out.Data.empty());
    // A search without a match leaves no current entry either, so the second extraction must fail
    // like the one straight after opening.
    EXPECT_EQ(dat.FindFirst("nothing"), -1);
    out = Extract(dat);
    EXPECT_FALSE(out.Result);
    EXPECT_TRUE(out.Data.empty());
}

TEST_F(Format2Extract, LeavesCatalogAndCurrentIndexAlone)
{
    WriteArchive(TwoEntryArchive());
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        // Sets both the mask and the current index that the extraction must leave untouched.
        ASSERT_EQ(dat.FindFirst("r*"), 1);
        Extracted out = Extract(dat);
        EXPECT_TRUE(out.Result);
        EXPECT_EQ(dat.GetCurrentIndex(), 1);
        EXPECT_EQ(dat.Mask, "r*");
        EXPECT_EQ(dat.Modified, 0);
        // The search goes on from index 1 with the mask \"r*\" and finds nothing more, so
        // extracting did not restart it.
        EXPECT_EQ(dat.FindFile(), -1);
    }
    EXPECT_EQ(ArchiveFile(), TwoEntryArchive());
}

// What the output file must hold: exactly the bytes given, a start of them (a stream cut
// short gives what its first part unpacks to), or anything up to the real size (corrupt data).
enum class Output { Exact, PrefixOf, AtMostRealSize };

struct ExtractCase {
    std::string Name;
    Bytes Data;   // data area
    Record Entry; // the entry extracted (the only one)
    // What ExtractFile returns. A false result does not mean empty output: bytes written before
    // the failure stay.
    bool Result;
    Output Check;
    // For PrefixOf this is the complete data the output must be a beginning of; for AtMostRealSize
    // it is not looked at and stays empty.
    Bytes Expected;
};

// GCC 12 takes the strings of this large brace-initialized table for possibly uninitialized
// (a known false positive of -Wmaybe-uninitialized at -O2 and above).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Builds the table from a few valid inputs and streams. A failing case changes either the record,
// so that sizes or offset do not match the data, or some bytes of the stream.
std::vector<ExtractCase> ExtractCases()
{
    const Bytes small = test::TextBytes(5000, 20);
    const Bytes large = test::TextBytes(400000, 21);
    const Bytes zs = ZlibStream(small);
    const Bytes zl = ZlibStream(large);
    const uint32_t ss = static_cast<uint32_t>(small.size()), ls = static_cast<uint32_t>(large.size());
    const uint32_t zss = static_cast<uint32_t>(zs.size()), zls = static_cast<uint32_t>(zl.size());
    // The count must not exceed the size of the data, as the iterators are not checked.
    auto prefix = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    auto with = [](Bytes b, size_t at, unsigned char v) {
        b[at] = v;
        return b;
    };
    // Inverts all bits, so the byte is sure to change whatever it was. On the last byte of a
    // stream this hits the zlib check value, which comes after the data: the text may be written
    // before the mismatch shows, hence a prefix check there.
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0xFF;
        return b;
    };
    Bytes zsTail = zs;
    zsTail.insert(zsTail.end(), 50, 0xEE); // bytes behind the stream, inside the entry
    // More than 64 KiB on purpose: an entry claiming 140000 bytes gets one full block of 65536
    // written, and the 4464 bytes behind it are not, because that block comes up short.
    const Bytes stored = test::RandomBytes(70000, 22);
    // Not an empty buffer: zlib writes a header, an end block and a check value even for no input.
    const Bytes empty = ZlibStream({});

    const Output X = Output::Exact, P = Output::PrefixOf, A = Output::AtMostRealSize;
    // Record fields are name, packed flag, real size, packed size and offset. The real size limits
    // the output: with 4995 recorded for a stream of 5000, 4995 bytes are written and the result
    // is false; with 5005 recorded all 5000 are written and the result is false too.
    std::vector<ExtractCase> cases = {
        {"packed entry", zs, {"e", 1, ss, zss, 0}, true, X, small},
        {"packed entry of several pieces", zl, {"e", 1, ls, zls, 0}, true, X, large},
        {"packed entry behind other data",
         [&] {
             Bytes d = stored;
             d.insert(d.end(), zl.begin(), zl.end());
             return d;
         }(),
         {"e", 1, ls, zls, 70000},
         true,
         X,
         large},
        {"packed empty input", empty, {"e", 1, 0, static_cast<uint32_t>(empty.size()), 0}, true, X, {}},
        {"bytes behind the stream are ignored", zsTail, {"e", 1, ss, zss + 50, 0}, true, X, small},
        {"stored entry", stored, {"e", 0, 70000, 70000, 0}, true, X, stored},
        {"stored entry of size 0", stored, {"e", 0, 0, 0, 500}, true, X, {}},
        {"stored entry running past the end of the file",
         stored,
         {"e", 0, 140000, 140000, 0},
         false,
         X,
         prefix(stored, 65536)},
        {"stored entry starting past the end of the file", stored, {"e", 0, 10, 10, 1000000}, false, X, {}},
        {"stored entry with packed size above real size", stored, {"e", 0, 1000, 1001, 0}, false, P, stored},
        {"stored entry with packed size below real size", stored, {"e", 0, 1001, 1000, 0}, false, P, stored},
        {"packed entry running past the end of the file", zl, {"e", 1, ls, zls + 100000, 0}, false, P, large},
        {"stream cut by one byte", zs, {"e", 1, ss, zss - 1, 0}, false, P, small},
        {"stream cut in half", zl, {"e", 1, ls, zls / 2, 0}, false, P, large},
        {"stream cut after its first piece", zl, {"e", 1, ls, 65536, 0}, false, P, large},
        {"stream of packed size 0", zs, {"e", 1, ss, 0, 0}, false, X, {}},
        {"inflates to more than the real size", zs, {"e", 1, ss - 5, zss, 0}, false, X, prefix(small, ss - 5)},
        {"large entry inflates to more than the real size",
         zl,
         {"e", 1, 100000, zls, 0},
         false,
         X,
         prefix(large, 100000)},
        {"inflates to more than a real size of 0", zs, {"e", 1, 0, zss, 0}, false, X, {}},
        {"inflates to fewer than the real size", zs, {"e", 1, ss + 5, zss, 0}, false, X, small},
        {"bad zlib header", with(zs, 0, 0x00), {"e", 1, ss, zss, 0}, false, X, {}},
        {"bad check value", flipped(zs, zs.size() - 1), {"e", 1, ss, zss, 0}, false, P, small},
        {"corrupt deflate data", flipped(flipped(zl, 1000), 1001), {"e", 1, ls, zls, 0}, false, A, {}},
    };
    return cases;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(Format2Extract, ResultsAndOutputForEveryKindOfEntry)
{
    for (const ExtractCase& c : ExtractCases()) {
        SCOPED_TRACE(c.Name);
        // Each case gets an archive of its own with a single entry, so damage in one cannot affect
        // the next.
        WriteArchive(ArchiveBytes(c.Data, {c.Entry}));
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        // The only entry, so index 0; the call also makes it current for Extract.
        ASSERT_EQ(dat.FindFirst("e"), 0);
        Extracted out = Extract(dat);
        EXPECT_EQ(out.Result, c.Result);
        // Holds for all cases, corrupt streams included, and is the whole output check for
        // AtMostRealSize.
        EXPECT_LE(out.Data.size(), c.Entry.RealSize) << "never more than the real size";
        switch (c.Check) {
        case Output::Exact:
            EXPECT_EQ(out.Data.size(), c.Expected.size());
            // Compared inside EXPECT_TRUE so that a failure does not print the contents; the size
            // check above gives the numbers.
            EXPECT_TRUE(out.Data == c.Expected);
            break;
        case Output::PrefixOf:
            // Has to be fatal: std::equal below reads as many bytes from Expected as Data holds
            // and would run past its end if Data were longer.
            ASSERT_LE(out.Data.size(), c.Expected.size());
            EXPECT_TRUE(std::equal(out.Data.begin(), out.Data.end(), c.Expected.begin()));
            break;
        case Output::AtMostRealSize:
            break;
        }
    }
}

} // namespace

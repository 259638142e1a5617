/*
 * Checks opening, adding, extracting, searching and deleting in format-1 archives, both through
 * the archive object and on the bytes it leaves in the file. Malformed or unusual archives are
 * built by hand as catalog bytes plus data, written to a scratch file and opened; the others are
 * made by adding entries. Extraction works on the archive's current entry, so the helper looks up
 * the name and sets CurrentIndex first. Destroying an archive flushes it, which is why many tests
 * put it in an inner scope and read or reopen the file only after that scope ends. The memory test
 * opens its archives in a child process under an address space limit.
 */
#include "format1/DatFile1.h"

#include "format1/Format1Support.h"
#include "platform/Exceptions.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace f1test;
using test::Hex;
using test::RandomBytes;
using test::TextBytes;

namespace {

class DatFile1Test : public ::testing::Test {
protected:
    std::string ArchivePath() const { return Dir / "test.dat"; }

    bool Add(CDatFile1& archive, const std::string& name, const Bytes& data, int level, int64_t length = -1)
    {
        return AddBytes(archive, Dir / "source.bin", name, data, level, length);
    }

    // Extracts the entry called name, or fails the test when there is none.
    bool Extract(CDatFile1& archive, const std::string& name, Bytes& out)
    {
        // A missing name gives index -1. EXPECT_NE records that failure but goes on, and the
        // extraction then runs without a current entry and fails too.
        const int index = IndexOf(archive, name);
        EXPECT_NE(index, -1) << name;
        archive.CurrentIndex = index;
        return ExtractBytes(archive, Dir / "out.bin", out);
    }

    // Opens a file holding exactly the bytes.
    void OpenBytes(QuietDatFile1& archive, const Bytes& file)
    {
        test::WriteFile(ArchivePath(), file);
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    }

    test::ScratchDir Dir;
};

// A file whose root holds one entry with the given record, the data right behind the catalog,
// then the bytes of tail.
Bytes OneEntryArchive(uint32_t attributes, uint32_t realSize, uint32_t packedSize, const Bytes& data)
{
    // The catalog is built twice because the data offset depends on the catalog's own size. The
    // numbers have a fixed width, so the zeros of the first build already give the final size: 16
    // + 2 + 16 + 22 = 56.
    const uint32_t at = uint32_t(CatalogBytes({{".", {{"e.bin", 0, 0, 0, 0}}}}).size());
    Bytes file = CatalogBytes({{".", {{"e.bin", attributes, at, realSize, packedSize}}}});
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

} // namespace

TEST_F(DatFile1Test, OpenOfAnEmptyFileGivesAnEmptyArchive)
{
    // A zero-length file counts as a valid archive without entries, not as a cut catalog. Opening
    // it must not mark it modified, or the destructor would write a catalog into it.
    test::WriteFile(ArchivePath(), {});
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    EXPECT_EQ(archive.GetFileCount(), 0);
    EXPECT_EQ(archive.FindFirst("*"), -1);
    EXPECT_EQ(archive.GetCurrentIndex(), -1);
    EXPECT_EQ(archive.Modified, 0);

    QuietDatFile1 missing;
    EXPECT_FALSE(missing.Open(Dir / "missing.dat", OpenMode::ArchiveRead));
}

TEST_F(DatFile1Test, OpenRefusesACatalogCutShortAnywhere)
{
    const Bytes whole = TwoDirectoryCatalog();
    // Starts at 1 because a file of 0 bytes opens as an empty archive. The uncut catalog is opened
    // afterwards, which shows that the cuts alone caused the refusals.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        test::WriteFile(ArchivePath(), Slice(whole, 0, cut));
        QuietDatFile1 archive;
        EXPECT_FALSE(archive.Open(ArchivePath(), OpenMode::ArchiveRead));
    }
    test::WriteFile(ArchivePath(), whole);
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"a.txt", "gfx\\x.img"}));
}

TEST_F(DatFile1Test, OpenRefusesMalformedCatalogsWithoutHugeAllocations)
{
    // Counts are only believed as far as the file holds the items they count: a reservation
    // for 0xFFFFFFFF directories or entries would exhaust memory and fail the test.
    Bytes allDirs;
    PutBe32(allDirs, 0xFFFFFFFF);
    PutBe32(allDirs, 0xFFFFFFFF);
    PutBe32(allDirs, 0);
    PutBe32(allDirs, 0);
    Bytes manyEmptyNames = allDirs;
    // Each zero byte reads as a name of length 0, so the reader gets 65536 valid names before the
    // file ends. It has to stop there, far short of the claimed count.
    manyEmptyNames.resize(manyEmptyNames.size() + 65536, 0);

    Bytes allEntries = CatalogBytes({{"d", {}}});
    // The header takes 16 bytes and the name d with its length byte 2, so the directory block
    // starts at 18. Its first two numbers, at 18 and 22, both carry the entry count.
    for (size_t at : {18u, 22u})
        for (int i = 0; i < 4; ++i)
            allEntries[at + i] = 0xFF;
    Bytes allEntriesTwoGiven = allEntries;
    for (const RawEntry& e : {RawEntry{"a", 0x20, 0, 0, 0}, RawEntry{"b", 0x20, 0, 0, 0}}) {
        AppendName(allEntriesTwoGiven, e.Name);
        for (int i = 0; i < 4; ++i)
            PutBe32(allEntriesTwoGiven, 0);
    }

    Bytes nameCut = CatalogBytes({{"gfx", {}}});
    nameCut.resize(18); // the name's length byte and one of its three bytes
    Bytes longNameCut = CatalogBytes({});
    // Byte 3 is the lowest byte of the big-endian directory count. It makes the empty header
    // announce one directory, whose length byte then asks for 255 characters.
    longNameCut[3] = 1;
    longNameCut.insert(longNameCut.end(), {0xFF, 'a', 'b', 'c'});
    const Bytes one = CatalogBytes({{"d", {{"abc.bin", 0x20, 100, 5, 0}}}});
    // Header, name d and directory block end at 34, where the entry starts. Cutting at entryAt + 4
    // leaves the length byte and 3 of the 7 characters of abc.bin; cutting just the last byte of
    // the whole leaves the fourth number with 3 bytes.
    const size_t entryAt = 16 + 2 + 16;

    const struct {
        const char* What;
        Bytes File;
    } cases[] = {
        {"directory count 0xFFFFFFFF and nothing behind", allDirs},
        {"directory count 0xFFFFFFFF and 65536 empty names", manyEmptyNames},
        {"entry count 0xFFFFFFFF and no entries", allEntries},
        {"entry count 0xFFFFFFFF and two entries", allEntriesTwoGiven},
        {"directory name cut short", nameCut},
        {"directory name of 255 bytes with 3 present", longNameCut},
        {"entry name cut short", Slice(one, 0, entryAt + 4)},
        {"entry numbers cut short", Slice(one, 0, one.size() - 1)},
        {"directory block missing", Slice(one, 0, 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        test::WriteFile(ArchivePath(), c.File);
        QuietDatFile1 archive;
        EXPECT_FALSE(archive.Open(ArchivePath(), OpenMode::ArchiveRead));
    }
}

TEST_F(DatFile1Test, AddFileStoresOrPacksWhateverSavesRoomAndExtractsTheSameBytes)
{
    // Level 0 stores even data that would pack well. At the higher levels the packed form is kept
    // only if it comes out smaller, which one byte and random data do not allow.
    const struct {
        const char* What;
        Bytes Data;
        int Level;
        bool Packed;
    } cases[] = {
        {"one byte at level 9", Bytes{0x41}, 9, false},
        {"1000 equal bytes at level 9", Bytes(1000, 'x'), 9, true},
        {"1000 equal bytes at level 0", Bytes(1000, 'x'), 0, false},
        {"random bytes at level 5", RandomBytes(20000, 3), 5, false},
        {"text over several blocks at level 1", TextBytes(50000, 4), 1, true},
        {"random bytes over several pieces at level 0", RandomBytes(140000, 5), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CFile::Remove(ArchivePath());
        {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
            ASSERT_TRUE(Add(archive, "dir\\entry.bin", c.Data, c.Level));
            EXPECT_EQ(archive.Modified, 1);
            const CFileDescriptorBase e = archive.GetFileDescriptor(0);
            EXPECT_EQ(e.Name, "dir\\entry.bin");
            EXPECT_EQ(e.Packed, c.Packed ? 1 : 0);
            EXPECT_EQ(e.RealSize, c.Data.size());
            if (c.Packed) {
                EXPECT_LT(e.PackedSize, c.Data.size());
            } else {
                // In memory a stored entry carries its full size as PackedSize, although its
                // record in the file has 0 there, as in the hand-built entries of the extraction
                // test.
                EXPECT_EQ(e.PackedSize, c.Data.size());
            }
            // No catalog stands in the file before the first flush, so the data starts at 0 and is
            // all the file holds. The extraction below must work in this state too.
            EXPECT_EQ(e.Offset, 0u);
            EXPECT_EQ(archive.GetArchiveLength(), e.PackedSize);
            Bytes out;
            EXPECT_TRUE(Extract(archive, "dir\\entry.bin", out));
            EXPECT_EQ(out, c.Data);
        }
        // The destructor's flush made it a whole archive.
        QuietDatFile1 reopened;
        ASSERT_TRUE(reopened.Open(ArchivePath(), OpenMode::ArchiveRead));
        Bytes out;
        EXPECT_TRUE(Extract(reopened, "dir\\entry.bin", out));
        EXPECT_EQ(out, c.Data);
    }
}

// The encoder's leftovers run from entry to entry: an entry packed ahead from the start state
// (as a worker packs it) must leave the archive the bytes of the same entries packed in turn,
// also when it is empty and a short entry follows it.
TEST_F(DatFile1Test, EntriesPackedAheadGiveTheBytesOfEntriesPackedInTurn)
{
    const Bytes a1 = {'a', 'b', 'a', 'b', 'b', 'b', 'b', 'a', 'a', 'b', 'a', 'b', 'b', 'a',
                      'a', 'a', 'b', 'a', 'b', 'b', 'a', 'b', 'a', 'a', 'a', 'b', 'a'};
    const Bytes a3 = {'b', 'b', 'b', 'b', 'b', 'a', 'b', 'a', 'b', 'a', 'a', 'b', 'b', 'b'};
    // Empty entries stand after packed ones, side by side, and before short ones, where encoder
    // state carried on wrongly would change the bytes of the next entry.
    const std::vector<Bytes> entries = {a1, {}, a3, TextBytes(100, 1), {}, {}, a3, TextBytes(40000, 2), {}, a1};
    Bytes files[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        const std::string path = Dir / ("ahead" + std::to_string(ahead) + ".dat");
        {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(path, OpenMode::ArchiveAdd));
            for (size_t i = 0; i < entries.size(); ++i) {
                const Bytes& data = entries[i];
                const uint32_t length = uint32_t(data.size());
                const std::string name = "d\\e" + std::to_string(i);
                // Asked before packing ahead: where the result depends on the encoder's state,
                // packing from the start state could give other bytes, so such an entry is packed
                // in turn in both runs.
                if (ahead == 0 || archive.PackDependsOnState(length, 9)) {
                    ASSERT_TRUE(Add(archive, name, data, 9)) << name;
                    continue;
                }
                CArchive packInput(data.data(), data.size());
                CPackedOutput packed; // its EndState starts empty: the state a command starts with
                ASSERT_TRUE(archive.PackEntry(packInput, length, 9, packed, packed.EndState)) << name;
                CArchive input(data.data(), data.size());
                ASSERT_TRUE(archive.AddFile(input, length, name, 9, &packed)) << name;
            }
        }
        files[ahead] = test::ReadFile(path);
    }
    EXPECT_GT(files[0].size(), 200u);
    // Has to stop the test on a difference: std::mismatch with three iterators reads as far into
    // the second file as the first is long.
    ASSERT_EQ(files[1].size(), files[0].size());
    const auto differ = std::mismatch(files[0].begin(), files[0].end(), files[1].begin());
    EXPECT_TRUE(differ.first == files[0].end()) << "the files differ at byte " << (differ.first - files[0].begin());
}

TEST_F(DatFile1Test, AddFileWithShortInputFailsAndLeavesTheFile)
{
    {
        QuietDatFile1 archive;
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(archive, "keep.bin", TextBytes(2000, 1), 9));
    }
    const Bytes before = test::ReadFile(ArchivePath());
    for (int level : {0, 1, 9}) {
        for (size_t given : {0u, 50u, 99u, 70000u}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(given) + " bytes given");
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
            // Claims more than is given: 100 for 0, 50 and 99 bytes, 70001 for 70000. In the last
            // case the input runs out only at the final byte, after a lot of data has gone
            // through, and the archive must still end up at its old length.
            const uint32_t claimed = given < 100 ? 100 : 70001;
            EXPECT_FALSE(Add(archive, "short.bin", TextBytes(given, 2), level, claimed));
            EXPECT_EQ(archive.GetFileCount(), 1);
            EXPECT_EQ(archive.Modified, 0);
            EXPECT_EQ(archive.GetArchiveLength(), before.size());
        }
        EXPECT_EQ(test::ReadFile(ArchivePath()), before);
    }
}

TEST_F(DatFile1Test, AddingTheSamePathInOtherCaseReplacesTheEntry)
{
    {
        QuietDatFile1 archive;
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(archive, "a.txt", TextBytes(50, 1), 0));
        ASSERT_TRUE(Add(archive, "gfx\\x.img", TextBytes(100, 2), 0));
        ASSERT_TRUE(Add(archive, "GFX\\X.IMG", TextBytes(120, 3), 0));
        EXPECT_EQ(archive.GetFileCount(), 2);
        EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"a.txt", "GFX\\X.IMG"}));
        const CFileDescriptorBase e = archive.GetFileDescriptor(1);
        EXPECT_EQ(e.Offset, 150u); // behind the replaced entry's bytes, which stay
        EXPECT_EQ(e.RealSize, 120u);
    }
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    // The directory is stored once, under its first spelling gfx, and the file part under the
    // latest, X.IMG. Until the reload the entry still showed the path as it was given.
    EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"a.txt", "gfx\\X.IMG"}));
    ASSERT_EQ(archive.Catalog.GetDirectoryCount(), 2);
    EXPECT_EQ(archive.Catalog.GetDirectoryName(1), "gfx");
    Bytes out;
    EXPECT_TRUE(Extract(archive, "gfx\\X.IMG", out));
    EXPECT_EQ(out, TextBytes(120, 3));
}

TEST_F(DatFile1Test, AddFileRefusesNamesTheCatalogCannotHold)
{
    // A name is stored behind one length byte, so 255 is the longest that fits, for the directory
    // and the file part separately. The nested case has 120 + 1 + 135 = 256 bytes: the separator
    // between its directories counts.
    const std::string n255(255, 'n');
    const std::string n256(256, 'n');
    const struct {
        const char* What;
        std::string Name;
        bool Accepted;
        std::string Reloaded = ""; // the name after a reload, when not Name
    } cases[] = {
        {"file part of 255 bytes", n255, true},
        {"directory and file parts of 255 bytes", n255 + "\\" + n255, true},
        {"file part of 256 bytes", n256, false},
        {"file part of 256 bytes below a directory", "dir\\" + n256, false},
        {"directory part of 256 bytes", n256 + "\\file", false},
        {"nested directory part of 256 bytes", std::string(120, 'a') + "\\" + std::string(135, 'b') + "\\f", false},
        // A root entry is stored under its file-name part, without the leading "\".
        {"leading separator and 255 bytes", "\\" + n255, true, n255},
        {"leading separator and 256 bytes", "\\" + n256, false},
        // A drive designator is not part of the directory.
        {"drive and directory part of 255 bytes", "c:" + n255 + "\\f", true, n255 + "\\f"},
        {"drive and directory part of 256 bytes", "c:" + n256 + "\\f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CFile::Remove(ArchivePath());
        {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
            ASSERT_TRUE(Add(archive, "other.bin", TextBytes(10, 1), 0));
            // Brings Modified to 0 and the file to a settled length, so that both can show whether
            // a refused Add changed anything.
            Quietly([&] { archive.Flush(); });
            const uint64_t length = archive.GetArchiveLength();
            EXPECT_EQ(Add(archive, c.Name, TextBytes(40, 2), 0), c.Accepted);
            EXPECT_EQ(archive.GetFileCount(), c.Accepted ? 2 : 1);
            EXPECT_EQ(archive.Modified, c.Accepted ? 1 : 0);
            if (!c.Accepted) {
                EXPECT_EQ(archive.GetArchiveLength(), length);
            }
        }
        QuietDatFile1 reopened;
        ASSERT_TRUE(reopened.Open(ArchivePath(), OpenMode::ArchiveRead));
        if (c.Accepted) {
            Bytes out;
            EXPECT_TRUE(Extract(reopened, c.Reloaded.empty() ? c.Name : c.Reloaded, out));
            EXPECT_EQ(out, TextBytes(40, 2));
        } else {
            EXPECT_EQ(EntryNames(reopened), (std::vector<std::string>{"other.bin"}));
        }
    }
}

TEST_F(DatFile1Test, FindFileWalksTheMatchesAndStartsOverAfterTheLast)
{
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    EXPECT_EQ(archive.FindFirst("*"), -1);
    for (const char* name : {"a.txt", "gfx\\a.img", "gfx\\b.txt", "snd\\c.IMG"})
        ASSERT_TRUE(Add(archive, name, TextBytes(5, 1), 0));
    ASSERT_EQ(EntryNames(archive), (std::vector<std::string>{"a.txt", "gfx\\a.img", "gfx\\b.txt", "snd\\c.IMG"}));

    // The mask matches without regard to case, so snd\c.IMG is found too, and a mask without a
    // directory reaches entries in subdirectories.
    EXPECT_EQ(archive.FindFirst("*.img"), 1);
    EXPECT_EQ(archive.GetCurrentIndex(), 1);
    EXPECT_EQ(archive.FindFile(), 3);
    EXPECT_EQ(archive.FindFile(), -1);
    EXPECT_EQ(archive.GetCurrentIndex(), -1);
    EXPECT_EQ(archive.FindFile(), 1); // from the first entry again

    EXPECT_EQ(archive.FindFirst("GFX\\*"), 1);
    EXPECT_EQ(archive.FindFile(), 2);
    EXPECT_EQ(archive.FindFile(), -1);
    EXPECT_EQ(archive.FindFirst("none"), -1);
    EXPECT_EQ(archive.FindFirst("*"), 0);
}

TEST_F(DatFile1Test, DeleteFileRemovesTheCurrentEntryAndEmptiedDirectories)
{
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    for (const char* name : {"a.txt", "gfx\\a.img", "gfx\\b.txt", "snd\\c.img", "snd\\d.img", "z.img"})
        ASSERT_TRUE(Add(archive, name, TextBytes(5, 1), 0));
    Quietly([&] { archive.Flush(); });

    EXPECT_FALSE(archive.DeleteFile()); // no current entry
    EXPECT_EQ(archive.GetFileCount(), 6);
    EXPECT_EQ(archive.Modified, 0);

    // The delete command's loop: every match goes, the others stay.
    for (int i = archive.FindFirst("*.IMG"); i != -1; i = archive.FindFile()) {
        // Deleting shifts the entries behind down by one index and clears the current index. The
        // neighbours snd\c.img and snd\d.img show that FindFile still skips no match.
        ASSERT_TRUE(archive.DeleteFile());
        EXPECT_EQ(archive.GetCurrentIndex(), -1);
    }
    EXPECT_EQ(archive.Modified, 1);
    EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"a.txt", "gfx\\b.txt"}));
    // snd went with its last entry, while gfx still holds b.txt. The root is listed as well, with
    // an empty name, so the stored count below is 2.
    EXPECT_EQ(DirNames(archive.Catalog), (std::vector<std::string>{"", "gfx"}));
    Quietly([&] { archive.Close(); });

    // The stored catalog has lost the snd directory.
    const Bytes file = test::ReadFile(ArchivePath());
    EXPECT_EQ(GetBe32(file, 0), 2u);
    CFileList1 stored;
    LoadCatalog(stored, file);
    EXPECT_EQ(DirNames(stored), (std::vector<std::string>{"", "gfx"}));
}

TEST_F(DatFile1Test, ExtractFileNeedsACurrentEntry)
{
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(archive, "a.txt", TextBytes(5, 1), 0));
    Bytes out;
    // Adding does not select the new entry, so there is no current index here and extraction must
    // fail without producing bytes.
    EXPECT_FALSE(ExtractBytes(archive, Dir / "out.bin", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(DatFile1Test, ExtractFileChecksTheDataAgainstTheFileAndTheRealSize)
{
    const Bytes abc = test::ToBytes("ABC");
    const Bytes spaces18 = test::Hex("00 03 00 dc ff"); // one LZSS block: 18 spaces
    Bytes abcSpaces = abc;
    abcSpaces.insert(abcSpaces.end(), 18, ' ');
    // A block starts with a two-byte header: in 80 03 41 42 43 it announces a stored payload of 3
    // bytes, ABC. PackedSize bounds what may be read and RealSize fixes what must come out, so the
    // block of 18 spaces fails with a real size of 17 and of 19.
    const struct {
        const char* What;
        uint32_t Attributes, RealSize, PackedSize;
        Bytes Data;
        bool Ok;
        Bytes Expected;
    } cases[] = {
        {"stored, whole", 0x20, 3, 0, abc, true, abc},
        {"stored, empty", 0x20, 0, 0, {}, true, {}},
        {"stored, one byte past the end", 0x20, 4, 0, abc, false, {}},
        {"stored, far past the end", 0x20, 200000, 0, abc, false, {}},
        {"stored block, whole", 0x40, 3, 5, test::Hex("80 03 41 42 43"), true, abc},
        {"LZSS block, whole", 0x40, 18, 5, spaces18, true, Bytes(18, ' ')},
        {"two blocks, whole", 0x40, 21, 10, test::Hex("80 03 41 42 43 00 03 00 dc ff"), true, abcSpaces},
        {"stored block, real size one short", 0x40, 2, 5, test::Hex("80 03 41 42 43"), false, {}},
        {"stored block, real size one over", 0x40, 4, 5, test::Hex("80 03 41 42 43"), false, {}},
        {"LZSS block, real size one short", 0x40, 17, 5, spaces18, false, {}},
        {"LZSS block, real size one over", 0x40, 19, 5, spaces18, false, {}},
        {"block runs past the packed size", 0x40, 3, 4, test::Hex("80 03 41 42 43"), false, {}},
        {"packed size ends inside a header", 0x40, 3, 6, test::Hex("80 03 41 42 43 00"), false, {}},
        {"payload runs past the file", 0x40, 3, 5, test::Hex("80 03 41 42"), false, {}},
        {"packed size runs past the file", 0x40, 3, 40, test::Hex("80 03 41 42 43"), false, {}},
        {"header cut by the end of the file", 0x40, 3, 5, test::Hex("80"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QuietDatFile1 archive;
        OpenBytes(archive, OneEntryArchive(c.Attributes, c.RealSize, c.PackedSize, c.Data));
        Bytes out;
        EXPECT_EQ(Extract(archive, "e.bin", out), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(out, c.Expected);
        }
        // Holds for the failing cases as well: where a block gives more than RealSize, the excess
        // must not reach the output file.
        EXPECT_LE(out.size(), c.RealSize); // never more than the entry's size
        EXPECT_EQ(archive.Modified, 0);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That query stands
// in an inner #if because a preprocessor without __has_feature could not parse it as part of the
// #elif condition.
#define VDAT_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDAT_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// Opens the file in a child process whose address space may grow by at most limitBytes; the
// child's exit status: 0 when Open gave expectOpen (and, when it opened, expectCount entries),
// 1 when it gave another result, 2 when it ran out of memory or raised anything else.
int OpenWithinMemory(const std::string& path, uint64_t limitBytes, bool expectOpen, int expectCount)
{
    // The limit applies to a whole process, so it is set in a child and the test program keeps its
    // own memory.
    return test::RunInChild(test::ChildOutput::Kept, [&] {
        long pages = 0;
        // The first number in statm is the process's total size in pages. If it cannot be read,
        // pages stays 0 and the limit merely becomes stricter.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        // RLIMIT_AS counts all mapped address space, so what the child already has is added: with
        // limitBytes at 384 MiB it may map 384 MiB more.
        const rlimit limit{rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + limitBytes, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        int status = 2;
        try {
            QuietDatFile1 archive;
            const bool opened = archive.Open(path, OpenMode::ArchiveRead);
            status = opened == expectOpen && (!opened || archive.GetFileCount() == expectCount) ? 0 : 1;
        } catch (...) {
        }
        return status;
    });
}

TEST_F(DatFile1Test, OpenKeepsTheCatalogsMemoryWithinASmallMultipleOfItsBytes)
{
#ifdef VDAT_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves address space that no limit leaves room for";
#endif
    // Two files of 64 MiB: a header that claims 0xFFFFFFFF directories followed by zeros (empty
    // names), and a valid catalog of empty-named entries below a directory of a 255-byte name.
    // Each must open (or be refused) within 6 times its size.
    const uint64_t size = 64 << 20;
    Bytes claims(size, 0);
    for (size_t i = 0; i < 8; ++i)
        claims[i] = 0xFF;
    test::WriteFile(Dir / "claims.dat", claims);
    claims = Bytes();

    // The header takes 16 bytes, the directory name 256 with its length byte and the directory
    // block 16. The rest is divided into entries of 17 bytes, an empty name's length byte and four
    // numbers. That gives 3947563 entries and a file 5 bytes short of 64 MiB.
    const int count = int((size - 16 - 256 - 16) / 17);
    Bytes empties = CatalogBytes({{std::string(255, 'd'), {}}});
    // The entry count stands twice in the directory block, at 272 and 276. Both are patched,
    // highest byte first, because the catalog was built without entries.
    for (size_t at : {16u + 256u, 16u + 256u + 4u}) {
        empties[at] = uint8_t(count >> 24);
        empties[at + 1] = uint8_t(count >> 16);
        empties[at + 2] = uint8_t(count >> 8);
        empties[at + 3] = uint8_t(count);
    }
    const Bytes record = Hex("00 00 00 00 20 00 00 00 00 00 00 00 00 00 00 00 00");
    empties.reserve(size);
    for (int i = 0; i < count; ++i)
        empties.insert(empties.end(), record.begin(), record.end());
    test::WriteFile(Dir / "empties.dat", empties);
    empties = Bytes();

    EXPECT_EQ(OpenWithinMemory(Dir / "claims.dat", 6 * size, false, 0), 0);
    // A copy of the 255-byte directory name for each entry would take about 1 GB, far over the 384
    // MiB allowed, so this fails if loading gives entries full paths of their own.
    EXPECT_EQ(OpenWithinMemory(Dir / "empties.dat", 6 * size, true, count), 0);
}

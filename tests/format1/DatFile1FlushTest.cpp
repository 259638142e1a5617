// Flush (with FreeCatalogSpace) and Shrink of format-1 archives, checked on the file's bytes.
#include "format1/DatFile1.h"

#include "format1/Format1Support.h"
#include "platform/Exceptions.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace f1test;
using test::RandomBytes;
using test::TextBytes;

namespace {

// What the shrink callback saw: indexes and the names they stood for at that moment.
std::vector<int> g_calls;
// Filled only while g_shrinking is set, so it can stay empty although g_calls grows.
std::vector<std::string> g_callNames;
// Not owned. It points at an archive local to a test, so it has to go back to null before that
// archive is destroyed; RecordCall would otherwise read a dead object.
CDatFileBase* g_shrinking = nullptr;

// The callback receives nothing but an index, so what it finds goes to globals. The name is looked
// up during the call, from the live catalog, so a wrong or shifted index shows up as a wrong name.
void RecordCall(int index)
{
    g_calls.push_back(index);
    if (g_shrinking)
        g_callNames.push_back(g_shrinking->GetFileDescriptor(index).Name);
}

// Shrink ends with a flush, which reports its progress.
bool ShrinkQuietly(CDatFile1& archive, ShrinkProgress progress)
{
    bool ok = false;
    Quietly([&] { ok = archive.Shrink(progress); });
    return ok;
}

class DatFile1FlushTest : public ::testing::Test {
protected:
    // The globals outlive the fixture object, which googletest builds anew for each test. A failed
    // ASSERT can leave a test before it resets g_shrinking, and the pointer would then dangle in
    // the next one.
    void SetUp() override
    {
        g_calls.clear();
        g_callNames.clear();
        g_shrinking = nullptr;
    }

    std::string ArchivePath() const { return Dir / "test.dat"; }

    // Level 0 keeps the data unpacked, so an entry takes exactly data.size() bytes and the tests
    // can work out offsets and file lengths by hand.
    bool Add(CDatFile1& archive, const std::string& name, const Bytes& data, int level = 0)
    {
        return AddBytes(archive, Dir / "source.bin", name, data, level);
    }

    Bytes ExtractEntry(CDatFile1& archive, const std::string& name)
    {
        const int index = IndexOf(archive, name);
        EXPECT_NE(index, -1) << name;
        archive.CurrentIndex = index;
        Bytes out;
        EXPECT_TRUE(ExtractBytes(archive, Dir / "out.bin", out)) << name;
        return out;
    }

    // Builds an archive of the entries, added in this order at level 0, and flushes it.
    void Build(const std::vector<std::pair<std::string, Bytes>>& entries)
    {
        CFile::Remove(ArchivePath());
        QuietDatFile1 archive;
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
        // Data is appended in this order, whatever place the names take in the catalog. After the
        // flush the first entry starts right behind the catalog and each next one where the one
        // before it ends.
        for (const auto& e : entries)
            ASSERT_TRUE(Add(archive, e.first, e.second));
        Quietly([&] { archive.Close(); });
    }

    void Delete(CDatFile1& archive, const std::string& mask)
    {
        for (int i = archive.FindFirst(mask); i != -1; i = archive.FindFile())
            ASSERT_TRUE(archive.DeleteFile());
    }

    // The catalog at the start of the file, and the data of every entry where it says.
    void ExpectWholeArchive(const std::vector<std::pair<std::string, Bytes>>& entries)
    {
        const Bytes file = test::ReadFile(ArchivePath());
        CFileList1 catalog;
        ASSERT_NO_THROW(LoadCatalog(catalog, file));
        ASSERT_EQ(catalog.GetCount(), int(entries.size()));
        for (const auto& e : entries) {
            SCOPED_TRACE(e.first);
            int index = -1;
            for (int i = 0; i < catalog.GetCount(); ++i)
                if (catalog.GetAt(i).Name == e.first)
                    index = i;
            ASSERT_NE(index, -1);
            const CFileDescriptorBase d = catalog.GetAt(index);
            // An offset above the catalog's end is fine, since a smaller catalog leaves a gap; one
            // below it would mean that the catalog has overwritten data.
            EXPECT_GE(d.Offset, catalog.GetCatalogSize());
            // Compares raw bytes, so this works only for entries stored unpacked. Their record in
            // the file has packed size 0, yet the loaded descriptor has to carry the full size in
            // PackedSize, or the slice would be empty.
            EXPECT_EQ(Slice(file, d.Offset, d.PackedSize), e.second);
        }
    }

    test::ScratchDir Dir;
};

} // namespace

TEST_F(DatFile1FlushTest, NewArchiveMovesItsDataBehindTheCatalog)
{
    const Bytes data = RandomBytes(100, 1);
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(archive, "a.bin", data));
    // The file has no catalog yet, and adding does not reserve room for one: the first data lands
    // at 0 and has to move at the flush.
    EXPECT_EQ(archive.GetFileDescriptor(0).Offset, 0u);

    // The archive reports; it prints nothing itself.
    std::string reported;
    EXPECT_EQ(CaptureStdout([&] { reported = ReportedRoom(archive, [&] { archive.Flush(); }); }), "");
    EXPECT_EQ(reported, "Freeing space for catalog...\nMoved: 100 of 100 byte(s)\r\nSpace are freed.\n");
    EXPECT_EQ(archive.Modified, 0);
    EXPECT_EQ(archive.GetFileDescriptor(0).Offset, 56u);

    // The catalog takes 16 bytes of header, 2 for the name "." with its length byte, 16 for the
    // directory block and 22 for the entry (length byte, 5 characters, four 4-byte numbers): 56
    // together, which is also the new offset.
    Bytes expected = CatalogBytes({{".", {{"a.bin", 0x20, 56, 100, 0}}}});
    ASSERT_EQ(expected.size(), 56u);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(test::ReadFile(ArchivePath()), expected);
}

TEST_F(DatFile1FlushTest, DataAreaIsMovedInPiecesFromTheEnd)
{
    // 70000 bytes make one piece of 65536 and a rest of 4464. The data moves up by only 58 bytes,
    // so source and target overlap: copying from the end first keeps bytes from being overwritten
    // before they are read.
    const Bytes data = RandomBytes(70000, 2);
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(archive, "big.bin", data));
    EXPECT_EQ(ReportedRoom(archive, [&] { archive.Flush(); }), "Freeing space for catalog...\n"
                                                               "Moved: 65536 of 70000 byte(s)\r"
                                                               "Moved: 70000 of 70000 byte(s)\r"
                                                               "\nSpace are freed.\n");
    EXPECT_EQ(archive.GetArchiveLength(), 58u + 70000u);
    ExpectWholeArchive({{"big.bin", data}});
}

TEST_F(DatFile1FlushTest, GrowingCatalogMovesTheWholeDataAreaWithItsGaps)
{
    const Bytes x = TextBytes(100, 1), gap = RandomBytes(30, 2), y = RandomBytes(200, 3), z = TextBytes(50, 4);
    Build({{"x.bin", x}, {"g.bin", gap}, {"y.bin", y}});
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    // 34 bytes for the header and the root, then three entries of 22. x.bin lies at 100, g.bin at
    // 200 and y.bin from 230 to 430.
    ASSERT_EQ(archive.Catalog.GetCatalogSize(), 100u);
    Delete(archive, "g.bin");
    ASSERT_TRUE(Add(archive, "new\\z.bin", z));
    // The 22 bytes of g.bin's record go and z.bin brings as many; its directory adds 4 for the
    // name and 16 for the block. So 120 bytes are needed where 100 are free. z.bin's data was
    // appended at 430.
    ASSERT_EQ(archive.Catalog.GetCatalogSize(), 120u);

    // Everything from the lowest entry (at 100) to the end (480) moves up by 20.
    EXPECT_EQ(ReportedRoom(archive, [&] { archive.Flush(); }),
              "Freeing space for catalog...\nMoved: 380 of 380 byte(s)\r\nSpace are freed.\n");
    EXPECT_EQ(archive.GetFileDescriptor(IndexOf(archive, "x.bin")).Offset, 120u);
    EXPECT_EQ(archive.GetFileDescriptor(IndexOf(archive, "y.bin")).Offset, 250u);
    EXPECT_EQ(archive.GetFileDescriptor(IndexOf(archive, "new\\z.bin")).Offset, 450u);
    EXPECT_EQ(archive.GetArchiveLength(), 500u);
    ExpectWholeArchive({{"x.bin", x}, {"y.bin", y}, {"new\\z.bin", z}});
    EXPECT_EQ(Slice(test::ReadFile(ArchivePath()), 220, 30), gap); // the free space moved along
}

TEST_F(DatFile1FlushTest, ShrunkCatalogIsWrittenInPlaceLeavingAGap)
{
    const Bytes x = TextBytes(100, 1), y = RandomBytes(200, 2);
    Build({{"x.bin", x}, {"y.bin", y}, {"dir\\a rather long name.bin", TextBytes(50, 3)}});
    const Bytes before = test::ReadFile(ArchivePath());
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    // The long name makes this 137 bytes: 54 for the header and two directories, 22 each for x.bin
    // and y.bin, 39 for the third entry. Without that entry and its directory 78 remain.
    const uint32_t oldCatalog = uint32_t(archive.Catalog.GetCatalogSize());
    Delete(archive, "dir\\*");
    const uint32_t newCatalog = uint32_t(archive.Catalog.GetCatalogSize());
    ASSERT_LT(newCatalog, oldCatalog);

    // x.bin starts at 137 and the new catalog ends at 78, so there is room already: the closing
    // message comes, but no starting line and no progress.
    EXPECT_EQ(ReportedRoom(archive, [&] { archive.Flush(); }), "\nSpace are freed.\n");
    EXPECT_EQ(archive.GetFileDescriptor(0).Offset, oldCatalog);
    const Bytes after = test::ReadFile(ArchivePath());
    ASSERT_EQ(after.size(), before.size());
    ExpectWholeArchive({{"x.bin", x}, {"y.bin", y}});
    // Between the new catalog's end and the data the old bytes stay; the data has not moved.
    EXPECT_EQ(Slice(after, newCatalog, before.size() - newCatalog),
              Slice(before, newCatalog, before.size() - newCatalog));
}

TEST_F(DatFile1FlushTest, CatalogWithoutEntriesIsWrittenSilently)
{
    Build({{"x.bin", TextBytes(100, 1)}, {"d\\y.bin", TextBytes(10, 2)}});
    const Bytes before = test::ReadFile(ArchivePath());
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    Delete(archive, "*");
    EXPECT_EQ(ReportedRoom(archive, [&] { archive.Flush(); }), "");
    EXPECT_EQ(archive.Modified, 0);
    const Bytes after = test::ReadFile(ArchivePath());
    ASSERT_EQ(after.size(), before.size());
    // A catalog without entries has no directories either, which leaves a bare 16-byte header of
    // zeros. The old names and data behind it stay in the file.
    EXPECT_EQ(Slice(after, 0, 16), Bytes(16, 0));
    EXPECT_EQ(Slice(after, 16, after.size() - 16), Slice(before, 16, before.size() - 16));
}

TEST_F(DatFile1FlushTest, UnmodifiedArchiveIsNeitherWrittenNorReported)
{
    // Storing would write the second directory count as 1: the patched value shows that
    // nothing was written.
    Build({{"x.bin", TextBytes(100, 1)}});
    Bytes file = test::ReadFile(ArchivePath());
    // Byte 7 is the lowest byte of that count, a big-endian number at bytes 4 to 7. Open accepts
    // the altered value, so extraction still works.
    file[7] = 0x77;
    test::WriteFile(ArchivePath(), file);
    {
        QuietDatFile1 archive;
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
        EXPECT_EQ(ExtractEntry(archive, "x.bin"), TextBytes(100, 1));
        EXPECT_EQ(ReportedRoom(archive, [&] { archive.Flush(); }), "");
        EXPECT_EQ(ReportedRoom(archive, [&] { archive.Close(); }), "");
    }
    EXPECT_EQ(test::ReadFile(ArchivePath()), file);

    CFile::Remove(ArchivePath());
    QuietDatFile1 fresh;
    ASSERT_TRUE(fresh.Open(ArchivePath(), OpenMode::ArchiveAdd));
    EXPECT_EQ(ReportedRoom(fresh, [&] { fresh.Flush(); }), "");
    EXPECT_EQ(fresh.GetArchiveLength(), 0u);
}

TEST_F(DatFile1FlushTest, FreeCatalogSpaceOnAFileShorterThanItsEntriesStops)
{
    Build({{"x.bin", TextBytes(100, 1)}});
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(Add(archive, "y.bin", TextBytes(10, 2))); // the catalog now needs room
    archive.File.SetLength(40);                           // cut behind the lowest entry's start (56)
    // Two entries need 78 bytes of catalog while the lowest data starts at 56, but the file ends
    // at 40, so there is no data area to read. The call has to throw before it changes an offset:
    // a shifted offset without moved data would lose the entry.
    EXPECT_THROW(Quietly([&] { archive.FreeCatalogSpace(); }), CFileException);
    EXPECT_EQ(archive.GetArchiveLength(), 40u);
    EXPECT_EQ(archive.GetFileDescriptor(0).Offset, 56u);
    EXPECT_THROW(Quietly([&] { archive.Flush(); }), CFileException);
}

TEST_F(DatFile1FlushTest, ShrinkWithoutGapsMovesNothing)
{
    Build({{"c.bin", TextBytes(100, 1)}, {"b.bin", TextBytes(200, 2)}, {"d\\a.bin", RandomBytes(300, 3)}});
    const Bytes before = test::ReadFile(ArchivePath());
    {
        QuietDatFile1 archive;
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        EXPECT_TRUE(ShrinkQuietly(archive, RecordCall));
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(archive.Modified, 0);
        EXPECT_EQ(archive.GetArchiveLength(), before.size());
    }
    EXPECT_EQ(test::ReadFile(ArchivePath()), before);
}

TEST_F(DatFile1FlushTest, ShrinkWithoutEntriesCutsTheFileToTheCatalog)
{
    for (bool flushedBefore : {false, true}) {
        SCOPED_TRACE(flushedBefore ? "empty catalog already written" : "entries deleted in this session");
        Build({{"x.bin", TextBytes(100, 1)}, {"d\\y.bin", TextBytes(10, 2)}});
        if (flushedBefore) {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            // In this pass the destructor flushes the empty catalog but leaves the file at its old
            // length. The second session then finds nothing to delete, and Shrink must still cut
            // the file to 16 bytes.
            Delete(archive, "*");
        }
        {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            Delete(archive, "*");
            EXPECT_TRUE(ShrinkQuietly(archive, RecordCall));
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(archive.GetArchiveLength(), 16u);
        }
        EXPECT_EQ(test::ReadFile(ArchivePath()), Bytes(16, 0));
    }
}

TEST_F(DatFile1FlushTest, ShrinkClosesTheGapInOffsetOrder)
{
    const Bytes a = RandomBytes(300, 1), b = TextBytes(200, 2);
    Bytes withCallback;
    for (ShrinkProgress progress : {ShrinkProgress(RecordCall), ShrinkProgress(nullptr)}) {
        SCOPED_TRACE(progress ? "with a callback" : "without a callback");
        g_calls.clear();
        g_callNames.clear();
        // Added in this order, so that the offsets run against the catalog order.
        Build({{"c.bin", TextBytes(100, 3)}, {"b.bin", b}, {"a.bin", a}});
        {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            Delete(archive, "c.bin");
            // Set only around Shrink, so that names are read from this archive while it is being
            // shrunk, and cleared before the inner scope destroys it.
            g_shrinking = &archive;
            EXPECT_TRUE(ShrinkQuietly(archive, progress));
            g_shrinking = nullptr;
            EXPECT_EQ(archive.Modified, 0); // flushed at the end
            // Three entries made a catalog of 100 bytes, with c.bin at 100, b.bin at 200 and a.bin
            // at 400. With c.bin gone the catalog takes 78, so b.bin comes to 78, a.bin to 278 and
            // the file ends at 578.
            const uint32_t catalog = uint32_t(archive.Catalog.GetCatalogSize());
            EXPECT_EQ(archive.GetFileDescriptor(IndexOf(archive, "b.bin")).Offset, catalog);
            EXPECT_EQ(archive.GetFileDescriptor(IndexOf(archive, "a.bin")).Offset, catalog + 200);
            EXPECT_EQ(archive.GetArchiveLength(), catalog + 500u);
            EXPECT_EQ(ExtractEntry(archive, "a.bin"), a);
            EXPECT_EQ(ExtractEntry(archive, "b.bin"), b);
        }
        if (progress) {
            // b.bin has the lower offset and moves first although its index is 1. Moving the 300
            // bytes of a.bin down to 78 first would run over b.bin's data at 200.
            EXPECT_EQ(g_calls, (std::vector<int>{1, 0}));
            EXPECT_EQ(g_callNames, (std::vector<std::string>{"b.bin", "a.bin"}));
            withCallback = test::ReadFile(ArchivePath());
        } else {
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(test::ReadFile(ArchivePath()), withCallback);
        }
        ExpectWholeArchive({{"a.bin", a}, {"b.bin", b}});
    }
}

TEST_F(DatFile1FlushTest, ShrinkMovesAnEntryOfSeveralPiecesOverItself)
{
    // Without a.bin the catalog shrinks from 80 to 58 bytes and big.bin moves from 90 to 58. That
    // is 32 bytes for an entry of 200000, so source and target overlap and the copy must run from
    // the front.
    const Bytes big = RandomBytes(200000, 1);
    Build({{"a.bin", TextBytes(10, 2)}, {"big.bin", big}});
    {
        QuietDatFile1 archive;
        ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        Delete(archive, "a.bin");
        EXPECT_TRUE(ShrinkQuietly(archive, nullptr));
        EXPECT_EQ(archive.GetArchiveLength(), archive.Catalog.GetCatalogSize() + big.size());
    }
    ExpectWholeArchive({{"big.bin", big}});
}

TEST_F(DatFile1FlushTest, ShrinkTakesEqualOffsetsInCatalogOrder)
{
    // z.bin, m.bin and a.bin are added one after the other at the same end of the file; only
    // a.bin has bytes.
    const Bytes a = TextBytes(20, 1);
    Build({{"pad.bin", TextBytes(10, 2)}, {"z.bin", {}}, {"m.bin", {}}, {"a.bin", a}});
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
    Delete(archive, "pad.bin");
    ASSERT_EQ(EntryNames(archive), (std::vector<std::string>{"a.bin", "m.bin", "z.bin"}));
    EXPECT_TRUE(ShrinkQuietly(archive, RecordCall));
    EXPECT_EQ(g_calls, (std::vector<int>{0, 1, 2}));
    const uint32_t catalog = uint32_t(archive.Catalog.GetCatalogSize());
    EXPECT_EQ(archive.GetFileDescriptor(0).Offset, catalog);
    // a.bin comes first and takes 20 bytes; the empty entries follow at its end. Had they come
    // first, they would share the catalog's end with it.
    EXPECT_EQ(archive.GetFileDescriptor(1).Offset, catalog + 20);
    EXPECT_EQ(archive.GetFileDescriptor(2).Offset, catalog + 20);
    EXPECT_EQ(archive.GetArchiveLength(), catalog + 20u);
    EXPECT_EQ(ExtractEntry(archive, "a.bin"), a);
}

TEST_F(DatFile1FlushTest, ShrinkOfAZeroLengthFileFails)
{
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveAdd));
    // Not the same as an archive whose entries are all deleted: that one holds a catalog, while
    // this file has none and must not grow to 16 bytes.
    EXPECT_FALSE(ShrinkQuietly(archive, RecordCall));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(archive.GetArchiveLength(), 0u);
}

TEST_F(DatFile1FlushTest, ShrinkRefusesLayoutsItCannotMoveBeforeTouchingAnything)
{
    // Root entries a, b and c: a catalog of 88 bytes, or 87 when the root is written with an
    // empty name (storing names it ".", one byte more).
    struct Layout {
        const char* What;
        const char* RootName;
        uint32_t A, SizeA, B, SizeB, C, SizeC, Length;
        bool Ok;
    };
    // In the first case a covers 98 to 118, b 128 to 138 and c 140 to 145, with gaps between.
    // Offset 87 is refused under both root names: with the empty one it is the catalog's end in
    // the file, but the rewritten catalog would cover that byte. An empty entry occupies nothing,
    // so its offset may lie inside another.
    const Layout cases[] = {
        {"gaps only", ".", 98, 20, 128, 10, 140, 5, 150, true},
        {"an empty entry inside another", ".", 98, 20, 100, 0, 140, 5, 150, true},
        {"two entries overlap", ".", 98, 20, 110, 10, 140, 5, 150, false},
        {"the last entry overlaps the one before", ".", 98, 20, 128, 15, 140, 5, 150, false},
        {"an entry inside the catalog", ".", 87, 20, 128, 10, 140, 5, 150, false},
        {"an entry inside the catalog as it will be written", "", 87, 20, 128, 10, 140, 5, 150, false},
        {"an entry runs past the end of the file", ".", 98, 20, 128, 10, 140, 5, 144, false},
        {"an entry starts past the end of the file", ".", 98, 20, 128, 10, 160, 5, 150, false},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.What);
        g_calls.clear();
        Bytes file = CatalogBytes(
            {{c.RootName, {{"a", 0x20, c.A, c.SizeA, 0}, {"b", 0x20, c.B, c.SizeB, 0}, {"c", 0x20, c.C, c.SizeC, 0}}}});
        ASSERT_EQ(file.size(), std::string(c.RootName).empty() ? 87u : 88u);
        const Bytes tail = RandomBytes(c.Length - file.size(), 9);
        file.insert(file.end(), tail.begin(), tail.end());
        test::WriteFile(ArchivePath(), file);
        {
            QuietDatFile1 archive;
            ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            EXPECT_EQ(ShrinkQuietly(archive, RecordCall), c.Ok);
            if (!c.Ok) {
                EXPECT_TRUE(g_calls.empty());
                EXPECT_EQ(archive.Modified, 0);
            }
        }
        const Bytes after = test::ReadFile(ArchivePath());
        if (c.Ok) {
            EXPECT_EQ(after.size(), 88u + c.SizeA + c.SizeB + c.SizeC);
        } else {
            EXPECT_EQ(after, file);
        }
    }
}

namespace {

// 0 when Flush raised a file exception, 1 when it returned, 2 on any other exception.
int FlushStatus(CDatFile1& archive)
{
    // File exceptions need their own handler ahead of the general one, so that 0 stands only for
    // the failure the tests provoke. The value becomes the child's exit status.
    try {
        archive.Flush();
    } catch (const CFileException&) {
        return 0;
    } catch (...) {
        return 2;
    }
    return 1;
}

} // namespace

TEST_F(DatFile1FlushTest, FailedFlushKeepsTheOldArchiveReadable)
{
    const Bytes x = TextBytes(1000, 1), y = RandomBytes(3000, 2);
    Build({{"x.bin", x}, {"gfx\\y.bin", y}});
    const Bytes before = test::ReadFile(ArchivePath());

    const int status = test::RunInChild(test::ChildOutput::Dropped, [&] {
        // Runs in a child so that the file size limit does not hold for later tests. Status 5
        // means the preparation failed, apart from FlushStatus's 0 to 2.
        CDatFile1 archive;
        if (!archive.Open(ArchivePath(), OpenMode::ArchiveAdd) || !Add(archive, "new\\z.bin", TextBytes(500, 3)))
            return 5;
        // The data area must move up for the larger catalog, and the file may not grow.
        test::LimitFileSize(archive.GetArchiveLength());
        const int result = FlushStatus(archive);
        // Add has already put 500 bytes behind the old data. Once the session has ended here,
        // those must be gone too, since the parent compares the whole file with its earlier bytes.
        archive.Discard();
        return result;
    });
    EXPECT_EQ(status, 0);

    EXPECT_EQ(test::ReadFile(ArchivePath()), before);
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"x.bin", "gfx\\y.bin"}));
    EXPECT_EQ(ExtractEntry(archive, "x.bin"), x);
    EXPECT_EQ(ExtractEntry(archive, "gfx\\y.bin"), y);
}

TEST_F(DatFile1FlushTest, FailedFlushOfANewArchiveLeavesItEmpty)
{
    const int status = test::RunInChild(test::ChildOutput::Dropped, [&] {
        CDatFile1 archive;
        if (!archive.Open(ArchivePath(), OpenMode::ArchiveAdd) || !Add(archive, "a.bin", RandomBytes(100, 1)))
            return 5;
        // The file holds the 100 data bytes and may not exceed them, while the flush needs 56 more
        // for the catalog.
        test::LimitFileSize(archive.GetArchiveLength());
        const int result = FlushStatus(archive);
        archive.Discard();
        return result;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test::ReadFile(ArchivePath()).empty());
    QuietDatFile1 archive;
    ASSERT_TRUE(archive.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(archive.GetFileCount(), 0);
}

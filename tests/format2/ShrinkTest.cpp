// Shrink of format-2 archives: compacting the data area in place.
#include "format2/Format2Fixture.h"

#include <algorithm>
#include <memory>

using namespace format2test;
using test::Bytes;

namespace {

// What the progress callback saw: the index and the entry as it stood at that moment.
CDatFileBase* g_shrinking = nullptr;
// RecordProgress gets nothing but an index, so what it needs and what it collects has to be
// global. Both lists only grow until they are cleared.
std::vector<int> g_reported;
// Copies, so that an entry's offset from before its move is still there after Shrink has changed
// the catalog.
std::vector<CFileDescriptorBase> g_reportedEntries;

// Works only while g_shrinking points at the archive being shrunk, so it has to be passed through
// the fixture's Shrink.
void RecordProgress(int index)
{
    g_reported.push_back(index);
    g_reportedEntries.push_back(g_shrinking->GetFileDescriptor(index));
}

class Format2Shrink : public Format2Test {
protected:
    // GoogleTest runs this before each test; tests that loop over cases call it again themselves,
    // as the reports of one case would otherwise be counted in the next.
    void SetUp() override
    {
        g_reported.clear();
        g_reportedEntries.clear();
    }
    bool Shrink(CDatFileBase& dat)
    {
        g_shrinking = &dat;
        bool ok = dat.Shrink(RecordProgress);
        g_shrinking = nullptr;
        return ok;
    }

    // After a shrink: entries in offset order lie back to back from 0, and the file holds
    // them, the catalog and the trailer and nothing else.
    void ExpectCompacted(CDatFileBase& dat)
    {
        std::vector<CFileDescriptorBase> entries = Entries(dat);
        // Zero-length entries can share an offset with the entry behind them. The stable sort
        // keeps catalog order among them, so an empty entry at 10 is checked before a 7-byte entry
        // later in the catalog and also at 10; the other way round the expected offset would
        // already be 17.
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const CFileDescriptorBase& a, const CFileDescriptorBase& b) { return a.Offset < b.Offset; });
        // The catalog starts with the 4-byte count. Each record adds 17 bytes and its name, and
        // the trailer is two 4-byte sizes. Four entries k, m1, m2 and x with 17 data bytes give 17
        // + (4 + 4 * 17 + 6) + 8 = 103.
        uint64_t end = 0, catalog = 4;
        for (const CFileDescriptorBase& e : entries) {
            EXPECT_EQ(e.Offset, end) << e.Name;
            end += e.PackedSize;
            catalog += 17 + e.Name.size();
        }
        EXPECT_EQ(ArchiveFile().size(), end + catalog + 8);
    }
};

// Entries with free space between them: a deleted entry at the start, a replaced one in the
// middle, a packed entry, an entry of more than 64 KiB and an empty one at the end.
TEST_F(Format2Shrink, MovesEntriesTogetherInOffsetOrder)
{
    const Bytes d = test::RandomBytes(1000, 30), c1 = test::RandomBytes(2000, 31), b = test::RandomBytes(70000, 32),
                a = test::RandomBytes(500, 33), e = test::TextBytes(100000, 34), c2 = test::RandomBytes(300, 35);
    // After an add the old catalog is gone from the file and the current one exists only in
    // memory, so Shrink must work both from that state and from a complete file.
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "flushed and reopened before Shrink" : "catalog cut when Shrink starts");
        SetUp();
        WriteArchive({});
        std::unique_ptr<CDatFile2> dat(new CDatFile2);
        ASSERT_TRUE(dat->Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(*dat, "d", d, 0));  // 0
        ASSERT_TRUE(Add(*dat, "c", c1, 0)); // 1000
        ASSERT_TRUE(Add(*dat, "b", b, 0));  // 3000
        ASSERT_TRUE(Add(*dat, "a", a, 0));  // 73000
        ASSERT_TRUE(Add(*dat, "e", e, 6));  // 73500
        const uint32_t ePacked = dat->GetFileDescriptor(dat->FindFirst("e")).PackedSize;
        ASSERT_EQ(dat->FindFirst("d"), 3);
        ASSERT_TRUE(dat->DeleteFile());
        // Names match without regard to case, so this replaces c: the new bytes go to the end and
        // 1000 to 3000 become free. Together with d's old bytes the hole is 0 to 3000.
        ASSERT_TRUE(Add(*dat, "C", c2, 0)); // 73500 + ePacked
        ASSERT_TRUE(Add(*dat, "z", {}, 0)); // behind C
        if (reopen) {
            // The new object is made first, then the old one is destroyed and writes its catalog;
            // only after that may Open read the file.
            dat.reset(new CDatFile2);
            ASSERT_TRUE(dat->Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        }
        ASSERT_EQ(Names(*dat), (std::vector<std::string>{"a", "b", "C", "e", "z"}));
        // Entry b moves from 3000-73000 to 0-70000. The two ranges overlap, so the copy has to go
        // from low to high, or b's own bytes would be overwritten before they are read.
        ASSERT_TRUE(Shrink(*dat));
        // Offset order b, a, e, C, z; none of them is in place.
        EXPECT_EQ(g_reported, (std::vector<int>{1, 0, 3, 2, 4}));
        ASSERT_EQ(g_reportedEntries.size(), 5u);
        EXPECT_EQ(g_reportedEntries[0].Offset, 3000u) << "reported before it moves";
        // By now b and a have been moved, yet e still shows its old offset: each entry is reported
        // just ahead of its own move.
        EXPECT_EQ(g_reportedEntries[2].Offset, 73500u);
        EXPECT_EQ(g_reportedEntries[2].Name, "e");
        EXPECT_EQ(dat->Modified, 0) << "Shrink writes the catalog itself";
        ExpectEntry(dat->GetFileDescriptor(1), {"b", 0, 70000, 70000, 0});
        ExpectEntry(dat->GetFileDescriptor(0), {"a", 0, 500, 500, 70000});
        ExpectEntry(dat->GetFileDescriptor(3), {"e", 1, 100000, ePacked, 70500});
        ExpectEntry(dat->GetFileDescriptor(2), {"C", 0, 300, 300, 70500 + ePacked});
        ExpectEntry(dat->GetFileDescriptor(4), {"z", 0, 0, 0, 70800 + ePacked});
        ExpectCompacted(*dat);
        const Bytes after = ArchiveFile();
        dat.reset();
        EXPECT_EQ(ArchiveFile(), after) << "nothing left for the destructor to write";

        CDatFile2 check;
        ASSERT_TRUE(check.Open(ArchivePath(), OpenMode::ArchiveRead));
        EXPECT_EQ(ExtractNamed(check, "a").Data, a);
        EXPECT_TRUE(ExtractNamed(check, "b").Data == b);
        EXPECT_EQ(ExtractNamed(check, "c").Data, c2);
        EXPECT_TRUE(ExtractNamed(check, "e").Data == e);
        // The result is checked as well, since a missing entry would also give empty data.
        Extracted z = ExtractNamed(check, "z");
        EXPECT_TRUE(z.Result);
        EXPECT_TRUE(z.Data.empty());
    }
}

// Entries of equal offset are taken in catalog order; empty entries get the offset where the
// compacted data ends when they are reached.
TEST_F(Format2Shrink, EqualOffsetsAreTakenInCatalogOrder)
{
    WriteArchive({});
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "x", Bytes(10, 'x'), 0));  // 0
        ASSERT_TRUE(Add(dat, "gap", Bytes(5, 'g'), 0)); // 10
        ASSERT_TRUE(Add(dat, "m2", {}, 0));             // 15
        ASSERT_TRUE(Add(dat, "m1", {}, 0));             // 15
        ASSERT_TRUE(Add(dat, "k", Bytes(7, 'k'), 0));   // 15
        ASSERT_EQ(dat.FindFirst("gap"), 0);
        ASSERT_TRUE(dat.DeleteFile());
        ASSERT_EQ(Names(dat), (std::vector<std::string>{"k", "m1", "m2", "x"}));
        ASSERT_TRUE(Shrink(dat));
        // Entry x at index 3 is already at 0 and is not reported. Entries k, m1 and m2 all had
        // offset 15; k goes first and takes 10 to 17, which leaves both empty ones at 17. Had m1
        // and m2 gone first, they would be at 10.
        EXPECT_EQ(g_reported, (std::vector<int>{0, 1, 2}));
        ExpectEntry(dat.GetFileDescriptor(0), {"k", 0, 7, 7, 10});
        ExpectEntry(dat.GetFileDescriptor(1), {"m1", 0, 0, 0, 17});
        ExpectEntry(dat.GetFileDescriptor(2), {"m2", 0, 0, 0, 17});
        ExpectEntry(dat.GetFileDescriptor(3), {"x", 0, 10, 10, 0});
        ExpectCompacted(dat);
    }
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(ExtractNamed(dat, "k").Data, Bytes(7, 'k'));
    EXPECT_EQ(ExtractNamed(dat, "x").Data, Bytes(10, 'x'));
}

// An empty entry whose offset lies elsewhere (here inside another entry, or past the data) is
// moved without a byte being copied.
TEST_F(Format2Shrink, EmptyEntryAtAnotherOffsetIsReportedAndGetsTheNewOffset)
{
    const Bytes data = test::ToBytes("0123456789");
    // Entry b takes up no bytes, so neither an offset inside a nor one beyond the 10 data bytes
    // counts as an overlap or a bad range.
    const Bytes files[] = {
        ArchiveBytes(data, {{"a", 0, 10, 10, 0}, {"b", 0, 0, 0, 5}}),
        ArchiveBytes(data, {{"a", 0, 10, 10, 0}, {"b", 0, 0, 0, 1000}}),
    };
    for (const Bytes& file : files) {
        SetUp();
        WriteArchive(file);
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            ASSERT_TRUE(Shrink(dat));
            EXPECT_EQ(g_reported, std::vector<int>{1});
            ExpectEntry(dat.GetFileDescriptor(1), {"b", 0, 0, 0, 10});
        }
        EXPECT_EQ(ArchiveFile(), ArchiveBytes(data, {{"a", 0, 10, 10, 0}, {"b", 0, 0, 0, 10}}));
    }
}

TEST_F(Format2Shrink, WithoutFreeSpaceTheFileKeepsItsBytesAndNothingIsReported)
{
    WriteArchive({});
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "stored", test::RandomBytes(70000, 36), 6));
        ASSERT_TRUE(Add(dat, "packed", test::TextBytes(90000, 37), 6));
        ASSERT_TRUE(Add(dat, "empty", {}, 6));
        ASSERT_TRUE(Add(dat, "Replaced", test::ToBytes("old"), 0));
        ASSERT_TRUE(Add(dat, "tail", test::ToBytes("tail"), 0));
    }
    // The replaced entry's old bytes are the only free space; one shrink removes it.
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(Add(dat, "replaced", test::ToBytes("new!"), 0));
        // The 3 bytes of "old" are dropped, so tail moves down by 3 and the new entry closes up
        // behind it.
        ASSERT_TRUE(Shrink(dat));
        EXPECT_FALSE(g_reported.empty());
    }
    const Bytes compact = ArchiveFile();
    g_reported.clear();
    for (int round = 0; round < 2; ++round) {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        ASSERT_TRUE(Shrink(dat));
        EXPECT_TRUE(g_reported.empty());
        EXPECT_EQ(ArchiveFile(), compact);
        ExpectCompacted(dat);
    }
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        // The progress callback may be null; on this file no entry has to move.
        EXPECT_TRUE(dat.Shrink(nullptr));
    }
    EXPECT_EQ(ArchiveFile(), compact);
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(ExtractNamed(dat, "replaced").Data, test::ToBytes("new!"));
    EXPECT_EQ(ExtractNamed(dat, "tail").Data, test::ToBytes("tail"));
}

// Free space behind the last entry, with no entry out of place, is removed as well.
TEST_F(Format2Shrink, FreeSpaceBehindTheLastEntryIsCutOff)
{
    WriteArchive(ArchiveBytes(test::ToBytes("abcdeFREE"), {{"a", 0, 5, 5, 0}}));
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        ASSERT_TRUE(Shrink(dat));
        // No entry moves, so nothing is reported, but the file must still be rewritten: the data
        // ends at 5, not 9, and the catalog moves up by 4 bytes.
        EXPECT_TRUE(g_reported.empty());
    }
    EXPECT_EQ(ArchiveFile(), ArchiveBytes(test::ToBytes("abcde"), {{"a", 0, 5, 5, 0}}));
}

TEST_F(Format2Shrink, EmptyArchivesAndZeroLengthFiles)
{
    WriteArchive(EmptyArchive);
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        EXPECT_TRUE(Shrink(dat));
    }
    EXPECT_EQ(ArchiveFile(), EmptyArchive);
    WriteArchive({});
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        // A zero-length file holds no catalog to work on; Shrink returns false and does not turn
        // the file into a 12-byte empty archive.
        EXPECT_FALSE(Shrink(dat));
        EXPECT_EQ(dat.Modified, 0);
    }
    EXPECT_TRUE(ArchiveFile().empty());
    EXPECT_TRUE(g_reported.empty());
}

// Layouts that compacting front to back would corrupt are refused before anything changes.
TEST_F(Format2Shrink, RefusesOverlapsAndEntriesPastTheDataEnd)
{
    const Bytes data = test::ToBytes("0123456789ABCDEFGHIJ"); // 20 bytes
    struct Case {
        std::string Name;
        std::vector<Record> Entries;
    };
    // The data area is 20 bytes long. In "overlap behind a gap", a covers bytes 2 to 6 and b
    // starts at 6, so byte 6 belongs to both. The packed entry is measured by its 21 packed bytes,
    // one more than there are, not by its real size of 500.
    const Case cases[] = {
        {"second entry starts inside the first", {{"a", 0, 10, 10, 0}, {"b", 0, 10, 10, 5}}},
        {"one entry inside another", {{"a", 0, 20, 20, 0}, {"b", 0, 4, 4, 8}}},
        {"two entries at the same offset", {{"a", 0, 3, 3, 12}, {"b", 0, 5, 5, 12}}},
        {"overlap behind a gap", {{"a", 0, 5, 5, 2}, {"b", 0, 5, 5, 6}}},
        {"entry runs into the catalog", {{"a", 0, 10, 10, 0}, {"b", 0, 15, 15, 10}}},
        {"only entry runs past the data end", {{"a", 0, 100, 100, 4}}},
        {"entry starts past the data end", {{"a", 0, 2, 2, 25}}},
        {"entry runs past the end of the file", {{"a", 0, 4, 4, 0}, {"b", 0, 100000, 100000, 10}}},
        {"packed entry runs past the data end", {{"a", 1, 500, 21, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        const Bytes file = ArchiveBytes(data, c.Entries);
        WriteArchive(file);
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            EXPECT_FALSE(Shrink(dat));
            EXPECT_TRUE(g_reported.empty());
            EXPECT_EQ(ArchiveFile(), file);
            for (size_t i = 0; i < c.Entries.size(); ++i)
                ExpectEntry(dat.GetFileDescriptor(static_cast<int>(i)), c.Entries[i]);
        }
        EXPECT_EQ(ArchiveFile(), file);
    }
}

// The same check while the catalog is cut: after an add, the data area ends at the file's end.
TEST_F(Format2Shrink, RefusesAnOverlapAfterAnAddAndKeepsTheAdd)
{
    const Bytes data = test::ToBytes("0123456789");
    WriteArchive(ArchiveBytes(data, {{"a", 0, 6, 6, 0}, {"b", 0, 6, 6, 4}}));
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        // The add puts 3 bytes at offset 10, and the data area now ends at 13. Entries a and b
        // still share bytes 4 and 5, so Shrink has to refuse.
        ASSERT_TRUE(Add(dat, "c", test::ToBytes("new"), 0));
        EXPECT_FALSE(Shrink(dat));
        EXPECT_TRUE(g_reported.empty());
    }
    // Refusing does not discard the pending catalog: the destructor writes it with c in it.
    EXPECT_EQ(ArchiveFile(),
              ArchiveBytes(test::ToBytes("0123456789new"), {{"a", 0, 6, 6, 0}, {"b", 0, 6, 6, 4}, {"c", 0, 3, 3, 10}}));
}

} // namespace

/*
 * Tests the shared archive base class through a small in-memory archive: the layout check for
 * compaction, masked search with deletion, and the runtime class records. The search tests hold
 * the fake to one contract: a find resumes after the current index, a miss or a delete sets that
 * index to -1, and the next find then starts at the front. The fake also counts its comparisons,
 * so one test can bound the work done and not only the results.
 */
#include "archive/DatFileBase.h"
#include "archive/Match.h"
#include "archive/SearchResume.h"
#include "support/RuntimeClass.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The smallest archive: a catalog in memory and nothing else, enough to drive the helpers that
// CDatFileBase gives to every format.
class FakeArchive : public CDatFileBase {
public:
    explicit FakeArchive(std::vector<CFileDescriptorBase> entries) : m_entries(std::move(entries)) {}
    bool Open(const std::string&, OpenMode) override { return true; }
    void Flush() override {}
    int GetFileCount() override { return static_cast<int>(m_entries.size()); }
    CFileDescriptorBase GetFileDescriptor(int index) override { return m_entries.at(index); }
    // Search and delete as both formats' catalogs build them on CSearchResume.
    int FindFile() override
    {
        const int count = GetFileCount();
        int found = -1;
        // Begin gives the first index worth testing, which may lie beyond CurrentIndex + 1 when
        // earlier scans with the mask have ruled entries out. The loop ends at the first match, so
        // found is the lowest matching index from there on.
        for (int i = m_search.Begin(CurrentIndex, Mask); i < count && found == -1; ++i) {
            ++Compared;
            if (::MatchMask(m_entries[i].Name, Mask, false))
                found = i;
        }
        m_search.End(found, count);
        // A miss stores -1, so the call after it searches from the front again.
        return CurrentIndex = found;
    }
    bool DeleteFile() override
    {
        if (CurrentIndex == -1)
            return false;
        m_entries.erase(m_entries.begin() + CurrentIndex);
        // Removed needs the index of the erased entry, so it must run before CurrentIndex is
        // reset. The entries behind that index have just moved down by one, and a resume point
        // left in the old numbering would skip one of them.
        m_search.Removed(CurrentIndex);
        CurrentIndex = -1;
        return true;
    }
    bool ExtractFile(CArchive&) override { return false; }
    bool PackEntry(CArchive&, uint32_t, int, CPackedOutput&, PackState&) const override { return false; }
    bool UnpackEntry(CFile&, const CFileDescriptorBase&, CExtractSink&) const override { return false; }
    bool UnpackPacked(CFile&, uint32_t, CExtractSink&) const override { return false; }
    void SetEntryOffset(int index, uint32_t offset) override { m_entries.at(index).Offset = offset; }
    bool Shrink(ShrinkProgress) override { return false; }
    bool CatalogGrowth(const std::string&, uint64_t&) const override { return false; }
    uint64_t FlushedLength(uint64_t dataEnd, uint64_t) const override { return dataEnd; }
    void InsertEntry(const CFileDescriptorBase&) override {}

    using CDatFileBase::PlanCompaction;
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : m_entries)
            names.push_back(e.Name);
        return names;
    }
    long Compared = 0; // entries looked at by FindFile

private:
    std::vector<CFileDescriptorBase> m_entries;
    CSearchResume m_search;
};

CFileDescriptorBase Named(const std::string& name)
{
    CFileDescriptorBase e;
    e.Name = name;
    return e;
}

// The search as the archive interface defines it, without any shortcut: FindFile starts after
// CurrentIndex, from the first entry when it is -1.
struct SearchModel {
    std::vector<std::string> Names;
    std::string Mask = "*";
    int Current = -1;

    // Repeated calls cycle, because a miss puts Current back to -1: with matches at 1 and 4 they
    // return 1, 4, -1, 1.
    int FindFile()
    {
        for (int i = Current + 1; i < static_cast<int>(Names.size()); ++i)
            if (MatchMask(Names[i], Mask, false))
                return Current = i;
        return Current = -1;
    }
    int FindFirst(const std::string& mask)
    {
        Mask = mask;
        Current = -1;
        return FindFile();
    }
    bool DeleteFile()
    {
        if (Current == -1)
            return false;
        Names.erase(Names.begin() + Current);
        Current = -1;
        return true;
    }
};

// Both sizes get the same value, so the entry covers [offset, offset + size) whichever of them is
// read. Names repeat when offsets do, which is why the cases identify entries by index.
CFileDescriptorBase Entry(uint32_t offset, uint32_t size)
{
    CFileDescriptorBase e;
    e.Name = "e" + std::to_string(offset);
    e.Offset = offset;
    e.PackedSize = size;
    e.RealSize = size;
    return e;
}

} // namespace

TEST(PlanCompactionTest, Table)
{
    struct Case {
        const char* What;
        std::vector<CFileDescriptorBase> Entries;
        uint64_t DataStart, DataEnd;
        bool Result;
        std::vector<int> Order; // checked when Result is true
    };
    // Order lists catalog indices by rising offset: offsets 30, 10, 20 give {1, 2, 0}. The data
    // end is exclusive, so 10 bytes at offset 10 fit an end of 20 but not 19. Zero-size entries
    // are exempt from the range and overlap rules, so those at 0 and 500 pass with data in [10,
    // 25), yet they still take their place in the order.
    const std::vector<Case> cases = {
        {"empty catalog", {}, 0, 0, true, {}},
        {"by offset", {Entry(30, 10), Entry(10, 10), Entry(20, 10)}, 10, 40, true, {1, 2, 0}},
        {"gaps are fine", {Entry(50, 5), Entry(12, 3)}, 10, 100, true, {1, 0}},
        {"ends exactly at the data end", {Entry(10, 10)}, 10, 20, true, {0}},
        {"passes the data end", {Entry(10, 10)}, 10, 19, false, {}},
        {"starts before the data start", {Entry(5, 10)}, 10, 100, false, {}},
        {"overlap by one byte", {Entry(10, 10), Entry(19, 5)}, 10, 100, false, {}},
        {"overlap, listed in reverse", {Entry(19, 5), Entry(10, 10)}, 10, 100, false, {}},
        {"one inside another", {Entry(10, 100), Entry(50, 1)}, 10, 200, false, {}},
        {"same offset, both with bytes", {Entry(10, 4), Entry(10, 4)}, 10, 100, false, {}},
        {"zero-size entries share offsets and may lie anywhere",
         {Entry(10, 10), Entry(10, 0), Entry(15, 0), Entry(20, 0), Entry(500, 0), Entry(0, 0), Entry(20, 5)},
         10,
         25,
         true,
         {5, 0, 1, 2, 3, 6, 4}},
        {"equal offsets keep catalog order",
         {Entry(20, 0), Entry(10, 5), Entry(20, 0), Entry(20, 7), Entry(20, 0), Entry(10, 0)},
         10,
         27,
         true,
         {1, 5, 0, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        FakeArchive archive(c.Entries);
        std::vector<int> order = {99, 98}; // replaced, whatever it held
        EXPECT_EQ(archive.PlanCompaction(order, c.DataStart, c.DataEnd), c.Result) << c.What;
        if (c.Result) {
            EXPECT_EQ(order, c.Order) << c.What;
        }
    }
}

// Offsets near the 32-bit limit must not wrap around when an entry's end is computed.
TEST(PlanCompactionTest, EndsAreComputedWithoutWrapping)
{
    // The entry ends at 0xFFFFFFF0 + 0x20 = 0x100000010. Cut to 32 bits that would be 0x10, and
    // the first check below would see an entry that seems to fit. The second check sets the data
    // end to exactly the true end.
    FakeArchive archive({Entry(0xFFFFFFF0u, 0x20)});
    std::vector<int> order;
    EXPECT_FALSE(archive.PlanCompaction(order, 0, 0xFFFFFFFFu));
    EXPECT_TRUE(archive.PlanCompaction(order, 0, 0x100000010ull));
}

// Searches resume where earlier scans proved that nothing matches; whatever the mix of calls,
// the results must be those of a search from the first entry.
TEST(SearchTest, AgreesWithASearchFromTheFirstEntry)
{
    // The fixed seed makes a failing round repeatable, as mt19937 yields the same sequence
    // everywhere. Plain remainders keep it so, while the library's distributions may differ
    // between implementations.
    std::mt19937 rng(77);
    const std::vector<std::string> pool = {"a.img", "b.txt", "gfx\\x.img", "GFX\\Y.IMG", "snd\\z.wav", "c.img"};
    const std::vector<std::string> masks = {"*", "*.img", "gfx\\*", "?.*", "none"};
    for (int round = 0; round < 500; ++round) {
        std::vector<CFileDescriptorBase> entries;
        SearchModel model;
        for (int i = static_cast<int>(rng() % 12); i > 0; --i) {
            entries.push_back(Named(pool[rng() % pool.size()]));
            model.Names.push_back(entries.back().Name);
        }
        FakeArchive archive(entries);
        for (int step = 0; step < 40; ++step) {
            // Two of the four values reach the default branch, so about half the steps try to
            // delete, often with no current entry, where both sides must return false.
            switch (rng() % 4) {
            case 0: {
                const std::string& mask = masks[rng() % masks.size()];
                ASSERT_EQ(archive.FindFirst(mask), model.FindFirst(mask)) << "round " << round << " step " << step;
                break;
            }
            case 1:
                ASSERT_EQ(archive.FindFile(), model.FindFile()) << "round " << round << " step " << step;
                break;
            default:
                ASSERT_EQ(archive.DeleteFile(), model.DeleteFile()) << "round " << round << " step " << step;
                break;
            }
            // Comparing the state after each step catches a wrong index or a wrongly erased entry
            // at the step that caused it, even if the return values agreed.
            ASSERT_EQ(archive.GetCurrentIndex(), model.Current);
            ASSERT_EQ(archive.Names(), model.Names);
        }
    }
}

// The delete command's loop (find from the first entry, delete, again) looks at each entry a
// bounded number of times, not once per deletion.
TEST(SearchTest, DeleteLoopDoesNotRescanTheEntriesInFront)
{
    std::vector<CFileDescriptorBase> entries;
    // The 1000 entries that stay lie in front of the 1000 that go, the worst layout for
    // restarting: a scan from index 0 after each deletion would cost about 1000 * 1001
    // comparisons, over a million, against the limit of 6000.
    for (int i = 0; i < 2000; ++i)
        entries.push_back(Named((i < 1000 ? "keep\\" : "drop\\") + std::to_string(i)));
    FakeArchive archive(entries);
    int deleted = 0;
    for (int i = archive.FindFirst("drop\\*"); i != -1; i = archive.FindFile()) {
        ASSERT_TRUE(archive.DeleteFile());
        ++deleted;
    }
    EXPECT_EQ(deleted, 1000);
    EXPECT_EQ(archive.GetFileCount(), 1000);
    EXPECT_LT(archive.Compared, 3 * 2000);
}

TEST(RuntimeClassTest, ClassesCarryTheirOwnNamesAndBases)
{
    CFileDescriptorBase record;
    const CRuntimeClass* cls = record.GetRuntimeClass();
    EXPECT_STREQ(cls->ClassName, "CFileDescriptorBase");
    EXPECT_EQ(cls->BaseClass, &CObject::classCObject);
    EXPECT_TRUE(test::IsKindOf(record, &CObject::classCObject));
    EXPECT_FALSE(test::IsKindOf(record, &CDatFileBase::classCDatFileBase));

    FakeArchive archive({});
    // FakeArchive declares no runtime class of its own, so it reports that of its base.
    EXPECT_STREQ(archive.GetRuntimeClass()->ClassName, "CDatFileBase");
    EXPECT_TRUE(test::IsKindOf(archive, &CDatFileBase::classCDatFileBase));
    EXPECT_TRUE(test::IsKindOf(archive, &CObject::classCObject));
    EXPECT_FALSE(test::IsKindOf(archive, &CFileDescriptorBase::classCFileDescriptorBase));
}

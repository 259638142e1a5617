// Behaviours that both archive formats share, run over each of them: searching and deleting,
// searching after another archive was opened, empty sources, replacing a name spelled in
// another letter case, and a failed flush with and without a journal.
#include "archive/Journal.h"
#include "archive/Match.h"
#include "format1/DatFile1.h"
#include "format2/DatFile2.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "support/ArchiveAccess.h"
#include "support/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using test::Bytes;

template <typename Archive>
class SharedBehaviour : public ::testing::Test {
protected:
    std::string ArchivePath() const { return Dir / "test.dat"; }

    // Adds the bytes as the entry name through a load stream over a new source file.
    bool Add(CDatFileBase& archive, const std::string& name, const Bytes& data, int level)
    {
        return test::AddThroughFile(archive, Dir / ("source" + std::to_string(m_sources++)), name, data, level);
    }

    // Extracts the entry at CurrentIndex; out gets what was written.
    bool Extract(CDatFileBase& archive, Bytes& out)
    {
        const std::string path = Dir / "extracted";
        CFile file;
        if (!file.Open(path, OpenMode::ExtractWrite)) {
            ADD_FAILURE() << "cannot open " << path;
            return false;
        }
        CArchive output(&file, CArchive::store);
        const bool ok = archive.ExtractFile(output);
        output.Close();
        file.Close();
        out = test::ReadFile(path);
        return ok;
    }

    static std::vector<std::string> Names(CDatFileBase& archive) { return test::EntryNames(archive); }

    test::ScratchDir Dir;

private:
    int m_sources = 0;
};

struct FormatName {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same<T, CDatFile1>::value ? "Format1" : "Format2";
    }
};

using Formats = ::testing::Types<CDatFile1, CDatFile2>;
TYPED_TEST_SUITE(SharedBehaviour, Formats, FormatName);

// FindFile resumes behind entries the catalog knows not to match. Whatever the mix of searches,
// deletions and adds, the results must be those of a scan from CurrentIndex + 1 over the
// catalog as it is.
TYPED_TEST(SharedBehaviour, SearchesMixedWithAddsAndDeletesGiveThePlainScanResults)
{
    // The pool in catalog order, the same in both formats (the root's names sort in front of
    // every directory); slot 2 has two spellings, and so has directory h.
    const std::vector<std::string> pool = {"a.img",    "b.txt",    "C.img",    "c.IMG",
                                           "d\\e.img", "d\\f.txt", "h\\i.txt", "H\\j.img"};
    const std::vector<int> slotOf = {0, 1, 2, 2, 3, 4, 5, 6};
    const std::vector<std::string> masks = {"*", "*.img", "*.txt", "?.*", "d\\*", "c.img", "h*", "none"};
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CFile::Remove(this->ArchivePath());
        TypeParam archive;
        ASSERT_TRUE(archive.Open(this->ArchivePath(), OpenMode::ArchiveAdd));
        std::vector<std::string> held(7); // the spelling in each slot, "" when absent
        std::string mask = "*";
        int current = -1;
        auto present = [&] {
            std::vector<std::string> names;
            for (const std::string& n : held)
                if (!n.empty())
                    names.push_back(n);
            return names;
        };
        auto scan = [&] {
            const std::vector<std::string> names = present();
            int i = current + 1;
            while (i < int(names.size()) && !MatchMask(names[i], mask, false))
                ++i;
            return current = i < int(names.size()) ? i : -1;
        };
        uint32_t state = seed;
        auto next = [&state](uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        std::string log; // the latest calls, for the failure message
        for (int step = 0; step < 300; ++step) {
            if (log.size() > 200)
                log.erase(0, log.size() - 200);
            const uint32_t op = next(10);
            if (op < 2) {
                mask = masks[next(uint32_t(masks.size()))];
                current = -1;
                log += " first(" + mask + ")";
                ASSERT_EQ(archive.FindFirst(mask), scan()) << log;
            } else if (op < 5) {
                log += " find";
                ASSERT_EQ(archive.FindFile(), scan()) << log;
            } else if (op < 8) {
                log += " delete";
                ASSERT_EQ(archive.DeleteFile(), current != -1) << log;
                if (current != -1) {
                    const std::string gone = present()[current];
                    for (std::string& n : held)
                        if (n == gone)
                            n.clear();
                    current = -1;
                }
            } else {
                const size_t pick = next(uint32_t(pool.size()));
                log += " add(" + pool[pick] + ")";
                ASSERT_TRUE(this->Add(archive, pool[pick], test::ToBytes(pool[pick]), 0)) << log;
                held[slotOf[pick]] = pool[pick];
            }
            ASSERT_EQ(archive.GetCurrentIndex(), current) << log;
            ASSERT_EQ(this->Names(archive), present()) << log;
        }
    }
}

// The same object opening another archive searches that one from its first entry, whatever its
// last search in the previous archive learnt.
TYPED_TEST(SharedBehaviour, SearchInAnotherOpenedArchiveStartsFromItsFirstEntry)
{
    const std::string other = this->Dir / "other.dat";
    {
        TypeParam archive;
        ASSERT_TRUE(archive.Open(other, OpenMode::ArchiveAdd));
        for (const char* name : {"a.img", "b.img", "c.img"})
            ASSERT_TRUE(this->Add(archive, name, test::TextBytes(3, 1), 0));
    }
    const struct {
        const char* What;
        std::vector<std::string> Names; // of the archive searched first
        bool Delete;                    // the entry found
    } cases[] = {
        {"after a match was deleted", {"x.txt", "y.txt", "z.img"}, true},
        {"after a search that found nothing", {"x.txt", "y.txt", "z.txt"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CFile::Remove(this->ArchivePath());
        TypeParam archive;
        ASSERT_TRUE(archive.Open(this->ArchivePath(), OpenMode::ArchiveAdd));
        for (const std::string& name : c.Names)
            ASSERT_TRUE(this->Add(archive, name, test::TextBytes(3, 2), 0));
        ASSERT_EQ(archive.FindFirst("*.img"), c.Delete ? 2 : -1);
        if (c.Delete) {
            ASSERT_TRUE(archive.DeleteFile());
        }
        archive.Close();

        ASSERT_TRUE(archive.Open(other, OpenMode::ArchiveRead));
        EXPECT_EQ(archive.GetCurrentIndex(), -1);
        EXPECT_EQ(archive.FindFile(), 0);
        EXPECT_EQ(archive.FindFile(), 1);
    }
}

TYPED_TEST(SharedBehaviour, EmptySourcesAreStoredAtEveryLevelAtTheOldEnd)
{
    TypeParam archive;
    ASSERT_TRUE(archive.Open(this->ArchivePath(), OpenMode::ArchiveAdd));
    ASSERT_TRUE(this->Add(archive, "data.bin", test::RandomBytes(300, 1), 0));
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string name = "empty" + std::to_string(level);
        ASSERT_TRUE(this->Add(archive, name, {}, level));
        const int index = archive.FindFirst(name);
        ASSERT_NE(index, -1);
        const CFileDescriptorBase e = archive.GetFileDescriptor(index);
        EXPECT_EQ(e.Name, name);
        EXPECT_EQ(e.Packed, 0);
        EXPECT_EQ(e.PackedSize, 0u);
        EXPECT_EQ(e.RealSize, 0u);
        EXPECT_EQ(e.Offset, 300u); // every one at the same old end
        EXPECT_EQ(archive.GetArchiveLength(), 300u);
        Bytes out{1, 2, 3};
        EXPECT_TRUE(this->Extract(archive, out));
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(archive.GetFileCount(), 11);
}

// A name equal to an entry's but for letter case replaces that entry: the new spelling, fields
// and bytes (appended at the end; the old ones stay where they were), also after a reopen.
TYPED_TEST(SharedBehaviour, AddingTheSamePathInOtherCaseReplacesTheEntry)
{
    const struct {
        std::string Name;
        int Index;
    } cases[] = {{"GFX\\X.IMG", 1}, {"Gfx\\x.Img", 1}, {"A.TXT", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CFile::Remove(this->ArchivePath());
        const Bytes replacement = test::TextBytes(120, 3);
        {
            TypeParam archive;
            ASSERT_TRUE(archive.Open(this->ArchivePath(), OpenMode::ArchiveAdd));
            ASSERT_TRUE(this->Add(archive, "a.txt", test::TextBytes(50, 1), 0));
            ASSERT_TRUE(this->Add(archive, "gfx\\x.img", test::TextBytes(100, 2), 0));
            ASSERT_TRUE(this->Add(archive, c.Name, replacement, 0));
            std::vector<std::string> names = {"a.txt", "gfx\\x.img"};
            names[c.Index] = c.Name;
            EXPECT_EQ(this->Names(archive), names);
            const CFileDescriptorBase e = archive.GetFileDescriptor(c.Index);
            EXPECT_EQ(e.Offset, 150u); // behind the replaced entry's bytes, which stay
            EXPECT_EQ(e.RealSize, 120u);
            EXPECT_EQ(e.PackedSize, 120u);
            EXPECT_EQ(archive.GetArchiveLength(), 270u);
            ASSERT_EQ(archive.FindFirst(c.Index == 0 ? "a.txt" : "gfx\\x.img"), c.Index);
            Bytes out;
            EXPECT_TRUE(this->Extract(archive, out));
            EXPECT_EQ(out, replacement);
        }
        TypeParam archive;
        ASSERT_TRUE(archive.Open(this->ArchivePath(), OpenMode::ArchiveRead));
        EXPECT_EQ(archive.GetFileCount(), 2);
        ASSERT_EQ(archive.FindFirst(c.Name), c.Index);
        Bytes out;
        EXPECT_TRUE(this->Extract(archive, out));
        EXPECT_EQ(out, replacement);
    }
}

// A flush that fails (here: the file may grow no further) leaves the archive as it was before
// the add. Without a journal the format goes back to the last whole state itself; with one, as
// the driver attaches it, the format leaves that to the journal, whose recovery (as the driver
// runs it after a failed flush) brings the file back.
TYPED_TEST(SharedBehaviour, FailedFlushLeavesTheArchiveAsItWasWithOrWithoutAJournal)
{
    {
        TypeParam archive;
        ASSERT_TRUE(archive.Open(this->ArchivePath(), OpenMode::ArchiveAdd));
        ASSERT_TRUE(this->Add(archive, "a.txt", test::TextBytes(3000, 1), 6));
        ASSERT_TRUE(this->Add(archive, "gfx\\b.bin", test::RandomBytes(500, 2), 0));
    }
    const Bytes original = test::ReadFile(this->ArchivePath());
    const std::string journalPath = CJournal::PathFor(this->ArchivePath());
    for (bool journaled : {false, true}) {
        SCOPED_TRACE(journaled ? "with a journal" : "without a journal");
        test::WriteFile(this->ArchivePath(), original);
        const int code = test::RunInChild(test::ChildOutput::Kept, [&] {
            TypeParam archive;
            CJournal journal(this->ArchivePath());
            if (!archive.Open(this->ArchivePath(), OpenMode::ArchiveAdd))
                return 1;
            if (journaled)
                archive.UseJournal(&journal);
            // Longer than the catalog and trailer that format 2 cuts off, so that the limit
            // leaves room to write them back.
            if (!this->Add(archive, "new.bin", test::RandomBytes(4000, 3), 0))
                return 2;
            if (!test::LimitFileSize(archive.GetArchiveLength()))
                return 3;
            try {
                archive.Flush();
                return 4; // the failure was not reported
            } catch (const CFileException&) {
            }
            if (journaled) {
                journal.Recover();
                archive.UseJournal(nullptr);
            }
            archive.Discard();
            return 0;
        });
        ASSERT_EQ(code, 0);
        EXPECT_EQ(test::ReadFile(this->ArchivePath()), original) << "the file is the archive it was before";
        EXPECT_FALSE(CFile::Exists(journalPath));
    }
}

} // namespace

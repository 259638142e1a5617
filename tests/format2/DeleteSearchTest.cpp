// Searching format-2 catalogs by mask and deleting the entries found.
#include "format2/Format2Fixture.h"

using namespace format2test;
using test::Bytes;

namespace {

using Format2Delete = Format2Test;
using Format2Search = Format2Test;

// Catalog order: index = position in this list.
const std::vector<std::string> kNames = {"a.txt",    "gfx\\a.img", "gfx\\b.txt", "gfx\\c.img", "gfx\\units\\d.img",
                                         "gfxa.img", "snd\\a.wav", "snd\\b.img", "x",          "y.IMG"};

class Format2Catalogued : public Format2Test {
protected:
    // An archive holding kNames, entry i stored with i + 1 bytes of the letter 'A' + i.
    void MakeArchive()
    {
        // A zero-length file replaces any earlier archive, so a test can call this once per case.
        WriteArchive({});
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
        // Entries are added last name first, so the check below passes only if the catalog sorts
        // them itself. The data lies the other way round: y.IMG at 0 with 10 bytes, x at 10 with
        // 9, and a.txt at 54 with 1.
        for (size_t i = kNames.size(); i-- > 0;)
            ASSERT_TRUE(Add(dat, kNames[i], Content(i), 0));
        ASSERT_EQ(Names(dat), kNames);
    }
    // Length and letter both differ between entries, so bytes taken from a wrong entry cannot
    // compare equal; entry 2 holds "CCC".
    static Bytes Content(size_t i) { return Bytes(i + 1, static_cast<unsigned char>('A' + i)); }
};

TEST_F(Format2Catalogued, FindFileWalksTheMatchesInCatalogOrderWithoutRegardToCase)
{
    MakeArchive();
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    struct Case {
        std::string Mask;
        std::vector<int> Found;
    };
    const Case cases[] = {
        {"*", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"GFX\\*.IMG", {1, 3, 4}},
        {"*.img", {1, 3, 4, 5, 7, 9}},
        {"?", {8}},
        {"gfx*", {1, 2, 3, 4, 5}},
        {"SND\\?.*", {6, 7}},
        {"Y.img", {9}},
        {"nothing", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        std::vector<int> found;
        for (int i = dat.FindFirst(c.Mask); i != -1; i = dat.FindFile()) {
            EXPECT_EQ(dat.GetCurrentIndex(), i);
            found.push_back(i);
        }
        EXPECT_EQ(found, c.Found);
        // The search ends with no current entry, while the mask is kept; that is why FindFile can
        // begin again below.
        EXPECT_EQ(dat.GetCurrentIndex(), -1);
        EXPECT_EQ(dat.Mask, c.Mask);
        // After the end, the next FindFile starts again from the first entry.
        EXPECT_EQ(dat.FindFile(), c.Found.empty() ? -1 : c.Found[0]);
    }
}

TEST_F(Format2Search, FindFirstOnAnEmptyArchiveFindsNothing)
{
    WriteArchive(EmptyArchive);
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(dat.FindFirst("*"), -1);
    EXPECT_EQ(dat.GetCurrentIndex(), -1);
    EXPECT_EQ(dat.FindFile(), -1);
}

TEST_F(Format2Catalogued, FindFirstRestartsAnUnfinishedSearch)
{
    MakeArchive();
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
    EXPECT_EQ(dat.FindFirst("*.img"), 1);
    EXPECT_EQ(dat.FindFile(), 3);
    // Continuing the unfinished search would give 4 here.
    EXPECT_EQ(dat.FindFirst("*.img"), 1);
    EXPECT_EQ(dat.FindFirst("*.txt"), 0);
    EXPECT_EQ(dat.FindFile(), 2);
}

TEST_F(Format2Catalogued, DeleteThenFlushShortensTheFileByTheRecordOnly)
{
    for (size_t victim = 0; victim < kNames.size(); ++victim) {
        SCOPED_TRACE(kNames[victim]);
        MakeArchive();
        const uint64_t before = ArchiveFile().size();
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            ASSERT_EQ(dat.FindFirst(kNames[victim]), static_cast<int>(victim));
            ASSERT_TRUE(dat.DeleteFile());
            EXPECT_EQ(dat.GetCurrentIndex(), -1);
            EXPECT_EQ(dat.GetFileCount(), static_cast<int>(kNames.size()) - 1);
            EXPECT_FALSE(dat.DeleteFile()) << "no current entry after a delete";
            EXPECT_EQ(dat.GetFileCount(), static_cast<int>(kNames.size()) - 1);
            dat.Flush();
        }
        // A record takes 4 bytes for the name length, the name, 1 for the packed flag and 3 times
        // 4 for sizes and offset, so 17 plus the name: 22 bytes for a.txt. The victim's data bytes
        // stay in the file as free space.
        EXPECT_EQ(ArchiveFile().size(), before - (17 + kNames[victim].size()));
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        std::vector<std::string> expected = kNames;
        expected.erase(expected.begin() + victim);
        EXPECT_EQ(Names(dat), expected);
        // The data area keeps its length and the other entries their bytes.
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (i != victim) {
                EXPECT_EQ(ExtractNamed(dat, kNames[i]).Data, Content(i));
            }
        }
    }
}

TEST_F(Format2Catalogued, DeleteWithoutACurrentEntryChangesNothing)
{
    MakeArchive();
    const Bytes before = ArchiveFile();
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        // No entry is current right after opening, nor after the failed search below; both ways
        // must refuse the delete.
        EXPECT_FALSE(dat.DeleteFile());
        EXPECT_EQ(dat.FindFirst("none"), -1);
        EXPECT_FALSE(dat.DeleteFile());
        EXPECT_EQ(dat.GetFileCount(), static_cast<int>(kNames.size()));
        EXPECT_EQ(dat.Modified, 0);
        EXPECT_EQ(dat.GetArchiveLength(), before.size()) << "the catalog is not cut";
    }
    // Compared after the block has ended, so a write made by the destructor would show up too.
    EXPECT_EQ(ArchiveFile(), before);
}

TEST_F(Format2Catalogued, NextFindFileAfterADeleteStartsFromTheFirstEntry)
{
    MakeArchive();
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
    EXPECT_EQ(dat.FindFirst("*.img"), 1);
    EXPECT_EQ(dat.FindFile(), 3);
    EXPECT_EQ(dat.FindFile(), 4);
    ASSERT_TRUE(dat.DeleteFile()); // gfx\units\d.img
    // A delete leaves no current entry, so the search does not go on to gfxa.img, which has moved
    // up to index 4.
    EXPECT_EQ(dat.FindFile(), 1) << "gfx\\a.img, found again";
    ASSERT_TRUE(dat.DeleteFile());
    EXPECT_EQ(dat.FindFile(), 2) << "gfx\\c.img, now at index 2";
}

// The delete loop of the delete command: every match goes, nothing else.
TEST_F(Format2Catalogued, DeleteLoopRemovesExactlyTheMatches)
{
    struct Case {
        std::string Mask;
        std::vector<std::string> Left;
    };
    const Case cases[] = {
        {"*", {}},
        {"*.img", {"a.txt", "gfx\\b.txt", "snd\\a.wav", "x"}},
        {"gfx\\*", {"a.txt", "gfxa.img", "snd\\a.wav", "snd\\b.img", "x", "y.IMG"}},
        {"*a*", {"gfx\\b.txt", "gfx\\c.img", "gfx\\units\\d.img", "snd\\b.img", "x", "y.IMG"}},
        {"?",
         {"a.txt", "gfx\\a.img", "gfx\\b.txt", "gfx\\c.img", "gfx\\units\\d.img", "gfxa.img", "snd\\a.wav",
          "snd\\b.img", "y.IMG"}},
        {"*.TXT",
         {"gfx\\a.img", "gfx\\c.img", "gfx\\units\\d.img", "gfxa.img", "snd\\a.wav", "snd\\b.img", "x", "y.IMG"}},
        {"none", kNames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        MakeArchive();
        std::vector<std::string> deleted;
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
            // The loop ends because each delete makes the catalog shorter and each FindFile starts
            // over at entry 0, so no index needs adjusting. For *.img the indices returned are 1,
            // 2, 2, 2, 3, 4 and then -1.
            for (int i = dat.FindFirst(c.Mask); i != -1; i = dat.FindFile()) {
                // The name is read before the delete, after which index i belongs to the next
                // entry or to none.
                deleted.push_back(dat.GetFileDescriptor(i).Name);
                ASSERT_TRUE(dat.DeleteFile());
            }
            EXPECT_EQ(Names(dat), c.Left);
        }
        EXPECT_EQ(deleted.size() + c.Left.size(), kNames.size());
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        // No Flush is called above; the destructor at the end of the block has written the catalog
        // read here.
        EXPECT_EQ(Names(dat), c.Left);
    }
}

// An entry added in front of the current one between a search and a delete must be found by
// the next search, which starts again from the first entry.
TEST_F(Format2Search, EntryAddedBeforeADeleteIsFoundByTheNextSearch)
{
    WriteArchive({});
    CDatFile2 dat;
    ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
    for (const char* name : {"a.txt", "b.img", "c.txt", "d.img"})
        ASSERT_TRUE(Add(dat, name, test::ToBytes(name), 0));
    ASSERT_EQ(dat.FindFirst("*.img"), 1);
    ASSERT_TRUE(dat.DeleteFile());                           // b.img
    ASSERT_EQ(dat.FindFile(), 2);                            // d.img, searched from the first entry
    ASSERT_TRUE(Add(dat, "a.img", test::ToBytes("new"), 0)); // a.img a.txt c.txt d.img
    // The current index is a plain number that an add does not move along with its entry: d.img is
    // now at 3, and 2 is c.txt.
    ASSERT_EQ(dat.GetCurrentIndex(), 2);
    ASSERT_TRUE(dat.DeleteFile()); // the entry now at index 2, c.txt
    EXPECT_EQ(Names(dat), (std::vector<std::string>{"a.img", "a.txt", "d.img"}));
    // A search resumed at the deleted position would give 2, d.img.
    EXPECT_EQ(dat.FindFile(), 0) << "a.img matches and is the first entry";
}

} // namespace

// Format-2 archives when writing fails: Flush falls back to the catalog the file was opened
// with, and AddFile cuts the file back. The failures come from a file-size limit, set in a
// child process so that the test runner keeps its own limits; the child reports by exit code.
#include "archive/Match.h"
#include "format2/Format2Fixture.h"

#include "platform/Exceptions.h"
#include "support/Process.h"

#include <sys/resource.h>

using namespace format2test;
using test::Bytes;

namespace {

// The index a plain scan from entry 0 finds for the mask, or -1.
int ScanFromStart(CDatFileBase& dat, const std::string& mask)
{
    for (int i = 0; i < dat.GetFileCount(); ++i)
        if (MatchMask(dat.GetFileDescriptor(i).Name, mask, false))
            return i;
    return -1;
}

class Format2WriteFailure : public Format2Test {};

// Where the limit stops the new catalog: before its first byte, inside it, and at the file
// size that comes last.
enum class StopAt { DataEnd, InsideCatalog, FileSizeWord, InsideFileSizeWord };

struct FlushCase {
    std::string Name;
    Bytes Original;
    StopAt Stop;
};

TEST_F(Format2WriteFailure, FailedFlushWritesBackTheCatalogTheFileWasOpenedWith)
{
    const FlushCase cases[] = {
        {"limit at the data end", TwoEntryArchive(), StopAt::DataEnd},
        {"limit inside the catalog", TwoEntryArchive(), StopAt::InsideCatalog},
        {"limit in front of the file size", TwoEntryArchive(), StopAt::FileSizeWord},
        {"limit inside the file size", TwoEntryArchive(), StopAt::InsideFileSizeWord},
        {"empty archive", EmptyArchive, StopAt::InsideCatalog},
        {"zero-length file", {}, StopAt::InsideCatalog},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteArchive(c.Original);
        std::vector<CFileDescriptorBase> before;
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
            before = Entries(dat);
        }
        // Sources are written before the limit is set.
        const Bytes stored = test::RandomBytes(2000, 40), packed = test::TextBytes(3000, 41);
        const std::string storedSource = Dir / "stored.src", packedSource = Dir / "packed.src";
        test::WriteFile(storedSource, stored);
        test::WriteFile(packedSource, packed);
        int code = test::RunInChild(test::ChildOutput::Kept, [&] {
            CDatFile2 dat;
            if (!dat.Open(ArchivePath(), OpenMode::ArchiveAdd))
                return 1;
            for (auto [name, source, size, level] :
                 {std::tuple<const char*, std::string, size_t, int>{"zz.bin", storedSource, stored.size(), 0},
                  std::tuple<const char*, std::string, size_t, int>{"aa.txt", packedSource, packed.size(), 6}}) {
                CFile file;
                if (!file.Open(source, OpenMode::SourceRead))
                    return 2;
                CArchive ar(&file, CArchive::load);
                if (!dat.AddFile(ar, static_cast<uint32_t>(size), name, level))
                    return 2;
            }
            // A delete found by a search, so that the search state has to follow the catalog.
            const std::string mask = "r*";
            if (dat.FindFirst(mask) != -1 && !dat.DeleteFile())
                return 3;
            const uint64_t dataEnd = dat.GetArchiveLength();
            const uint64_t catalog = dat.Catalog.GetCatalogSize(); // count and records
            uint64_t limit = dataEnd;
            switch (c.Stop) {
            case StopAt::DataEnd:
                break;
            case StopAt::InsideCatalog:
                limit += 30;
                break;
            case StopAt::FileSizeWord:
                limit += catalog + 4;
                break;
            case StopAt::InsideFileSizeWord:
                limit += catalog + 6;
                break;
            }
            if (limit < c.Original.size() || !test::LimitFileSize(limit))
                return 4;
            try {
                dat.Flush();
                return 5; // the failure was not reported
            } catch (const CFileException&) {
            }
            if (dat.GetArchiveLength() != c.Original.size())
                return 6;
            if (dat.FindFile() != ScanFromStart(dat, mask))
                return 7;
            return 0;
        });
        ASSERT_EQ(code, 0);
        EXPECT_EQ(ArchiveFile(), c.Original) << "the file is the archive it was before";
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveRead));
        std::vector<CFileDescriptorBase> after = Entries(dat);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            ExpectEntry(after[i],
                        {before[i].Name, before[i].Packed, before[i].RealSize, before[i].PackedSize, before[i].Offset});
    }
}

// After deletes only, the shorter catalog goes over the old one; when it cannot be written,
// the old one stays as it was.
TEST_F(Format2WriteFailure, FailedFlushAfterDeletesLeavesTheFileAsItWas)
{
    WriteArchive(TwoEntryArchive());
    int code = test::RunInChild(test::ChildOutput::Kept, [&] {
        CDatFile2 dat;
        if (!dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite))
            return 1;
        if (dat.FindFirst("readme.txt") != 1 || !dat.DeleteFile())
            return 2;
        if (!test::LimitFileSize(126)) // one byte behind the data end
            return 4;
        try {
            dat.Flush();
            return 5;
        } catch (const CFileException&) {
        }
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ArchiveFile(), TwoEntryArchive());
    // Without the limit the same delete goes through.
    {
        CDatFile2 dat;
        ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite));
        ASSERT_EQ(dat.FindFirst("readme.txt"), 1);
        ASSERT_TRUE(dat.DeleteFile());
    }
    EXPECT_EQ(ArchiveFile().size(), 190u - (17 + 10));
}

TEST_F(Format2WriteFailure, FlushWithNothingChangedWritesNothing)
{
    WriteArchive(TwoEntryArchive());
    int code = test::RunInChild(test::ChildOutput::Kept, [&] {
        CDatFile2 dat;
        if (!dat.Open(ArchivePath(), OpenMode::ArchiveReadWrite))
            return 1;
        if (!test::LimitFileSize(0)) // any write at all would fail
            return 4;
        if (dat.FindFirst("readme.txt") != 1)
            return 2;
        try {
            dat.Flush();
            dat.Close();
        } catch (const CFileException&) {
            return 5;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ArchiveFile(), TwoEntryArchive());
}

// An add whose bytes cannot all be written raises the file error, and the file is left at the
// data end it had; the catalog is unchanged, so a Flush restores the archive exactly.
TEST_F(Format2WriteFailure, AddFileThatCannotWriteCutsTheFileBack)
{
    struct Case {
        std::string Name;
        Bytes Data;
        int Level;
        uint32_t Short; // how many bytes of the entry do not fit
    };
    const Case cases[] = {
        {"stored, first piece", test::RandomBytes(5000, 42), 0, 4000},
        {"stored, last of several pieces", test::RandomBytes(200000, 43), 0, 50},
        {"packed", test::TextBytes(200000, 44), 9, 50},
        {"stored after packing saved nothing", test::RandomBytes(5000, 45), 6, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The entry's size in the archive, from an add that succeeds.
        WriteArchive({});
        uint32_t size = 0;
        {
            CDatFile2 dat;
            ASSERT_TRUE(dat.Open(ArchivePath(), OpenMode::ArchiveAdd));
            ASSERT_TRUE(Add(dat, "new.bin", c.Data, c.Level));
            size = dat.GetFileDescriptor(0).PackedSize;
            ASSERT_GT(size, c.Short);
        }
        WriteArchive(TwoEntryArchive());
        const std::string source = Dir / "source.bin";
        test::WriteFile(source, c.Data);
        // The temporary file is limited too, but it is smaller than the limit: what does not
        // fit is the entry's bytes in the archive.
        const rlim_t limit = 125 + size - c.Short;
        int code = test::RunInChild(test::ChildOutput::Kept, [&] {
            CDatFile2 dat;
            if (!dat.Open(ArchivePath(), OpenMode::ArchiveAdd))
                return 1;
            CFile file;
            if (!file.Open(source, OpenMode::SourceRead))
                return 2;
            CArchive ar(&file, CArchive::load);
            if (!test::LimitFileSize(limit))
                return 4;
            try {
                dat.AddFile(ar, static_cast<uint32_t>(c.Data.size()), "new.bin", c.Level);
                return 5; // no error reported
            } catch (const CFileException&) {
            }
            if (dat.GetArchiveLength() != 125)
                return 6;
            if (dat.GetFileCount() != 2 || dat.FindFirst("new.bin") != -1)
                return 7;
            if (!test::LiftFileSizeLimit())
                return 8;
            dat.Flush();
            return 0;
        });
        ASSERT_EQ(code, 0);
        EXPECT_EQ(ArchiveFile(), TwoEntryArchive());
    }
}

} // namespace

// The in-memory file backend of the fuzz targets: the file object's modes, locks, replacing and
// errors as File.h describes them, over the store of MemoryFiles.h. A fault here would let the
// fuzz targets pass inputs that the real files treat otherwise.
#include "platform/MemoryFiles.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/TempFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The store is static and outlives a test, so it is emptied both before and after each one. Make
// goes through CFile like any caller, while Contents reads the store directly and so works even
// while a CFile holds the path.
class MemoryFilesTest : public ::testing::Test {
protected:
    void SetUp() override { MemoryFiles::Clear(); }
    void TearDown() override { MemoryFiles::Clear(); }

    // Returns a copy, so the result stays comparable after the file changes. Throws when View
    // yields nothing, which is the case for a missing path and also for a length-only file.
    static Bytes Contents(const std::string& path)
    {
        const unsigned char* data = nullptr;
        size_t size = 0;
        if (!MemoryFiles::View(path, data, size))
            throw std::runtime_error("no file " + path);
        return Bytes(data, data + size);
    }

    // A failed ASSERT leaves only this helper, not the calling test.
    static void Make(const std::string& path, const Bytes& bytes)
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ArchiveAdd));
        // ArchiveAdd keeps the contents of an existing file, so without the cut a shorter new
        // content would leave the old tail behind.
        f.SetLength(0);
        if (!bytes.empty())
            f.Write(bytes.data(), bytes.size());
        f.Close();
    }
};

TEST_F(MemoryFilesTest, ModesOpenWhatTheySay)
{
    struct Case {
        OpenMode Mode;
        bool Exists;
        bool Opens;
        Bytes After; // the file's contents after the open and close (when it exists then)
    };
    // Each mode appears twice, over an existing file and over none. ExtractWrite over {1, 2, 3}
    // ends empty because the close puts the new, unwritten file in place; ExtractNew and
    // JournalWrite refuse an existing file and leave its bytes alone.
    const Bytes old = {1, 2, 3};
    const std::vector<Case> cases = {
        {OpenMode::ArchiveRead, true, true, old},      {OpenMode::ArchiveRead, false, false, {}},
        {OpenMode::ArchiveReadWrite, true, true, old}, {OpenMode::ArchiveReadWrite, false, false, {}},
        {OpenMode::ArchiveAdd, true, true, old},       {OpenMode::ArchiveAdd, false, true, {}},
        {OpenMode::SourceRead, true, true, old},       {OpenMode::SourceRead, false, false, {}},
        {OpenMode::TextRead, true, true, old},         {OpenMode::TextRead, false, false, {}},
        {OpenMode::ExtractWrite, true, true, {}},      {OpenMode::ExtractWrite, false, true, {}},
        {OpenMode::ExtractNew, true, false, old},      {OpenMode::ExtractNew, false, true, {}},
        {OpenMode::JournalWrite, true, false, old},    {OpenMode::JournalWrite, false, true, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // Without this, the file of the previous case would still be there for a case that needs
        // none.
        MemoryFiles::Clear();
        if (cases[i].Exists)
            Make("/d/f", old);
        CFile f;
        EXPECT_EQ(f.Open("/d/f", cases[i].Mode), cases[i].Opens);
        // Must come before the checks: a file opened with ExtractWrite appears at its path only on
        // closing. It also runs after a refused open.
        f.Close();
        EXPECT_EQ(CFile::Exists("/d/f"), cases[i].Exists || cases[i].Opens);
        if (CFile::Exists("/d/f")) {
            EXPECT_EQ(Contents("/d/f"), cases[i].After);
        }
    }
}

TEST_F(MemoryFilesTest, NamesThatNameNoFileAreRefused)
{
    Make("/d/f", {1});
    // Both modes would create a missing file, so a refusal here can only come from the name.
    for (const char* path : {"", "/d/", "/d/.", "/d/..", "."}) {
        CFile f;
        EXPECT_FALSE(f.Open(path, OpenMode::ArchiveAdd)) << path;
        EXPECT_FALSE(f.Open(path, OpenMode::ExtractWrite)) << path;
    }
    CFile f;
    // Refused although /d/f exists: a ".." inside the name is not resolved, whereas the "." part
    // below is skipped.
    EXPECT_FALSE(f.Open("/d/", "x/../f", OpenMode::ArchiveRead));
    EXPECT_FALSE(f.Open("/d/", "..", OpenMode::ExtractWrite));
    EXPECT_TRUE(f.Open("/d/", "./f", OpenMode::ArchiveRead));
}

TEST_F(MemoryFilesTest, SeparatorsAndDotsNameTheSameFile)
{
    Make("/a/b/c", {7, 8});
    for (const char* path : {"/a/b/c", "\\a\\b\\c", "/a//b/./c", "/a/b\\c"}) {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ArchiveRead)) << path;
        EXPECT_EQ(f.GetLength(), 2u) << path;
    }
    CFile f;
    ASSERT_TRUE(f.Open("/a/", "b\\c", OpenMode::ArchiveRead));
    // The path is reported as it was joined, with the backslash kept, though the lookup treats
    // both separators alike.
    EXPECT_EQ(f.GetFilePath(), "/a/b\\c");
    EXPECT_FALSE(CFile::Exists("a/b/c")); // relative is another name
}

TEST_F(MemoryFilesTest, LocksAreTakenWithoutWaiting)
{
    Make("/f", {1});
    CFile reader;
    ASSERT_TRUE(reader.Open("/f", OpenMode::ArchiveRead));
    CFile second, writer;
    EXPECT_TRUE(second.Open("/f", OpenMode::SourceRead)); // shared beside shared
    EXPECT_FALSE(writer.Open("/f", OpenMode::ArchiveReadWrite));
    EXPECT_FALSE(writer.Open("/f", OpenMode::ExtractWrite)); // a held file is not replaced
    reader.Close();
    second.Close();
    // Succeeds only now that both shared holders are closed; the two refused opens above left this
    // object usable.
    ASSERT_TRUE(writer.Open("/f", OpenMode::ArchiveReadWrite));
    EXPECT_FALSE(reader.Open("/f", OpenMode::ArchiveRead));
    writer.Close();
    EXPECT_TRUE(reader.Open("/f", OpenMode::ArchiveRead));
}

// Covers the ways an ExtractWrite file can end: Close and normal destruction put it at the path,
// Discard and destruction by an exception drop it.
TEST_F(MemoryFilesTest, ReplacingTakesThePathOnlyWhenClosed)
{
    Make("/f", {1, 2, 3});
    const Bytes fresh = {9, 9};
    {
        CFile f;
        ASSERT_TRUE(f.Open("/f", OpenMode::ExtractWrite));
        f.Write(fresh.data(), fresh.size());
        EXPECT_EQ(Contents("/f"), Bytes({1, 2, 3}));
        CFile other;
        EXPECT_FALSE(other.Open("/f", OpenMode::ArchiveRead)); // the old file is held meanwhile
        f.Close();
    }
    EXPECT_EQ(Contents("/f"), fresh);

    {
        CFile f;
        ASSERT_TRUE(f.Open("/f", OpenMode::ExtractWrite));
        f.Write("x", 1);
        f.Discard();
    }
    EXPECT_EQ(Contents("/f"), fresh);

    try {
        // Declared inside the try block so that its destructor runs while the exception is still
        // unwinding.
        CFile f;
        ASSERT_TRUE(f.Open("/f", OpenMode::ExtractWrite));
        f.Write("x", 1);
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Contents("/f"), fresh); // destroyed while unwinding: the old file stays

    {
        CFile f;
        ASSERT_TRUE(f.Open("/", "new", OpenMode::ExtractWrite));
        EXPECT_FALSE(CFile::Exists("/new"));
    }
    EXPECT_TRUE(CFile::Exists("/new")); // destroyed normally: kept
}

TEST_F(MemoryFilesTest, PutFileReadsTheCallersBytesAndCopiesThemBeforeAChange)
{
    unsigned char input[] = {10, 20, 30, 40};
    MemoryFiles::Put("/in", input, sizeof input);
    CFile f;
    ASSERT_TRUE(f.Open("/in", OpenMode::ArchiveReadWrite));
    // Larger than the file, so the read is short: 4 of 8 bytes.
    unsigned char got[8] = {};
    EXPECT_EQ(f.Read(got, sizeof got), 4u);
    EXPECT_EQ(Bytes(got, got + 4), Bytes(input, input + 4));
    // The read left the position at 4. From offset 1 the write turns 20 into 0x55, and the new
    // length of 6 adds two zero bytes.
    f.Seek(1, SeekFrom::Begin);
    f.Write("\x55", 1);
    f.SetLength(6);
    f.Close();
    EXPECT_EQ(Bytes(input, input + 4), Bytes({10, 20, 30, 40}));
    EXPECT_EQ(Contents("/in"), Bytes({10, 0x55, 30, 40, 0, 0}));
}

TEST_F(MemoryFilesTest, LengthOnlyFilesCountWritesAndKeepNoBytes)
{
    MemoryFiles::KeepLengthOnly("/sink");
    const Bytes piece(1000, 0xAB);
    // The second round replaces the file again, which shows that the path stays length-only after
    // a replacement.
    for (int round = 0; round < 2; ++round) {
        CFile f;
        ASSERT_TRUE(f.Open("/sink", OpenMode::ExtractWrite));
        f.Write(piece.data(), piece.size());
        // Skips from 1000 to 5000; the 10 bytes written there make the length 5010.
        f.Seek(5000, SeekFrom::Begin);
        f.Write(piece.data(), 10);
        EXPECT_EQ(f.GetLength(), 5010u);
        f.Close();
    }
    const unsigned char* data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(MemoryFiles::View("/sink", data, size));
    CFile f;
    ASSERT_TRUE(f.Open("/sink", OpenMode::ArchiveRead));
    // Filled with ones so that the zeros compared below must come from the read.
    unsigned char got[4] = {1, 1, 1, 1};
    EXPECT_EQ(f.Read(got, 4), 4u);
    EXPECT_EQ(Bytes(got, got + 4), Bytes(4, 0));
}

TEST_F(MemoryFilesTest, ReadsWritesAndSeeksFollowTheFile)
{
    Make("/f", {1, 2, 3, 4, 5});
    CFile f;
    ASSERT_TRUE(f.Open("/f", OpenMode::ArchiveRead));
    // 5 - 2 = 3, so two bytes (4 and 5) remain for a read of four.
    EXPECT_EQ(f.Seek(-2, SeekFrom::End), 3u);
    unsigned char got[4] = {};
    EXPECT_EQ(f.Read(got, 4), 2u);
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(f.Read(got, 4), 0u); // at the end
    // Seeking behind the end is allowed, 5 + 1 = 6; only a position before the start raises.
    EXPECT_EQ(f.Seek(1, SeekFrom::Current), 6u);
    EXPECT_EQ(f.Read(got, 4), 0u); // past the end
    EXPECT_THROW(f.Seek(-1, SeekFrom::Begin), CFileException);
    EXPECT_THROW(f.Write("x", 1), CFileException); // opened to read only
    f.Close();

    CFile w;
    ASSERT_TRUE(w.Open("/g", OpenMode::ExtractNew));
    EXPECT_THROW(w.Read(got, 1), CFileException); // opened to write only
    w.Seek(3, SeekFrom::Begin);
    w.Write("\x07", 1); // past the end: the gap reads as zeros
    // The write ended at length 4; reserving 6 raises the length itself, and the added bytes are
    // still there as zeros after the close.
    w.Reserve(6);
    EXPECT_EQ(w.GetLength(), 6u);
    w.Close();
    EXPECT_EQ(Contents("/g"), Bytes({0, 0, 0, 7, 0, 0}));
    EXPECT_TRUE(CFile::Remove("/g"));
    EXPECT_FALSE(CFile::Remove("/g"));
}

TEST_F(MemoryFilesTest, TemporaryFilesHaveNoNameAndGoWhenRemoved)
{
    CTempFile a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    // Both files are open at once and hold different bytes, so a shared store entry would show in
    // the length or the text read back.
    a.File().Write("abc", 3);
    b.File().Write("z", 1);
    a.File().Seek(0, SeekFrom::Begin);
    char got[4] = {};
    EXPECT_EQ(a.File().Read(got, 4), 3u);
    EXPECT_EQ(std::string(got, 3), "abc");
    EXPECT_EQ(b.File().GetLength(), 1u);
    EXPECT_FALSE(CFile::Exists(a.Path()));
    // Also closes the file object that File() hands out.
    a.Remove();
    EXPECT_FALSE(a.File().IsOpen());
}

} // namespace

#include "platform/File.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "support/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using test::Bytes;
using test::ScratchDir;

namespace {

struct ModeInfo {
    OpenMode Mode;
    const char* Name;
    bool Shared;       // takes a shared lock (the mode only reads)
    bool ExistingOnly; // fails on a missing file
};

const std::vector<ModeInfo>& Modes()
{
    static const std::vector<ModeInfo> modes = {
        {OpenMode::ArchiveRead, "ArchiveRead", true, true},
        {OpenMode::ArchiveReadWrite, "ArchiveReadWrite", false, true},
        {OpenMode::ArchiveAdd, "ArchiveAdd", false, false},
        {OpenMode::SourceRead, "SourceRead", true, true},
        {OpenMode::ExtractWrite, "ExtractWrite", false, false},
        {OpenMode::TextRead, "TextRead", true, true},
    };
    return modes;
}

// Whether an independent open of the file can take the lock (LOCK_SH or LOCK_EX) right now.
bool CanLock(const std::string& path, int lock)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::flock(fd, lock | LOCK_NB) == 0;
    ::close(fd);
    return ok;
}

// Holds a flock on its own descriptor of the file until destroyed or released.
class HeldLock {
public:
    HeldLock(const std::string& path, int lock) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0 || ::flock(m_fd, lock | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    ~HeldLock() { Release(); }
    void Release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

Bytes ReadAll(CFile& file)
{
    Bytes out(static_cast<size_t>(file.GetLength()) + 16);
    file.Seek(0, SeekFrom::Begin);
    out.resize(file.Read(out.data(), out.size()));
    return out;
}

} // namespace

TEST(FileOpenTest, ExistingOnlyModesFailOnMissingFileAndCreateNothing)
{
    ScratchDir dir;
    for (const ModeInfo& m : Modes()) {
        if (!m.ExistingOnly)
            continue;
        CFile f;
        EXPECT_FALSE(f.Open(dir / "missing", m.Mode)) << m.Name;
        EXPECT_FALSE(f.IsOpen()) << m.Name;
        EXPECT_FALSE(test::Exists(dir / "missing")) << m.Name;
    }
}

TEST(FileOpenTest, ArchiveAddCreatesMissingFileAndKeepsExistingContents)
{
    ScratchDir dir;
    {
        CFile f;
        ASSERT_TRUE(f.Open(dir / "new.dat", OpenMode::ArchiveAdd));
        EXPECT_EQ(f.GetLength(), 0u);
    }
    EXPECT_TRUE(test::Exists(dir / "new.dat"));

    test::WriteText(dir / "old.dat", "hello");
    CFile f;
    ASSERT_TRUE(f.Open(dir / "old.dat", OpenMode::ArchiveAdd));
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(f.GetPosition(), 0u);
    f.SeekToEnd();
    f.Write(" world", 6);
    EXPECT_EQ(ReadAll(f), test::ToBytes("hello world"));
}

TEST(FileOpenTest, ExtractWriteCreatesOrCutsToZero)
{
    ScratchDir dir;
    {
        CFile f;
        ASSERT_TRUE(f.Open(dir / "new.img", OpenMode::ExtractWrite));
        EXPECT_EQ(f.GetLength(), 0u);
    }
    EXPECT_TRUE(test::Exists(dir / "new.img"));

    test::WriteText(dir / "old.img", "previous contents");
    {
        CFile f;
        ASSERT_TRUE(f.Open(dir / "old.img", OpenMode::ExtractWrite));
        EXPECT_EQ(f.GetLength(), 0u);
        f.Write("new", 3);
    }
    EXPECT_EQ(test::ReadText(dir / "old.img"), "new");
}

TEST(FileOpenTest, ExistingModesOpenWithoutChangingTheFile)
{
    ScratchDir dir;
    for (const ModeInfo& m : Modes()) {
        if (!m.ExistingOnly)
            continue;
        test::WriteText(dir / "f", "0123456789");
        CFile f;
        ASSERT_TRUE(f.Open(dir / "f", m.Mode)) << m.Name;
        EXPECT_EQ(f.GetLength(), 10u) << m.Name;
        EXPECT_EQ(f.GetFilePath(), dir / "f") << m.Name;
        f.Close();
        EXPECT_FALSE(f.IsOpen()) << m.Name;
        EXPECT_EQ(test::ReadText(dir / "f"), "0123456789") << m.Name;
    }
}

TEST(FileOpenTest, DirectoryIsRefusedInEveryMode)
{
    ScratchDir dir;
    test::MakeDirs(dir / "sub");
    for (const ModeInfo& m : Modes()) {
        CFile f;
        EXPECT_FALSE(f.Open(dir / "sub", m.Mode)) << m.Name;
        EXPECT_FALSE(f.IsOpen()) << m.Name;
    }
}

TEST(FileOpenTest, ReadOnlyModesRefuseWritesAndExtractWriteRefusesReads)
{
    ScratchDir dir;
    test::WriteText(dir / "f", "abc");
    for (const ModeInfo& m : Modes()) {
        if (!m.Shared)
            continue;
        CFile f;
        ASSERT_TRUE(f.Open(dir / "f", m.Mode)) << m.Name;
        EXPECT_THROW(f.Write("x", 1), CFileException) << m.Name;
    }
    EXPECT_EQ(test::ReadText(dir / "f"), "abc");

    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ExtractWrite));
    char c;
    EXPECT_THROW(f.Read(&c, 1), CFileException);
}

TEST(FileOpenTest, BackslashesInPathsActAsSlashes)
{
    ScratchDir dir;
    test::MakeDirs(dir / "a/b");
    const std::string windowsStyle = dir.Path() + "\\a\\b\\x.img";
    {
        CFile f;
        ASSERT_TRUE(f.Open(windowsStyle, OpenMode::ExtractWrite));
        f.Write("data", 4);
    }
    EXPECT_EQ(test::ReadText(dir / "a/b/x.img"), "data");

    CFile f;
    ASSERT_TRUE(f.Open(dir.Path() + "\\a/b\\x.img", OpenMode::SourceRead));
    EXPECT_EQ(f.GetLength(), 4u);
    f.Close();

    EXPECT_TRUE(CFile::Remove(windowsStyle));
    EXPECT_FALSE(test::Exists(dir / "a/b/x.img"));
    EXPECT_FALSE(CFile::Remove(windowsStyle)); // already gone
}

TEST(FileOpenTest, OpenOnAnOpenObjectReleasesTheFirstFile)
{
    ScratchDir dir;
    test::WriteText(dir / "one", "1");
    test::WriteText(dir / "two", "22");
    CFile f;
    ASSERT_TRUE(f.Open(dir / "one", OpenMode::ArchiveReadWrite));
    ASSERT_TRUE(f.Open(dir / "two", OpenMode::ArchiveReadWrite));
    EXPECT_EQ(f.GetLength(), 2u);
    EXPECT_TRUE(CanLock(dir / "one", LOCK_EX)); // the first file's lock went with its handle
    EXPECT_FALSE(CanLock(dir / "two", LOCK_EX));
    f.Close();
    EXPECT_TRUE(CanLock(dir / "two", LOCK_EX));
}

TEST(FileIoTest, ReadReturnsCountsAndIsShortOnlyAtTheEnd)
{
    ScratchDir dir;
    test::WriteText(dir / "f", "0123456789");
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::SourceRead));
    char buf[32];
    EXPECT_EQ(f.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.Read(buf, 0), 0u);
    EXPECT_EQ(f.Read(buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_EQ(f.GetPosition(), 10u);
}

// A pipe delivers its bytes in the pieces they were written in; Read must keep reading until it
// has the count asked for or the writer has closed.
TEST(FileIoTest, ReadCollectsPartialReadsUntilTheCountOrTheEnd)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Opened by name, as a response file that is a pipe would be.
    CFile f;
    ASSERT_TRUE(f.Open("/dev/fd/" + std::to_string(fds[0]), OpenMode::TextRead));
    ::close(fds[0]);
    std::thread writer([w = fds[1]] {
        EXPECT_EQ(::write(w, "abc", 3), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(w, "defg", 4), 4);
        ::close(w);
    });
    char buf[16];
    size_t first = f.Read(buf, 5);
    size_t second = f.Read(buf + 5, 10);
    size_t third = f.Read(buf, 10);
    writer.join();
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(std::string(buf, 7), "abcdefg");
    EXPECT_EQ(third, 0u);
}

TEST(FileIoTest, SeekPositionLengthAndSetLength)
{
    ScratchDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveAdd));
    f.Write("0123456789", 10);
    EXPECT_EQ(f.GetPosition(), 10u);
    EXPECT_EQ(f.GetLength(), 10u);

    EXPECT_EQ(f.Seek(3, SeekFrom::Begin), 3u);
    EXPECT_EQ(f.Seek(2, SeekFrom::Current), 5u);
    EXPECT_EQ(f.Seek(-4, SeekFrom::End), 6u);
    EXPECT_EQ(f.GetPosition(), 6u);
    EXPECT_EQ(f.SeekToEnd(), 10u);

    // Writing past the end extends the file with zeros in between.
    f.Seek(12, SeekFrom::Begin);
    f.Write("Z", 1);
    EXPECT_EQ(f.GetLength(), 13u);
    EXPECT_EQ(ReadAll(f), test::ToBytes(std::string("0123456789\0\0Z", 13)));

    f.SetLength(4);
    EXPECT_EQ(f.GetLength(), 4u);
    EXPECT_EQ(ReadAll(f), test::ToBytes("0123"));
    f.SetLength(6);
    EXPECT_EQ(ReadAll(f), test::ToBytes(std::string("0123\0\0", 6)));
}

// Reads (also short ones at the end), writes, seeks from every origin, failed seeks and cuts in
// any order leave the position and the contents where a plain model of the file has them.
TEST(FileIoTest, PositionAndContentsFollowAnyMixOfOperations)
{
    ScratchDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveAdd));
    std::string model;
    uint64_t pos = 0;
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(random() % 6);
        if (op == 0) { // write
            std::string piece(1 + random() % 40, static_cast<char>('a' + step % 26));
            f.Write(piece.data(), piece.size());
            if (model.size() < pos + piece.size())
                model.resize(pos + piece.size(), '\0');
            model.replace(pos, piece.size(), piece);
            pos += piece.size();
        } else if (op == 1) { // read, possibly past the end
            char buffer[64];
            const size_t want = 1 + random() % sizeof buffer;
            const size_t got = f.Read(buffer, want);
            const size_t expected = pos >= model.size() ? 0 : std::min<size_t>(want, model.size() - pos);
            ASSERT_EQ(got, expected) << "step " << step;
            ASSERT_EQ(std::string(buffer, got), model.substr(std::min<uint64_t>(pos, model.size()), expected));
            pos += got;
        } else if (op == 2) { // seek from the start, the position or the end
            const int from = static_cast<int>(random() % 3);
            const int64_t base = from == 0   ? 0
                                 : from == 1 ? static_cast<int64_t>(pos)
                                             : static_cast<int64_t>(model.size());
            const int64_t target = static_cast<int64_t>(random() % (model.size() + 20));
            EXPECT_EQ(f.Seek(target - base, from == 0   ? SeekFrom::Begin
                                            : from == 1 ? SeekFrom::Current
                                                        : SeekFrom::End),
                      static_cast<uint64_t>(target));
            pos = static_cast<uint64_t>(target);
        } else if (op == 3) { // a seek before the start fails and moves nothing
            EXPECT_THROW(f.Seek(-static_cast<int64_t>(pos) - 1, SeekFrom::Current), CFileException);
        } else if (op == 4) { // cut or extend: the position stays
            const uint64_t n = random() % (model.size() + 30);
            f.SetLength(n);
            model.resize(n, '\0');
        } else {
            ASSERT_EQ(f.GetLength(), model.size()) << "step " << step;
            // A seek from the position asks the system: its offset agrees with the model too.
            ASSERT_EQ(f.Seek(0, SeekFrom::Current), pos) << "step " << step;
        }
        ASSERT_EQ(f.GetPosition(), pos) << "step " << step;
    }
    f.Close();
    EXPECT_EQ(test::ReadFile(dir / "f"), test::ToBytes(model));

    // Opened again, the object starts at the first byte.
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveReadWrite));
    EXPECT_EQ(f.GetPosition(), 0u);
    char first = 0;
    if (!model.empty()) {
        ASSERT_EQ(f.Read(&first, 1), 1u);
        EXPECT_EQ(first, model[0]);
        EXPECT_EQ(f.Seek(0, SeekFrom::Current), 1u);
    }
}

TEST(FileIoTest, SeekBeforeTheStartRaises)
{
    ScratchDir dir;
    test::WriteText(dir / "f", "abc");
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveRead));
    EXPECT_THROW(f.Seek(-1, SeekFrom::Begin), CFileException);
    EXPECT_THROW(f.Seek(-4, SeekFrom::End), CFileException);
    EXPECT_EQ(f.GetPosition(), 0u);
}

TEST(FileIoTest, ReserveGrowsToTheSizeAndKeepsContents)
{
    ScratchDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveAdd));
    Bytes data = test::RandomBytes(5000, 1);
    f.Write(data.data(), data.size());
    f.Reserve(100000);
    EXPECT_EQ(f.GetLength(), 100000u);
    Bytes all = ReadAll(f);
    ASSERT_EQ(all.size(), 100000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));

    f.Reserve(10); // less than the length: nothing changes
    EXPECT_EQ(f.GetLength(), 100000u);
}

// The scratch space past the end: the file's users see the file without it, its writers reach
// it from other threads, growth into it is refused until its start moves up, and what is left
// of it goes at the end.
class ScratchObserver : public CFileChangeObserver {
public:
    size_t BeforeWrite(CFile&, uint64_t, const void*, size_t) override { return 0; }
    void BeforeLength(CFile&, uint64_t, uint64_t) override {}
    void BeforeScratch(CFile& file) override { LengthSeen = file.GetLength(), ++Told; }
    int Told = 0;
    uint64_t LengthSeen = 0;
};

uint64_t SizeOnDisk(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

TEST(FileScratchTest, ScratchBytesAreNotTheFilesAndGoAtTheEnd)
{
    for (const bool closeOnly : {false, true}) {
        ScratchDir dir;
        CFile f;
        ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveAdd));
        ASSERT_TRUE(f.ScratchSupported()) << "the scratch folder's file system has no holes";
        f.Write("0123456789", 10);
        ScratchObserver observer;
        f.SetChangeObserver(&observer);
        EXPECT_THROW(f.BeginScratch(10), CFileException); // not past the end
        const uint64_t from = 1 << 16;
        f.BeginScratch(from);
        EXPECT_EQ(observer.Told, 1);
        EXPECT_EQ(observer.LengthSeen, 10u);
        // Written from another thread, at its offset, without the position.
        f.Seek(2, SeekFrom::Begin);
        std::thread([&] { f.ScratchWrite(from + 100, "SCRATCH", 7); }).join();
        EXPECT_EQ(f.GetPosition(), 2u);
        char back[7] = {};
        EXPECT_EQ(f.ScratchRead(from + 100, back, 7), 7u);
        EXPECT_EQ(std::string(back, 7), "SCRATCH");
        EXPECT_THROW(f.ScratchWrite(from - 1, "x", 1), CFileException);
        // For everything else the file ends at 10.
        EXPECT_EQ(f.GetLength(), 10u);
        EXPECT_EQ(f.SeekToEnd(), 10u);
        EXPECT_EQ(f.Seek(-3, SeekFrom::End), 7u);
        char tail[16];
        EXPECT_EQ(f.Read(tail, sizeof tail), 3u);
        EXPECT_EQ(ReadAll(f), test::ToBytes("0123456789"));
        // A cut reads as zeros when the file grows again, by a write past the end or a length.
        f.SetLength(4);
        EXPECT_EQ(f.GetLength(), 4u);
        f.Seek(8, SeekFrom::Begin);
        f.Write("AB", 2);
        EXPECT_EQ(ReadAll(f), test::ToBytes(std::string("0123\0\0\0\0AB", 10)));
        f.SetLength(12);
        EXPECT_EQ(ReadAll(f), test::ToBytes(std::string("0123\0\0\0\0AB\0\0", 12)));
        f.SetLength(10);
        EXPECT_GT(SizeOnDisk(dir / "f"), from); // the scratch bytes are still there
        if (closeOnly) {
            f.Close();
        } else {
            f.EndScratch();
            EXPECT_FALSE(f.HasScratch());
            EXPECT_EQ(SizeOnDisk(dir / "f"), 10u);
            f.Close();
        }
        EXPECT_EQ(test::ReadFile(dir / "f"), test::ToBytes(std::string("0123\0\0\0\0AB", 10)));
    }
}

TEST(FileScratchTest, GrowthIntoTheScratchIsRefused)
{
    ScratchDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveAdd));
    const uint64_t from = 8192;
    f.BeginScratch(from);
    const Bytes ahead = test::RandomBytes(4096, 1);
    f.ScratchWrite(from, ahead.data(), ahead.size());
    const Bytes data = test::RandomBytes(from + 1, 2);
    EXPECT_THROW(f.Write(data.data(), data.size()), CFileException);
    EXPECT_THROW(f.SetLength(from + 1), CFileException);
    EXPECT_THROW(f.Reserve(from + 1), CFileException);
    EXPECT_EQ(f.GetLength(), 0u);
    f.Seek(0, SeekFrom::Begin);
    f.Write(data.data(), from); // up to the start is the file's
    unsigned char back[16];
    EXPECT_EQ(f.ScratchRead(from, back, sizeof back), sizeof back);
    EXPECT_TRUE(std::equal(back, back + sizeof back, ahead.begin())) << "the file's bytes and the scratch's meet";
    // Giving the space back keeps the file's bytes.
    f.ScratchRelease(from, ahead.size());
    EXPECT_EQ(ReadAll(f), Bytes(data.begin(), data.begin() + from));
    f.EndScratch();
    f.Close();
    EXPECT_EQ(test::ReadFile(dir / "f"), Bytes(data.begin(), data.begin() + from));
}

// Runs in a child: a file-size limit of 1000 bytes, with SIGXFSZ ignored by the program's
// handlers so that the limit turns into a write error.
static void LimitFileSize()
{
    InstallInterruptHandlers();
    test::SetFileSizeLimit(1000);
}

TEST(FileLimitDeathTest, WriteBeyondTheFileSizeLimitRaisesFileException)
{
    ScratchDir dir;
    const std::string path = dir / "big";
    EXPECT_EXIT(
        {
            LimitFileSize();
            CFile f;
            if (!f.Open(path, OpenMode::ExtractWrite))
                ::_exit(2);
            std::vector<char> data(4000, 'x');
            try {
                f.Write(data.data(), data.size());
            } catch (const CFileException& e) {
                ::_exit(e.Error() == std::errc::file_too_large ? 0 : 3);
            }
            ::_exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileLimitDeathTest, ReserveBeyondTheFileSizeLimitRaisesAndKeepsTheLength)
{
    ScratchDir dir;
    const std::string path = dir / "big";
    test::WriteText(path, "0123456789");
    EXPECT_EXIT(
        {
            LimitFileSize();
            CFile f;
            if (!f.Open(path, OpenMode::ArchiveReadWrite))
                ::_exit(2);
            try {
                f.Reserve(5000);
            } catch (const CFileException&) {
                ::_exit(f.GetLength() == 10 ? 0 : 3);
            }
            ::_exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::ReadText(path), "0123456789");
}

TEST(FileLimitDeathTest, RequireWritableRaisesOnlyPastTheFileSizeLimit)
{
    ScratchDir dir;
    const std::string path = dir / "f";
    test::WriteText(path, "abc");
    struct rlimit rl;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &rl), 0);
    if (rl.rlim_cur == RLIM_INFINITY) {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ArchiveReadWrite));
        EXPECT_NO_THROW(f.RequireWritable(uint64_t(1) << 40)) << "no limit, no refusal";
    }
    EXPECT_EXIT(
        {
            LimitFileSize();
            CFile f;
            if (!f.Open(path, OpenMode::ArchiveReadWrite))
                ::_exit(2);
            try {
                f.RequireWritable(0);
                f.RequireWritable(1000); // bytes 0 to 999 may be written
            } catch (...) {
                ::_exit(3);
            }
            try {
                f.RequireWritable(1001);
            } catch (const CFileException& e) {
                ::_exit(e.Error() == std::errc::file_too_large && f.GetLength() == 3 ? 0 : 4);
            }
            ::_exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileLockTest, ReadingModesTakeASharedLockWritingModesAnExclusiveOne)
{
    ScratchDir dir;
    for (const ModeInfo& m : Modes()) {
        test::WriteText(dir / "f", "abc");
        CFile f;
        ASSERT_TRUE(f.Open(dir / "f", m.Mode)) << m.Name;
        EXPECT_EQ(CanLock(dir / "f", LOCK_SH), m.Shared) << m.Name;
        EXPECT_FALSE(CanLock(dir / "f", LOCK_EX)) << m.Name;
        f.Close();
        EXPECT_TRUE(CanLock(dir / "f", LOCK_EX)) << m.Name << ": Close releases the lock";
    }
}

// Two opens of one file inside the process: only two reading modes go together.
TEST(FileLockTest, SecondOpenSucceedsOnlyWhenBothModesRead)
{
    ScratchDir dir;
    for (const ModeInfo& first : Modes())
        for (const ModeInfo& second : Modes()) {
            test::WriteText(dir / "f", "abc");
            CFile a, b;
            ASSERT_TRUE(a.Open(dir / "f", first.Mode)) << first.Name;
            bool expected = first.Shared && second.Shared;
            EXPECT_EQ(b.Open(dir / "f", second.Mode), expected) << first.Name << " then " << second.Name;
            EXPECT_EQ(b.IsOpen(), expected) << first.Name << " then " << second.Name;
        }
}

// A lock held elsewhere must make Open fail at once, not wait for the lock to be released.
TEST(FileLockTest, LockThatCannotBeHadMakesOpenFailWithoutWaiting)
{
    ScratchDir dir;
    const std::string path = dir / "f";
    test::WriteText(path, "abc");
    for (const ModeInfo& m : Modes()) {
        HeldLock held(path, LOCK_EX);
        std::future<bool> opened = std::async(std::launch::async, [&] {
            CFile f;
            return f.Open(path, m.Mode);
        });
        if (opened.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            held.Release();
            opened.get();
            ADD_FAILURE() << m.Name << ": Open waited for the lock";
            continue;
        }
        EXPECT_FALSE(opened.get()) << m.Name;
    }
}

TEST(FileLockTest, RefusedExtractWriteLeavesTheFileUncut)
{
    ScratchDir dir;
    const std::string path = dir / "f";
    const Bytes data = test::RandomBytes(3000, 2);
    test::WriteFile(path, data);
    {
        HeldLock held(path, LOCK_SH);
        CFile f;
        EXPECT_FALSE(f.Open(path, OpenMode::ExtractWrite));
    }
    EXPECT_EQ(test::ReadFile(path), data);
    {
        CFile reader;
        ASSERT_TRUE(reader.Open(path, OpenMode::SourceRead));
        CFile f;
        EXPECT_FALSE(f.Open(path, OpenMode::ExtractWrite));
    }
    EXPECT_EQ(test::ReadFile(path), data);
}

// An extracted file takes the place of what stood at its path only when it is closed; an error
// that unwinds the stack while it is written, or Discard, leaves the old file and no trace of the
// new one.
TEST(FileReplaceTest, NewFileTakesThePathAtCloseAndIsDroppedWhenAnErrorUnwinds)
{
    ScratchDir dir;
    const std::string path = dir / "f";
    test::WriteText(dir / "other", "shared contents");
    ASSERT_EQ(::link((dir / "other").c_str(), path.c_str()), 0);
    try {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ExtractWrite));
        f.Write("half", 4);
        EXPECT_EQ(test::ReadText(path), "shared contents"); // not seen before it is complete
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(test::ReadText(path), "shared contents");
    EXPECT_EQ(test::ReadText(dir / "other"), "shared contents");
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ExtractWrite));
        f.Write("given up", 8);
        f.Discard();
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_EQ(test::ReadText(path), "shared contents");
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ExtractWrite));
        f.Write("new", 3);
        f.Close();
    }
    EXPECT_EQ(test::ReadText(path), "new");
    EXPECT_EQ(test::ReadText(dir / "other"), "shared contents"); // the hard link was replaced
    // No temporary file is left beside them.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.Path().c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "other"}));
}

namespace {

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> NamesIn(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the file system of the directory makes files without a name (O_TMPFILE).
bool MakesUnnamedFiles(const std::string& dir)
{
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    (void)dir;
    return false;
#endif
}

// Sets the process's file-creation mask while it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

mode_t RightsOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Where the file system makes unnamed files, the new file has no name at all while it is
// written: nothing beside the path shows it, and a process killed meanwhile leaves nothing. It
// gets the system's default rights, not those of the file it replaces.
TEST(FileReplaceTest, NewFileHasNoNameUntilItIsComplete)
{
    ScratchDir dir;
    if (!MakesUnnamedFiles(dir.Path()))
        GTEST_SKIP() << "the file system makes no unnamed files";
    const std::string path = dir / "f";
    test::WriteText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ScopedUmask mask(027);
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::ExtractWrite));
        const Bytes data = test::RandomBytes(100000, 3);
        f.Write(data.data(), data.size());
        EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"f"});
        EXPECT_EQ(test::ReadText(path), "old");
        f.Close();
        EXPECT_EQ(test::ReadFile(path), data);
    }
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"f"});
    EXPECT_EQ(RightsOf(path), mode_t(0640));
    {
        CFile f;
        ASSERT_TRUE(f.Open(dir / "new", OpenMode::ExtractWrite));
        f.Write("n", 1);
        EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"f"});
    }
    EXPECT_EQ(test::ReadText(dir / "new"), "n");
    EXPECT_EQ(RightsOf(dir / "new"), mode_t(0640));

    // Killed while it writes the new file: the path keeps the old one, and nothing is beside it.
    const int status = test::RunInChild(test::ChildOutput::Kept, [&] {
        CFile f;
        if (!f.Open(path, OpenMode::ExtractWrite))
            return 1;
        const Bytes half = test::RandomBytes(50000, 4);
        f.Write(half.data(), half.size());
        ::raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"f", "new"}));
    EXPECT_EQ(test::ReadFile(path).size(), 100000u);
}

// Replacement names carry a check of their random part: every name the program gives passes; a
// name that differs in its check or its form, or has the form of an older program's, does not,
// and one that differs in a letter of the random part passes only by chance (1 in 36^4).
TEST(FileReplaceTest, ReplacementNamesCarryAMarkThatOtherNamesLack)
{
    size_t passedByChance = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string name = ReplacementName();
        ASSERT_TRUE(IsReplacementName(name)) << name;
        ASSERT_EQ(name.compare(0, 6, ".vdat-"), 0) << name;
        ASSERT_EQ(name.size(), 19u) << name;
        for (size_t at = 0; at < name.size(); ++at) {
            std::string changed = name;
            changed[at] = changed[at] == 'a' ? 'b' : 'a';
            if (at >= 6 && at < 14)
                passedByChance += IsReplacementName(changed);
            else
                EXPECT_FALSE(IsReplacementName(changed)) << changed;
        }
        EXPECT_FALSE(IsReplacementName(name + "x"));
        EXPECT_FALSE(IsReplacementName(name.substr(0, name.size() - 1)));
    }
    EXPECT_LE(passedByChance, 1u);
    for (const std::string name : {"", ".vdat-", ".vdat-abcdefgh", ".vdat-ABCDEFGH-abcd", "vdat-abcdefgh-abcd"})
        EXPECT_FALSE(IsReplacementName(name)) << name;
}

// A file that replaces another first removes, once per directory, what killed runs left there:
// regular files of this user with a marked name that nobody holds. A marked name that is no
// file, is held by a running replacement or belongs to another user, and every other name, stay.
TEST(FileReplaceTest, ReplacingRemovesOnlyTheProgramsOwnLeftovers)
{
    ScratchDir dir;
    const std::string path = dir / "f";
    test::WriteText(path, "old");
    const std::string left1 = ReplacementName(), left2 = ReplacementName();
    test::WriteText(dir / left1, "half a file");
    test::WriteText(dir / left2, "");
    const std::string held = ReplacementName();
    test::WriteText(dir / held, "being written");
    const std::string folder = ReplacementName();
    test::MakeDirs(dir / folder);
    const std::string link = ReplacementName();
    test::WriteText(dir / "target", "kept");
    ASSERT_EQ(::symlink("target", (dir / link).c_str()), 0);
    const std::string fifo = ReplacementName();
    ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    std::string foreign = ReplacementName();
    test::WriteText(dir / foreign, "another user's");
    if (::geteuid() != 0 || ::chown((dir / foreign).c_str(), 1, 1) != 0)
        foreign.clear(); // only root can give a file away
    std::vector<std::string> others = {".vdat-abcdefgh", "notes.txt", ReplacementName() + "~"};
    std::string wrongCheck = ReplacementName();
    wrongCheck.back() = wrongCheck.back() == '0' ? '1' : '0';
    others.push_back(wrongCheck);
    for (const std::string& name : others)
        test::WriteText(dir / name, "a user's file");

    std::vector<std::string> kept = {"f", held, folder, link, fifo, "target"};
    kept.insert(kept.end(), others.begin(), others.end());
    if (!foreign.empty())
        kept.push_back(foreign);
    std::sort(kept.begin(), kept.end());
    {
        HeldLock holder(dir / held, LOCK_EX);
        CFile f;
        ASSERT_TRUE(f.Open(dir / "new", OpenMode::ExtractWrite));
        f.Close();
        EXPECT_TRUE(test::Exists(dir / left1)) << "nothing is replaced: nothing is removed";
        ASSERT_TRUE(f.Open(path, OpenMode::ExtractWrite));
        f.Write("new", 3);
        f.Close();
    }
    kept.push_back("new");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(NamesIn(dir.Path()), kept);
    EXPECT_EQ(test::ReadText(path), "new");
    EXPECT_EQ(test::ReadText(dir / held), "being written");
    EXPECT_EQ(test::ReadText(dir / "target"), "kept");
    for (const std::string& name : others)
        EXPECT_EQ(test::ReadText(dir / name), "a user's file") << name;

    // The directory was looked through once: a leftover made since then stays for another run.
    const std::string later = ReplacementName();
    test::WriteText(dir / later, "later");
    CFile f;
    ASSERT_TRUE(f.Open(path, OpenMode::ExtractWrite));
    f.Close();
    EXPECT_TRUE(test::Exists(dir / later));
}

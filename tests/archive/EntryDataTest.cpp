#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using test::Bytes;
using test::ScratchDir;

namespace {

Bytes Slice(const Bytes& data, size_t from, size_t n) { return Bytes(data.begin() + from, data.begin() + from + n); }

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ExtractSinkTest, PassesBytesOnUpToTheRealSize)
{
    struct Case {
        const char* What;
        uint32_t RealSize;
        std::vector<size_t> Writes;
        std::vector<bool> Results;
        bool Complete;
        size_t Written;
    };
    const std::vector<Case> cases = {
        {"exact in two writes", 10, {4, 6}, {true, true}, true, 10},
        {"short", 10, {3}, {true}, false, 3},
        {"second write passes the size", 10, {4, 7}, {true, false}, true, 10},
        {"one write past the size", 10, {12}, {false}, true, 10},
        {"nothing after the size", 10, {10, 0, 1}, {true, true, false}, true, 10},
        {"empty entry", 0, {0}, {true}, true, 0},
        {"empty entry refuses a byte", 0, {1}, {false}, true, 0},
        {"no writes", 5, {}, {}, false, 0},
    };
    ScratchDir dir;
    const Bytes data = test::RandomBytes(64, 8);
    for (const Case& c : cases) {
        CFile f;
        ASSERT_TRUE(f.Open(dir / "out", OpenMode::ExtractWrite));
        CArchive ar(&f, CArchive::store);
        CExtractSink sink(ar, c.RealSize);
        size_t at = 0;
        for (size_t i = 0; i < c.Writes.size(); ++i) {
            EXPECT_EQ(sink.Write(data.data() + at, c.Writes[i]), c.Results[i]) << c.What << ", write " << i;
            at += c.Writes[i];
        }
        EXPECT_EQ(sink.Complete(), c.Complete) << c.What;
        ar.Close();
        f.Close();
        EXPECT_EQ(test::ReadFile(dir / "out"), Slice(data, 0, c.Written)) << c.What;
    }
}

TEST(CopyFileToSinkTest, CopiesFromThePositionAndStopsOnShortReadOrRefusal)
{
    ScratchDir dir;
    const Bytes data = test::RandomBytes(200000, 9);
    test::WriteFile(dir / "in", data);
    struct Case {
        const char* What;
        uint64_t From;
        uint32_t Count;
        uint32_t RealSize;
        bool Result;
        size_t Written;
    };
    const std::vector<Case> cases = {
        {"several pieces", 1000, 150000, 150000, true, 150000},
        {"nothing", 5, 0, 0, true, 0},
        {"read falls short", 100000, 100001, 100001, false, 65536},
        {"sink refuses", 0, 70000, 100, false, 100},
    };
    for (const Case& c : cases) {
        CFile in, out;
        ASSERT_TRUE(in.Open(dir / "in", OpenMode::SourceRead));
        ASSERT_TRUE(out.Open(dir / "out", OpenMode::ExtractWrite));
        in.Seek(static_cast<int64_t>(c.From), SeekFrom::Begin);
        CArchive ar(&out, CArchive::store);
        CExtractSink sink(ar, c.RealSize);
        EXPECT_EQ(CopyFileToSink(in, c.Count, sink), c.Result) << c.What;
        ar.Close();
        out.Close();
        EXPECT_EQ(test::ReadFile(dir / "out"), Slice(data, c.From, c.Written)) << c.What;
    }
}

TEST(MoveWithinFileTest, MovesBytesEitherWay)
{
    ScratchDir dir;
    const Bytes data = test::RandomBytes(300000, 10);
    struct Case {
        uint64_t Src, Dst;
        uint32_t Count;
    };
    const std::vector<Case> cases = {
        {100000, 10, 150000},   // overlapping, several pieces
        {200000, 0, 65536},     // apart, one whole piece
        {70000, 69999, 140000}, // overlapping by all but one byte
        {5, 5, 1000},           // in place
        {0, 0, 0},              // nothing
        {299999, 0, 1},         // the last byte
        {10, 100000, 150000},   // up, overlapping, several pieces
        {69999, 70000, 140000}, // up by one byte
        {0, 200000, 65536},     // up, apart
    };
    for (const Case& c : cases) {
        test::WriteFile(dir / "f", data);
        CFile f;
        ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveReadWrite));
        std::vector<unsigned char> buffer;
        EXPECT_TRUE(MoveWithinFile(f, c.Src, c.Dst, c.Count, buffer)) << c.Src << " -> " << c.Dst;
        EXPECT_GE(buffer.size(), CopyPieceSize);
        f.Close();
        Bytes expected = data;
        const Bytes moved(data.begin() + c.Src, data.begin() + c.Src + c.Count);
        std::copy(moved.begin(), moved.end(), expected.begin() + c.Dst);
        EXPECT_EQ(test::ReadFile(dir / "f"), expected) << c.Src << " -> " << c.Dst;
    }
}

TEST(MoveWithinFileTest, ShortReadGivesFalse)
{
    ScratchDir dir;
    test::WriteFile(dir / "f", test::RandomBytes(1000, 11));
    CFile f;
    ASSERT_TRUE(f.Open(dir / "f", OpenMode::ArchiveReadWrite));
    std::vector<unsigned char> buffer(2 * CopyPieceSize);
    EXPECT_FALSE(MoveWithinFile(f, 900, 0, 101, buffer));
    EXPECT_EQ(f.GetLength(), 1000u);
}

namespace {

// An archive file with 100 bytes already in it, and a source file whose entry bytes follow a
// 10-byte header that was read through the input stream first: the stream has read ahead, so
// the source file does not stand where the entry's bytes begin.
class AppendFixture : public ::testing::Test {
protected:
    static constexpr uint64_t ArchiveStart = 100;
    static constexpr size_t Header = 10;

    void Prepare(size_t contentSize)
    {
        test::MakeDirs(dir / "tmp");
        prefix = test::RandomBytes(ArchiveStart, 20);
        content = test::RandomBytes(contentSize, 21);
        test::WriteFile(dir / "arc", prefix);
        test::WriteFile(dir / "src", Concat(Concat(Bytes(Header, 'H'), content), test::ToBytes("TAIL")));
        ASSERT_TRUE(archive.Open(dir / "arc", OpenMode::ArchiveAdd));
        ASSERT_TRUE(source.Open(dir / "src", OpenMode::SourceRead));
        input = std::make_unique<CArchive>(&source, CArchive::load);
        unsigned char header[Header];
        ASSERT_EQ(input->Read(header, Header), Header);
    }

    bool Append(uint32_t length, int level, const PackFunction& pack, const FitsFunction& fits)
    {
        return AppendEntryData(archive, *input, length, level, pack, fits, entry, [this] { ++commits; });
    }

    Bytes ArchiveBytes()
    {
        archive.Close();
        return test::ReadFile(dir / "arc");
    }

    // No temporary file outlives the call.
    void ExpectNoTemporaryFiles()
    {
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "a temporary file was left behind";
    }

    // Reads the whole entry from the input and writes it with `grow` bytes more (or fewer).
    static PackFunction ResizingPack(long grow)
    {
        return [grow](CArchive& in, uint32_t length, CPackedOutput& temp) {
            Bytes buf(length);
            if (in.Read(buf.data(), length) < length)
                return false;
            buf.resize(static_cast<size_t>(static_cast<long>(length) + grow), 0xEE);
            temp.Write(buf.data(), buf.size());
            return true;
        };
    }

    // Keeps every second byte: half the size.
    static PackFunction HalvingPack()
    {
        return [](CArchive& in, uint32_t length, CPackedOutput& temp) {
            Bytes buf(length), half;
            if (in.Read(buf.data(), length) < length)
                return false;
            for (size_t i = 0; i < buf.size(); i += 2)
                half.push_back(buf[i]);
            temp.Write(half.data(), half.size());
            return true;
        };
    }

    static Bytes Halve(const Bytes& data)
    {
        Bytes half;
        for (size_t i = 0; i < data.size(); i += 2)
            half.push_back(data[i]);
        return half;
    }

    static bool AlwaysFits(uint64_t) { return true; }

    ScratchDir dir;
    test::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").c_str()};
    Bytes prefix, content;
    CFile archive, source;
    std::unique_ptr<CArchive> input;
    CFileDescriptorBase entry;
    int commits = 0;
};

} // namespace

TEST_F(AppendFixture, LevelZeroStoresWithoutPacking)
{
    Prepare(150000);
    auto pack = [](CArchive&, uint32_t, CPackedOutput&) {
        ADD_FAILURE() << "level 0 never packs";
        return false;
    };
    ASSERT_TRUE(Append(150000, 0, pack, AlwaysFits));
    EXPECT_EQ(entry.Offset, ArchiveStart);
    EXPECT_EQ(entry.RealSize, 150000u);
    EXPECT_EQ(entry.PackedSize, 150000u);
    EXPECT_EQ(entry.Packed, 0);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(ArchiveBytes(), Concat(prefix, content));
}

// When the packed form is not smaller the entry is stored, and the input has to deliver the
// entry's bytes a second time, from where they begin.
TEST_F(AppendFixture, StoredWhenPackingSavesNothing)
{
    for (long grow : {1L, 0L, 5000L}) {
        SCOPED_TRACE("packed size = size + " + std::to_string(grow));
        Prepare(10000);
        ASSERT_TRUE(Append(10000, 9, ResizingPack(grow), AlwaysFits));
        EXPECT_EQ(entry.Packed, 0);
        EXPECT_EQ(entry.PackedSize, 10000u);
        EXPECT_EQ(entry.RealSize, 10000u);
        EXPECT_EQ(entry.Offset, ArchiveStart);
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(ArchiveBytes(), Concat(prefix, content));
        ExpectNoTemporaryFiles();
        source.Close();
        commits = 0;
    }
}

TEST_F(AppendFixture, PackedWhenPackingSaves)
{
    for (long grow : {-1L, -5000L}) {
        SCOPED_TRACE("packed size = size + " + std::to_string(grow));
        Prepare(10000);
        ASSERT_TRUE(Append(10000, 1, ResizingPack(grow), AlwaysFits));
        EXPECT_EQ(entry.Packed, 1);
        EXPECT_EQ(entry.PackedSize, static_cast<uint32_t>(10000 + grow));
        EXPECT_EQ(entry.RealSize, 10000u);
        EXPECT_EQ(entry.Offset, ArchiveStart);
        EXPECT_EQ(ArchiveBytes(), Concat(prefix, Slice(content, 0, 10000 + grow)));
        ExpectNoTemporaryFiles();
        source.Close();
    }

    Prepare(150001);
    ASSERT_TRUE(Append(150001, 9, HalvingPack(), AlwaysFits));
    EXPECT_EQ(entry.Packed, 1);
    EXPECT_EQ(entry.PackedSize, 75001u);
    EXPECT_EQ(ArchiveBytes(), Concat(prefix, Halve(content)));
    ExpectNoTemporaryFiles();
}

TEST_F(AppendFixture, ShortInputGivesFalseAndLeavesTheFileAlone)
{
    struct Case {
        const char* What;
        int Level;
        PackFunction Pack;
    };
    const std::vector<Case> cases = {
        {"stored", 0, nullptr},
        {"packing finds the input short", 9, ResizingPack(-1)},
    };
    for (const Case& c : cases) {
        Prepare(70000);
        // 4 more bytes ("TAIL") are there; 5 more are asked for.
        EXPECT_FALSE(Append(70005, c.Level, c.Pack, AlwaysFits)) << c.What;
        EXPECT_EQ(commits, 0) << c.What;
        EXPECT_EQ(archive.GetLength(), ArchiveStart) << c.What;
        EXPECT_EQ(ArchiveBytes(), prefix) << c.What;
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

TEST_F(AppendFixture, RefusedFitWritesNothing)
{
    struct Case {
        const char* What;
        int Level;
        uint64_t AskedEnd;
    };
    const std::vector<Case> cases = {
        {"stored", 0, ArchiveStart + 10000},
        {"packed", 9, ArchiveStart + 5000},
    };
    for (const Case& c : cases) {
        Prepare(10000);
        uint64_t asked = 0;
        auto fits = [&asked](uint64_t end) {
            asked = end;
            return false;
        };
        EXPECT_FALSE(Append(10000, c.Level, HalvingPack(), fits)) << c.What;
        EXPECT_EQ(asked, c.AskedEnd) << c.What << ": the end of the entry's data is asked for";
        EXPECT_EQ(commits, 0) << c.What;
        EXPECT_EQ(ArchiveBytes(), prefix) << c.What;
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

TEST_F(AppendFixture, ErrorRaisedByCommitCutsTheFileBackAndPassesOn)
{
    for (int level : {0, 9}) {
        Prepare(100000);
        auto commit = [] { throw CFileException("write", "catalog", std::string("disk full")); };
        EXPECT_THROW(AppendEntryData(archive, *input, 100000, level, HalvingPack(), AlwaysFits, entry, commit),
                     CFileException)
            << "level " << level;
        EXPECT_EQ(archive.GetLength(), ArchiveStart) << "level " << level;
        EXPECT_EQ(ArchiveBytes(), prefix) << "level " << level;
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

TEST_F(AppendFixture, PackFailureGivesFalse)
{
    Prepare(1000);
    auto pack = [](CArchive&, uint32_t, CPackedOutput&) { return false; };
    EXPECT_FALSE(Append(1000, 5, pack, AlwaysFits));
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(ArchiveBytes(), prefix);
    ExpectNoTemporaryFiles();
}

using AppendFixtureDeathTest = AppendFixture;

// Raises a stop request when the file is first about to change: the first piece is written,
// and the request is seen between it and the next.
class StopAtFirstWrite : public CFileChangeObserver {
public:
    size_t BeforeWrite(CFile&, uint64_t, const void*, size_t) override
    {
        Raise();
        return 0;
    }
    void BeforeLength(CFile&, uint64_t, uint64_t) override { Raise(); }
    void BeforeScratch(CFile&) override { Raise(); }

private:
    void Raise()
    {
        if (!m_raised)
            std::raise(SIGINT);
        m_raised = true;
    }

    bool m_raised = false;
};

// A stop request arrives as an exception between pieces; the bytes written so far go again.
TEST_F(AppendFixtureDeathTest, InterruptCutsTheFileBack)
{
    Prepare(200000);
    EXPECT_EXIT(
        {
            InstallInterruptHandlers();
            StopAtFirstWrite stop;
            archive.SetChangeObserver(&stop);
            try {
                Append(200000, 0, nullptr, AlwaysFits);
            } catch (const CInterruptException&) {
                ::_exit(archive.GetLength() == ArchiveStart && commits == 0 ? 0 : 2);
            }
            ::_exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

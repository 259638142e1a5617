/*
 * Tests the helpers that carry entry bytes between files: a sink that caps output at an entry's
 * real size, a copy from a file into that sink, and a move of a block within one file. The case
 * tables run on scratch files filled with seeded random bytes, and each result is read back and
 * compared with bytes worked out in memory.
 */
#include "archive/EntryData.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::Bytes;
using test::ScratchDir;

namespace {

// There is no bounds check: from + n must not pass the end of data.
Bytes Slice(const Bytes& data, size_t from, size_t n) { return Bytes(data.begin() + from, data.begin() + from + n); }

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
    // A write that passes the size still delivers the part that fits: with size 10, writes of 4
    // and 7 leave 10 bytes, and the second returns false. Complete stays true after such a
    // refusal, and an empty write at the limit succeeds.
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
        // The cases share one file name, so opening must drop the old content: "short" expects 3
        // bytes where the case before it left 10.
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
    // Data travels in pieces of 65536 bytes. From 100000 only 100000 bytes remain, so a count of
    // 100001 delivers one whole piece; the second then finds 34464 of its 34465 bytes, and none of
    // them reach the sink.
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
    // Direction matters when the ranges overlap. Moving 150000 bytes from 10 up to 100000 front
    // first would overwrite the source from 100000 on before it was read, so an upward move has to
    // start at the back and a downward one at the front.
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
        // The buffer goes in empty and must come back with room for a piece, even when the count
        // is 0.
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
    // The source range ends at 1001, one byte past the file, and the failed move must not change
    // the length.
    EXPECT_FALSE(MoveWithinFile(f, 900, 0, 101, buffer));
    EXPECT_EQ(f.GetLength(), 1000u);
}

#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using test::Bytes;
using test::ScratchDir;

namespace {

constexpr size_t BufferSize = CArchive::DefaultBufferSize;

// A scratch file with the given contents, opened for reading.
class LoadFixture {
public:
    explicit LoadFixture(const Bytes& data)
    {
        test::WriteFile(m_dir / "in", data);
        if (!File.Open(m_dir / "in", OpenMode::SourceRead))
            throw std::runtime_error("cannot open the input");
    }
    CFile File;

private:
    ScratchDir m_dir;
};

std::vector<std::string> ReadLines(const std::string& text)
{
    LoadFixture in(test::ToBytes(text));
    CArchive ar(&in.File, CArchive::load);
    std::vector<std::string> lines;
    std::string line;
    while (ar.ReadString(line))
        lines.push_back(line);
    EXPECT_TRUE(line.empty()) << "the failing call leaves no text behind";
    EXPECT_FALSE(ar.ReadString(line)) << "the end stays the end";
    return lines;
}

} // namespace

// Reading the stream in pieces of any size, across buffer refills and with pieces larger than
// the buffer, delivers the file's bytes in order; the last read is short, then reads give 0.
TEST(ArchiveLoadTest, ReadsDeliverTheFileInOrderWhateverThePieceSizes)
{
    const Bytes data = test::RandomBytes(5 * BufferSize + 123, 3);
    const std::vector<std::vector<size_t>> patterns = {
        {1},
        {7},
        {BufferSize - 1, 1, BufferSize},
        {BufferSize + 1},
        {3, 10000},
        {5000, 5000},
        {4096},
        {BufferSize - 1},
        {0, 2, 9000},
        {data.size() + 10},
    };
    for (const auto& pattern : patterns) {
        std::string label;
        for (size_t n : pattern)
            label += std::to_string(n) + " ";
        LoadFixture in(data);
        CArchive ar(&in.File, CArchive::load);
        Bytes got;
        for (size_t i = 0;; ++i) {
            size_t want = pattern[i % pattern.size()];
            if (want == 0)
                continue;
            Bytes piece(want);
            size_t n = ar.Read(piece.data(), want);
            got.insert(got.end(), piece.begin(), piece.begin() + n);
            if (n < want)
                break;
            ASSERT_LE(got.size(), data.size()) << label;
        }
        EXPECT_EQ(got, data) << "pattern " << label;
        unsigned char c;
        EXPECT_EQ(ar.Read(&c, 1), 0u) << "pattern " << label;
    }
}

// After Flush the file stands at the stream's logical position, whatever was read ahead.
TEST(ArchiveLoadTest, FlushGivesBackTheReadAhead)
{
    const Bytes data = test::RandomBytes(3 * BufferSize, 4);
    const std::vector<std::vector<size_t>> reads = {
        {10}, {3, 5000}, {BufferSize}, {BufferSize - 1}, {1, BufferSize + 7}, {data.size()}, {data.size() + 5}, {},
    };
    for (const auto& sequence : reads) {
        LoadFixture in(data);
        CArchive ar(&in.File, CArchive::load);
        size_t logical = 0;
        for (size_t n : sequence) {
            Bytes piece(n);
            logical += ar.Read(piece.data(), n);
        }
        ar.Flush();
        EXPECT_EQ(in.File.GetPosition(), logical) << "after " << sequence.size() << " reads to " << logical;

        // The file and the stream both go on at the logical position.
        unsigned char direct[5] = {};
        size_t n = in.File.Read(direct, 5);
        EXPECT_EQ(Bytes(direct, direct + n), Bytes(data.begin() + logical, data.begin() + logical + n));
        unsigned char next = 0;
        if (logical + n < data.size()) {
            ASSERT_EQ(ar.Read(&next, 1), 1u);
            EXPECT_EQ(next, data[logical + n]);
        }
    }
}

TEST(ArchiveStoreTest, WritesReachTheFileOnlyAtFlushOrClose)
{
    ScratchDir dir;
    CFile f;
    ASSERT_TRUE(f.Open(dir / "out", OpenMode::ExtractWrite));
    const Bytes data = test::RandomBytes(150, 5);
    CArchive ar(&f, CArchive::store);
    ar.Write(data.data(), 100);
    EXPECT_EQ(f.GetLength(), 0u);
    ar.Flush();
    EXPECT_EQ(f.GetLength(), 100u);
    ar.Write(data.data() + 100, 50);
    EXPECT_EQ(f.GetLength(), 100u);
    ar.Close();
    EXPECT_EQ(f.GetLength(), 150u);
    ar.Close(); // a second close writes nothing more
    f.Close();
    EXPECT_EQ(test::ReadFile(dir / "out"), data);
}

// Pieces smaller and larger than the buffer, and pieces that just fill it, keep their order.
TEST(ArchiveStoreTest, MixedPieceSizesKeepTheirOrder)
{
    ScratchDir dir;
    const std::vector<size_t> sizes = {10, 5000, 3, BufferSize, BufferSize - 13, 1, 9000, 0, BufferSize, 2};
    const size_t total = std::accumulate(sizes.begin(), sizes.end(), size_t(0));
    const Bytes data = test::RandomBytes(total, 6);
    CFile f;
    ASSERT_TRUE(f.Open(dir / "out", OpenMode::ExtractWrite));
    CArchive ar(&f, CArchive::store);
    size_t at = 0;
    for (size_t n : sizes) {
        ar.Write(data.data() + at, n);
        at += n;
        EXPECT_LE(f.GetLength(), at);
    }
    ar.Close();
    f.Close();
    EXPECT_EQ(test::ReadFile(dir / "out"), data);
}

TEST(ArchiveStoreTest, AbortAndAbandonWriteNothing)
{
    ScratchDir dir;
    const Bytes data = test::RandomBytes(100, 7);
    CFile f;
    ASSERT_TRUE(f.Open(dir / "out", OpenMode::ExtractWrite));
    {
        CArchive ar(&f, CArchive::store);
        ar.Write(data.data(), data.size());
        ar.Abort();
        ar.Close(); // the stream has ended: nothing is written
    }
    EXPECT_EQ(f.GetLength(), 0u);
    {
        CArchive ar(&f, CArchive::store);
        ar.Write(data.data(), data.size());
    }
    EXPECT_EQ(f.GetLength(), 0u) << "a stream destroyed without Close is abandoned";
}

TEST(ArchiveReadStringTest, SplitsLines)
{
    const std::string longLine(3 * BufferSize + 17, 'L');
    const std::string fullBuffer(BufferSize, 'F');
    const std::string crAtBufferEnd(BufferSize - 1, 'C');
    struct Case {
        const char* What;
        std::string Text;
        std::vector<std::string> Lines;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"LF", "a\nbc\n", {"a", "bc"}},
        {"CRLF", "a\r\nbc\r\n", {"a", "bc"}},
        {"last line without LF", "a\nlast", {"a", "last"}},
        {"last line without LF after CRLF", "a\r\nlast", {"a", "last"}},
        {"empty lines", "\n\nx\n\n", {"", "", "x", ""}},
        {"empty CRLF lines", "\r\n\r\n", {"", ""}},
        {"spaces kept", "  spaced out  \n\t\n", {"  spaced out  ", "\t"}},
        {"CR not before LF is kept", "a\rb\n", {"a\rb"}},
        {"only the CR before LF goes", "a\r\r\n", {"a\r"}},
        {"line longer than the buffer", longLine + "\nnext\n", {longLine, "next"}},
        {"longest line last, no LF", "x\n" + longLine, {"x", longLine}},
        {"LF first in the second buffer", fullBuffer + "\ny", {fullBuffer, "y"}},
        {"CR last in the first buffer, LF first in the next", crAtBufferEnd + "\r\ny\r\n", {crAtBufferEnd, "y"}},
        {"bytes above 0x7F", "\xE9t\xE9\n\xFF", {"\xE9t\xE9", "\xFF"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadLines(c.Text), c.Lines) << c.What;
}

// A load-mode stream over memory delivers the bytes in pieces of any size and as lines, ends
// where they end, starts over at Rewind, and has no file to give read-ahead back to.
TEST(ArchiveMemoryLoadTest, DeliversTheBytesAsPiecesOrLinesAndStartsOverAtRewind)
{
    const std::string text = "first line\r\nsecond\n\nlast";
    CArchive ar(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EXPECT_FALSE(ar.IsStoring()); // a load-mode stream
    EXPECT_EQ(ar.GetFile(), nullptr);
    for (size_t pieceSize : {size_t(1), size_t(7), text.size(), text.size() + 100}) {
        ASSERT_TRUE(ar.Rewind());
        std::string got;
        std::vector<char> piece(pieceSize);
        for (size_t n; (n = ar.Read(piece.data(), piece.size())) > 0;) {
            got.append(piece.data(), n);
            if (n < piece.size()) {
                EXPECT_EQ(ar.Read(piece.data(), 1), 0u) << "a short read is the end";
            }
        }
        EXPECT_EQ(got, text) << "pieces of " << pieceSize;
    }
    ar.Flush(); // nothing to give back
    ASSERT_TRUE(ar.Rewind());
    std::vector<std::string> lines;
    for (std::string line; ar.ReadString(line);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "", "last"}));

    // A flush in the middle gives nothing back and keeps the place; after Close nothing starts
    // over.
    ASSERT_TRUE(ar.Rewind());
    char head[6];
    ASSERT_EQ(ar.Read(head, 6), 6u);
    ar.Flush();
    char next[4];
    ASSERT_EQ(ar.Read(next, 4), 4u);
    EXPECT_EQ(std::string(next, 4), text.substr(6, 4));
    ar.Close();
    EXPECT_FALSE(ar.Rewind());

    CArchive empty(nullptr, 0);
    char c;
    std::string line;
    EXPECT_EQ(empty.Read(&c, 1), 0u);
    EXPECT_FALSE(empty.ReadString(line));

    LoadFixture in(test::ToBytes("abc"));
    CArchive fromFile(&in.File, CArchive::load);
    EXPECT_FALSE(fromFile.Rewind()) << "only a stream over memory starts over";
}

// A line may be as long as the limit (a carriage return before its line feed comes on top);
// one byte more raises, whether a line feed, the end of the file or nothing at all follows.
TEST(ArchiveReadStringTest, LineLongerThanTheLimitRaises)
{
    const size_t limit = BufferSize + 10; // the line crosses a buffer's end
    const std::string longest(limit, 'n');
    struct Case {
        const char* What;
        std::string Text;
        bool Raises;
    };
    const std::vector<Case> cases = {
        {"longest line, LF", longest + "\nnext\n", false},
        {"longest line, CRLF", longest + "\r\nnext\n", false},
        {"longest line, no line end", longest, false},
        {"one byte more, LF", longest + "x\n", true},
        {"one byte more, CRLF", longest + "x\r\n", true},
        {"one byte more, no line end", longest + "x", true},
        {"a CR at the end of the file comes on top too", longest + "\r", false},
        {"two CRs before the LF", longest + "\r\r\n", true},
        {"much longer", std::string(5 * limit, 'n'), true},
    };
    for (const Case& c : cases) {
        LoadFixture in(test::ToBytes(c.Text));
        CArchive ar(&in.File, CArchive::load);
        std::string line;
        if (!c.Raises) {
            EXPECT_TRUE(ar.ReadString(line, limit)) << c.What;
            EXPECT_EQ(line, longest) << c.What;
            continue;
        }
        try {
            ar.ReadString(line, limit);
            ADD_FAILURE() << c.What << ": no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.Describe(), "Unable read file " + in.File.GetFilePath() + ": a line is longer than " +
                                        std::to_string(limit) + " bytes")
                << c.What;
        }
    }
}

// A source without line ends is given up after the limit and a buffer: the stream does not read
// on to the end (a device never ends).
TEST(ArchiveReadStringTest, EndlessLineIsGivenUpAfterTheLimit)
{
    CFile zero;
    ASSERT_TRUE(zero.Open("/dev/zero", OpenMode::TextRead));
    CArchive ar(&zero, CArchive::load);
    std::string line;
    const size_t limit = 3 * BufferSize;
    EXPECT_THROW(ar.ReadString(line, limit), CFileException);
    EXPECT_LE(zero.GetPosition(), limit + 1 + BufferSize);
    EXPECT_LE(line.size(), limit + 1);
}

// Packing an entry in pieces: the pieces, put together, are the packed stream of the whole entry
// packed in one go, and the last one leaves the state that packing leaves.
#include "archive/PackedPieces.h"
#include "format1/DatFile1.h"
#include "format1/Lzss.h"
#include "platform/Archive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using test::Bytes;

constexpr uint64_t Piece = 64 * uint64_t(LzssChunkSize);

// The pieces of the input put together, their source runs taken from the input.
Bytes Assemble(const CDatFile1& archive, const Bytes& input, const std::vector<uint64_t>& ends, PackState& last)
{
    Bytes out;
    uint64_t start = 0;
    for (uint64_t end : ends) {
        CPackedPiece piece;
        archive.PackPiece(input.data() + start, static_cast<size_t>(end - start), start, piece);
        size_t at = 0;
        for (const CPackedPiece::Span& span : piece.Spans) {
            out.insert(out.end(), piece.Bytes.begin() + at, piece.Bytes.begin() + at + span.Held);
            at += span.Held;
            out.insert(out.end(), input.begin() + span.SourceOffset,
                       input.begin() + span.SourceOffset + span.SourceCount);
        }
        EXPECT_EQ(at, piece.Bytes.size());
        last = piece.EndState;
        start = end;
    }
    return out;
}

TEST(Format1PiecesTest, PiecesPutTogetherAreTheEntryPackedInOneGo)
{
    const CDatFile1 archive;
    // Text, random bytes, and both in turn; lengths around the piece size and short last blocks.
    struct Case {
        uint64_t Length;
        int Kind; // 0 text, 1 random, 2 mixed
    };
    std::vector<Case> cases;
    for (uint64_t length : {Piece + 35, 2 * Piece + 20, 2 * Piece + LzssChunkSize, 3 * Piece + 3 * LzssChunkSize + 7})
        for (int kind = 0; kind < 3; ++kind)
            cases.push_back({length, kind});
    for (uint64_t length : {Piece + 36, 2 * Piece, 3 * Piece - 1})
        cases.push_back({length, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.Length) + ", kind " + std::to_string(c.Kind));
        Bytes input;
        if (c.Kind == 0)
            input = test::TextBytes(c.Length, 3);
        else if (c.Kind == 1)
            input = test::RandomBytes(c.Length, 3);
        else
            for (uint32_t k = 0; input.size() < c.Length; ++k) {
                const Bytes part = k % 2 ? test::RandomBytes(50000, k) : test::TextBytes(70000, k);
                input.insert(input.end(), part.begin(), part.end());
            }
        input.resize(c.Length);
        const std::vector<uint64_t> ends = archive.PieceEnds(c.Length, 9);
        ASSERT_GE(ends.size(), 2u);
        ASSERT_EQ(ends.back(), c.Length);
        uint64_t start = 0;
        for (uint64_t end : ends) {
            EXPECT_EQ(start % LzssChunkSize, 0u) << "a piece starts inside a block";
            EXPECT_GE(end - start, LzssCarryFreeLength) << "a piece depends on the one before";
            start = end;
        }
        // In one go, from a state that earlier entries left (bytes that would show if used).
        PackState whole;
        whole.Bytes.assign(LzssCarrySize, 'q');
        CArchive in(input.data(), input.size());
        CPackedOutput packed;
        ASSERT_TRUE(archive.PackEntry(in, static_cast<uint32_t>(c.Length), 9, packed, whole));
        Bytes expected(packed.Length());
        packed.Rewind();
        ASSERT_EQ(packed.Read(expected.data(), expected.size()), expected.size());
        PackState last;
        const Bytes pieces = Assemble(archive, input, ends, last);
        EXPECT_TRUE(pieces == expected) << "the pieces make other bytes";
        EXPECT_EQ(last.Bytes, whole.Bytes) << "the last piece leaves another state";
    }
}

TEST(Format1PiecesTest, OnlyEntriesOfMoreThanOnePieceArePackedInPieces)
{
    const CDatFile1 archive;
    struct Case {
        uint64_t Length;
        int Level;
        std::vector<uint64_t> Ends;
    };
    const std::vector<Case> cases = {
        {0, 9, {}},
        {Piece, 9, {}},
        {Piece + 1, 0, {}},
        {Piece + 34, 9, {}}, // too short a rest joins the piece before: one piece
        {Piece + 35, 1, {Piece, Piece + 35}},
        {2 * Piece, 9, {Piece, 2 * Piece}},
        {3 * Piece + 10, 9, {Piece, 2 * Piece, 3 * Piece + 10}},
        {3 * Piece + 40, 9, {Piece, 2 * Piece, 3 * Piece, 3 * Piece + 40}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive.PieceEnds(c.Length, c.Level), c.Ends) << c.Length << " at level " << c.Level;
    }
}

} // namespace

#include "archive/PackedPieces.h"

#include "platform/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test::Bytes;

// A made-up packer's pieces over a source: each piece of the source becomes a run of held
// bytes (its "packed" form) or is taken from the source unchanged, with a 2-byte header in front.
struct PieceSpec {
    size_t Length; // source bytes the piece covers
    size_t Packed; // held bytes it makes (0: taken from the source)
};

struct Fixture {
    test::ScratchDir Dir;
    Bytes Source;
    std::vector<uint64_t> Ends;
    std::vector<CPackedPiece> Pieces;
    Bytes Expected; // the packed form the pieces make together
    std::vector<int> Released;

    explicit Fixture(const std::vector<PieceSpec>& specs)
    {
        size_t total = 0;
        for (const PieceSpec& s : specs)
            total += s.Length;
        Source = test::RandomBytes(total, 5);
        uint64_t at = 0;
        for (size_t k = 0; k < specs.size(); ++k) {
            CPackedPiece piece;
            const unsigned char header[2] = {static_cast<unsigned char>(k), 0xAB};
            piece.Hold(header, 2);
            Expected.insert(Expected.end(), header, header + 2);
            if (specs[k].Packed > 0) {
                const Bytes made = test::TextBytes(specs[k].Packed, static_cast<uint32_t>(k));
                piece.Hold(made.data(), made.size());
                Expected.insert(Expected.end(), made.begin(), made.end());
            } else {
                piece.FromSource(at, static_cast<uint32_t>(specs[k].Length));
                Expected.insert(Expected.end(), Source.begin() + at, Source.begin() + at + specs[k].Length);
            }
            at += specs[k].Length;
            Ends.push_back(at);
            Pieces.push_back(std::move(piece));
        }
        Released.assign(specs.size(), 0);
    }

    struct Result {
        bool Ok;
        CFileDescriptorBase Entry;
        Bytes File;
    };

    // Appends the entry behind a few bytes already in the archive; takeFails: the piece whose
    // source comes short (-1: none).
    Result Append(int takeFails = -1)
    {
        const Bytes before = test::ToBytes("old bytes");
        test::WriteFile(Dir / "archive", before);
        test::WriteFile(Dir / "source", Source);
        CFile archive, source;
        EXPECT_TRUE(archive.Open(Dir / "archive", OpenMode::ArchiveAdd));
        EXPECT_TRUE(source.Open(Dir / "source", OpenMode::SourceRead));
        Result r;
        r.Ok = AppendEntryPieces(
            archive, source, static_cast<uint32_t>(Source.size()), Ends,
            [&](size_t k) { return static_cast<int>(k) == takeFails ? nullptr : &Pieces[k]; },
            [&](size_t k) { ++Released[k]; }, [](uint64_t n) { return n + 2 * ((n + 99) / 100); }, r.Entry);
        archive.Close();
        r.File = test::ReadFile(Dir / "archive");
        EXPECT_TRUE(std::equal(before.begin(), before.end(), r.File.begin())) << "the bytes before the entry changed";
        r.File.erase(r.File.begin(), r.File.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(r.Entry.Offset, before.size());
        return r;
    }
};

// The entry comes out packed when its pieces together are shorter than it, and stored (its own
// bytes, the file no longer) otherwise: also when pieces were written before that was known.
TEST(PackedPiecesTest, AnEntryIsPackedWhenThePiecesSaveRoomAndStoredOtherwise)
{
    const size_t MiB = size_t(1) << 20;
    struct Case {
        const char* Name;
        std::vector<PieceSpec> Pieces;
        bool Packed;
    };
    const std::vector<Case> cases = {
        {"the first piece makes it sure", {{1000, 100}, {1000, 0}, {1000, 900}}, true},
        {"source runs wait, then a piece saves enough", {{1000, 0}, {1000, 0}, {1000, 10}}, true},
        {"nothing saves: stored from the waiting pieces", {{1000, 0}, {1000, 0}, {1000, 0}}, false},
        {"saved a little, not enough", {{1000, 997}, {1000, 0}, {1000, 999}}, false},
        {"too much waits: written, then overwritten by the stored bytes",
         {{3 * MiB, 3 * MiB + 100}, {3 * MiB, 3 * MiB + 100}, {3 * MiB, 3 * MiB + 100}},
         false},
        {"too much waits, and then it saves",
         {{3 * MiB, 3 * MiB}, {3 * MiB, 3 * MiB}, {3 * MiB, 3 * MiB}, {3 * MiB, 1000}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture f(c.Pieces);
        const Fixture::Result r = f.Append();
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(f.Expected.size() < f.Source.size(), c.Packed) << "the case says the wrong thing";
        EXPECT_EQ(r.Entry.Packed != 0, c.Packed);
        EXPECT_EQ(r.Entry.RealSize, f.Source.size());
        const Bytes& want = c.Packed ? f.Expected : f.Source;
        EXPECT_EQ(r.Entry.PackedSize, want.size());
        EXPECT_TRUE(r.File == want) << "the archive holds other bytes behind the old ones";
        EXPECT_EQ(f.Released, std::vector<int>(c.Pieces.size(), 1)) << "every piece is given back once";
    }
}

// A source that comes short leaves the archive at its old length, whether pieces were written
// before or not.
TEST(PackedPiecesTest, AShortSourceLeavesTheArchiveAsItWas)
{
    const size_t MiB = size_t(1) << 20;
    for (const std::vector<PieceSpec>& pieces :
         {std::vector<PieceSpec>{{1000, 10}, {1000, 10}, {1000, 10}},
          std::vector<PieceSpec>{{5 * MiB, 5 * MiB}, {5 * MiB, 5 * MiB}, {5 * MiB, 5 * MiB}}}) {
        Fixture f(pieces);
        const Fixture::Result r = f.Append(2);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.File.empty()) << r.File.size() << " bytes left behind the old ones";
    }
    // A source run that cannot be read again (the file shrank) fails the entry too.
    Fixture f({{1000, 0}, {1000, 10}});
    f.Pieces[0].Spans[0].SourceOffset = 1500; // reaches past the source's end
    const Fixture::Result r = f.Append();
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.File.empty());
}

} // namespace

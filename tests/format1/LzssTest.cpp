#include "format1/Lzss.h"
#include "archive/PackedOutput.h"

#include "archive/EntryData.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>

using test::Bytes;
using test::Hex;
using test::ToHex;

namespace {

Bytes Encode(const Bytes& input)
{
    Bytes out;
    LzssEncode(input.data(), input.size(), out);
    return out;
}

Bytes Decode(const Bytes& input)
{
    Bytes out;
    LzssDecode(input.data(), input.size(), out);
    return out;
}

Bytes Repeat(const Bytes& unit, size_t n)
{
    Bytes out;
    while (out.size() < n)
        out.push_back(unit[out.size() % unit.size()]);
    return out;
}

struct Content {
    std::string Name;
    Bytes (*Make)(size_t n);
};

// Contents chosen to drive the search trees through their cases: long equal prefixes (runs,
// two-symbol noise), many equal 18-byte strings (periods), distances near the window size,
// bytes equal to the initial window fill, and data with no matches at all.
const std::vector<Content>& Contents()
{
    static const std::vector<Content> contents = {
        {"run of spaces", [](size_t n) { return Bytes(n, 0x20); }},
        {"run of zeros", [](size_t n) { return Bytes(n, 0x00); }},
        {"runs of random lengths",
         [](size_t n) {
             Bytes r = test::RandomBytes(n + 1, 7), out;
             for (size_t i = 0; out.size() < n; i++)
                 out.insert(out.end(), std::min<size_t>(r[i % r.size()] % 40 + 1, n - out.size()),
                            r[(i + 1) % r.size()]);
             return out;
         }},
        {"period 3", [](size_t n) { return Repeat(test::RandomBytes(3, 1), n); }},
        {"period 18", [](size_t n) { return Repeat(test::RandomBytes(18, 2), n); }},
        {"period 19", [](size_t n) { return Repeat(test::RandomBytes(19, 3), n); }},
        {"period 4095", [](size_t n) { return Repeat(test::RandomBytes(4095, 4), n); }},
        {"period 4097", [](size_t n) { return Repeat(test::RandomBytes(4097, 5), n); }},
        {"periods 7 and 13 mixed",
         [](size_t n) {
             Bytes a = test::RandomBytes(7, 8), b = test::RandomBytes(13, 9), out(n);
             for (size_t i = 0; i < n; i++)
                 out[i] = static_cast<unsigned char>(a[i % 7] ^ b[i % 13]);
             return out;
         }},
        {"two symbols",
         [](size_t n) {
             Bytes out = test::RandomBytes(n, 10);
             for (auto& c : out)
                 c = (c & 1) ? 'a' : 'b';
             return out;
         }},
        {"text", [](size_t n) { return test::TextBytes(n, 11); }},
        {"random", [](size_t n) { return test::RandomBytes(n, 12); }},
    };
    return contents;
}

// Reads a packed stream back into its blocks; fails the test when it is not well formed.
struct Block {
    bool Stored;
    Bytes Payload;
};

std::vector<Block> SplitBlocks(const Bytes& packed)
{
    std::vector<Block> blocks;
    size_t at = 0;
    while (at < packed.size()) {
        EXPECT_LE(at + 2, packed.size()) << "block header cut short";
        if (at + 2 > packed.size())
            break;
        unsigned header = packed[at] << 8 | packed[at + 1];
        size_t n = header & 0x7FFF;
        EXPECT_LE(at + 2 + n, packed.size()) << "payload cut short";
        if (at + 2 + n > packed.size())
            break;
        blocks.push_back({(header & 0x8000) != 0, Bytes(packed.begin() + at + 2, packed.begin() + at + 2 + n)});
        at += 2 + n;
    }
    return blocks;
}

// Files for the stream procedures: the source is read through a buffered stream, the packed
// data goes to a file opened read/write, the unpacked bytes to a sink over another file.
class LzssStreamTest : public ::testing::Test {
protected:
    // Packs the input with WritePackedStream; ok receives its result.
    Bytes Pack(const Bytes& input, uint32_t count, bool& ok, const Bytes& before = {})
    {
        test::WriteFile(m_dir / "source", input);
        test::WriteFile(m_dir / "packed", before);
        CFile source, output;
        EXPECT_TRUE(source.Open(m_dir / "source", OpenMode::SourceRead));
        EXPECT_TRUE(output.Open(m_dir / "packed", OpenMode::ArchiveAdd));
        output.SeekToEnd();
        CArchive stream(&source, CArchive::load);
        CPackedOutput packed(output);
        LzssCarry carry{};
        ok = WritePackedStream(stream, count, packed, carry);
        output.Close();
        return test::ReadFile(m_dir / "packed");
    }

    Bytes Pack(const Bytes& input)
    {
        bool ok = false;
        Bytes packed = Pack(input, static_cast<uint32_t>(input.size()), ok);
        EXPECT_TRUE(ok);
        return packed;
    }

    struct Unpacked {
        bool Ok;
        bool Complete;
        Bytes Data;
        uint64_t EndPosition; // where the packed file stands afterwards
    };

    // Unpacks packedSize bytes that start at offset of the file's bytes into a sink of realSize.
    Unpacked Unpack(const Bytes& file, uint32_t packedSize, uint32_t realSize, uint64_t offset = 0)
    {
        test::WriteFile(m_dir / "in", file);
        CFile in, out;
        EXPECT_TRUE(in.Open(m_dir / "in", OpenMode::ArchiveRead));
        EXPECT_TRUE(out.Open(m_dir / "out", OpenMode::ExtractWrite));
        in.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
        CArchive stream(&out, CArchive::store);
        CExtractSink sink(stream, realSize);
        Unpacked result;
        result.Ok = ReadPackedStream(in, packedSize, sink);
        result.Complete = sink.Complete();
        result.EndPosition = in.GetPosition();
        stream.Close();
        out.Close();
        result.Data = test::ReadFile(m_dir / "out");
        return result;
    }

    Unpacked Unpack(const Bytes& packed, uint32_t realSize)
    {
        return Unpack(packed, static_cast<uint32_t>(packed.size()), realSize);
    }

    test::ScratchDir m_dir;
};

} // namespace

// Exact streams: the format is shared with archives made elsewhere, so the encoder's choices
// (which match, where groups end) must be reproduced byte for byte. These start from the carry
// of a command's first call (zeros); the chained streams below start from other carries.
TEST(LzssEncodeTest, ProducesKnownStreams)
{
    Bytes alphabet = Repeat(test::ToBytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 78);
    struct Case {
        std::string Name;
        Bytes Input;
        std::string Expected;
    } cases[] = {
        {"empty", {}, ""},
        {"one byte", test::ToBytes("A"), "01 41"},
        {"overlapping match", test::ToBytes("AAAA"), "01 41 ee f0"},
        {"match into the initial fill", Bytes(18, 0x20), "00 dc ff"},
        {"repeated phrase", test::ToBytes("Hello, Hello, Hello!"), "bf 48 65 6c 6c 6f 2c ed fa 21"},
        // The last "ABC" matches 3 bytes at both 4078 and 4082; the search meets 4078 first
        // and a later candidate of the same length does not replace it.
        {"equal matches", test::ToBytes("ABCDABCEABCF"), "af 41 42 43 44 ee f0 45 ee f0 46"},
        {"three full groups and a match", alphabet,
         "ff 41 42 43 44 45 46 47 48 ff 49 4a 4b 4c 4d 4e 4f 50 ff 51 52 53 54 55 56 57 58 03 59 5a ee ff 00 0f 12 0d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes encoded = Encode(c.Input);
        EXPECT_EQ(ToHex(encoded), ToHex(Hex(c.Expected)));
        EXPECT_EQ(Decode(encoded), c.Input);
    }
}

// The carry after a call: on each carried position the last input byte that landed there
// (input i lands on 4078 + i for i < 18, then on ring position (i - 18) mod 4096 and, below 17,
// on its mirror), and what the call found there where no input byte landed.
LzssCarry ExpectedCarry(const Bytes& input, const LzssCarry& before)
{
    LzssCarry after = before;
    for (size_t i = 0; i < input.size(); i++) {
        const size_t ring = i < 18 ? 4078 + i : (i - 18) % 4096;
        if (ring >= 4078)
            after[ring - 4078] = input[i];
        if (ring < 17)
            after[18 + ring] = input[i];
    }
    return after;
}

LzssCarry RandomCarry(uint64_t seed)
{
    const Bytes r = test::RandomBytes(LzssCarrySize, uint32_t(seed));
    LzssCarry carry;
    std::copy(r.begin(), r.end(), carry.begin());
    return carry;
}

Bytes Encode(const Bytes& input, LzssCarry& carry)
{
    Bytes out;
    LzssEncode(input.data(), input.size(), out, carry);
    return out;
}

TEST(LzssCarryTest, IsTheLastInputByteOnEachCarriedPosition)
{
    const size_t sizes[] = {0, 1, 2, 17, 18, 19, 34, 35, 36, 4095, 4096, 4113, 4114, 4130, 8200, 16384};
    for (const auto& content : Contents()) {
        for (size_t n : sizes) {
            SCOPED_TRACE(content.Name + ", " + std::to_string(n) + " bytes");
            const Bytes input = content.Make(n);
            LzssCarry carry = RandomCarry(n + 1);
            const LzssCarry expected = ExpectedCarry(input, carry);
            LzssCarry advanced = carry;
            LzssAdvanceCarry(input.data(), input.size(), advanced);
            EXPECT_EQ(advanced, expected);
            Encode(input, carry);
            EXPECT_EQ(ToHex(Bytes(carry.begin(), carry.end())), ToHex(Bytes(expected.begin(), expected.end())));
        }
    }
}

TEST(LzssCarryTest, OnlyChunksShorterThanTheCarryDependOnIt)
{
    // From the carry-free length on, a chunk codes alike from any carry; below it, some chunks
    // code otherwise (the choice between equally long matches), and all decode to themselves.
    for (const auto& content : Contents()) {
        for (size_t n : {LzssCarryFreeLength, LzssCarryFreeLength + 1, size_t(300), size_t(LzssChunkSize)}) {
            SCOPED_TRACE(content.Name + ", " + std::to_string(n) + " bytes");
            const Bytes input = content.Make(n);
            const Bytes reference = Encode(input);
            for (uint64_t seed = 1; seed <= 4; seed++) {
                LzssCarry carry = RandomCarry(seed * 100 + n);
                EXPECT_EQ(ToHex(Encode(input, carry)), ToHex(reference)) << "carry seed " << seed;
            }
        }
    }
    size_t differing = 0, probes = 0;
    for (size_t n = 3; n < LzssCarryFreeLength; n++) {
        for (uint64_t seed = 1; seed <= 20; seed++, probes++) {
            Bytes input = test::RandomBytes(n, uint32_t(seed * 7 + n));
            for (unsigned char& b : input)
                b = "ab"[b & 1];
            // The carry a chunk of the same two letters leaves.
            LzssCarry carry{};
            Bytes two = test::RandomBytes(40, uint32_t(seed + n));
            for (unsigned char& b : two)
                b = "ab"[b & 1];
            Encode(two, carry);
            const Bytes chained = Encode(input, carry);
            differing += chained != Encode(input);
            ASSERT_EQ(Decode(chained), input);
        }
    }
    EXPECT_GT(differing, 0u) << "of " << probes << " short chunks after another, none depended on the carry";
}

// The writer stores a chunk without coding it when LzssCertainlyGrows says so: that must never
// be said of a chunk whose stream is not longer. Random bytes with pairs repeated at every
// density bring the count of possible match starts to both sides of the limit.
TEST(LzssCarryTest, ChunksCertainToGrowDoGrow)
{
    size_t proved = 0, probes = 0;
    auto check = [&](const Bytes& input) {
        probes++;
        if (!LzssCertainlyGrows(input.data(), input.size()))
            return;
        proved++;
        EXPECT_GT(Encode(input).size(), input.size()) << "a proved chunk of " << input.size() << " bytes";
    };
    for (const auto& content : Contents())
        for (size_t n : {size_t(35), size_t(36), size_t(300), size_t(4100), size_t(LzssChunkSize)})
            check(content.Make(n));
    for (size_t n : {size_t(35), size_t(100), size_t(1000), size_t(LzssChunkSize)}) {
        for (uint32_t every = 2; every <= 40; every += 2) {
            Bytes input = test::RandomBytes(n, every);
            for (size_t i = every; i + 1 < n; i += every) {
                input[i] = input[i - every / 2];
                input[i + 1] = input[i + 1 - every / 2];
                if (every % 4 == 0)
                    input[i] = input[i + 1] = 0x20; // pairs of the initial fill
            }
            check(input);
        }
    }
    EXPECT_FALSE(LzssCertainlyGrows(test::TextBytes(LzssChunkSize, 1).data(), LzssChunkSize));
    EXPECT_TRUE(LzssCertainlyGrows(test::RandomBytes(LzssChunkSize, 1).data(), LzssChunkSize));
    // Below the carry-free length nothing is proved.
    EXPECT_FALSE(LzssCertainlyGrows(test::RandomBytes(34, 1).data(), 34));
    EXPECT_GT(proved, 10u) << "of " << probes;
    EXPECT_LT(proved, probes);
}

TEST(LzssCarryTest, ChainedChunksGiveKnownStreams)
{
    // The last item of the second chunk is a 3-byte match that two positions offer: which one
    // the search meets first depends on the lookahead bytes the first chunk left behind.
    const Bytes first = test::ToBytes("abbabbaabbaaabbaababbbbbbaabaababbaaab");
    const Bytes second = test::ToBytes("abababaabab");
    LzssCarry carry{};
    EXPECT_EQ(ToHex(Encode(first, carry)),
              ToHex(Hex("07 61 62 62 ee f1 f1 f2 f1 f3 ee f0 01 01 00 fd f1 fe f2 f8 f1")));
    EXPECT_EQ(ToHex(Encode(second, carry)), ToHex(Hex("03 61 62 ee f2 f0 f1")));
    EXPECT_EQ(ToHex(Encode(second)), ToHex(Hex("03 61 62 ee f2 ee f1")));
    EXPECT_EQ(Decode(Hex("03 61 62 ee f2 f0 f1")), second);
}

// The streams of every content at sizes that end in every way (short, at and past a group, the
// window, the mirror and the chunk), each from the zero carry and then chained, as digests of
// their concatenation. Recorded from the plain tree search that the Part describes; a faster
// search must reproduce them byte for byte.
TEST(LzssEncodeTest, StreamsOfEveryContentStayByteForByte)
{
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"run of spaces", "faecc0210ad2a44a1af1e5486dafd525fdb6ed93a86a4054583c8d656c952718"},
        {"run of zeros", "990e48880887e3b0d9b4a629d8ec11e2bec8049a122ca2ed675da368c966db0b"},
        {"runs of random lengths", "5079df1ba07b285d79123e58add39066b40bb4f62f481c03ea9b7880c044474e"},
        {"period 3", "865d68c79a6d84d825a232ff4fccd6ff6fa1a5b00fbd72f015d723f907d3a933"},
        {"period 18", "107cd4680a41e6033e1283a40a5ce64c4e24e1958c0d8802c0a5db682f75f549"},
        {"period 19", "be206357b5df78ddae8e6a6b2a8a2f1e3afcc2c74dd185a14ba2a850ea23bddf"},
        {"period 4095", "87837235ecc6d3932e3d3212d8e5e4e0c0f45b10af543656bc41e9b93354831e"},
        {"period 4097", "daf4cddd2f30f012540afd2dbfe427a95a0b7a9df64a8aa7185d4bf16ef4701a"},
        {"periods 7 and 13 mixed", "b46da151349a6749fa16ac51e51c02bf369a07f8ce0616423b0491d9efb184cf"},
        {"two symbols", "6f2b82848d025e2e7414a3eb3d8728390bea0e7c37cacb544e026004f08b87f0"},
        {"text", "80187e94158407ccc5fa91a5b0bbdae84424850f583c7f9523460aa880c824be"},
        {"random", "0654e23cd590d9d0d4afecb2b991ffb24211e782549784b3f530bb51728d3329"},
    };
    const size_t sizes[] = {1,  2,   3,    5,    17,   18,   19,   20,   34,    35,
                            36, 100, 4095, 4096, 4097, 4113, 4114, 8200, 16383, 16384};
    ASSERT_EQ(expected.size(), Contents().size());
    for (size_t c = 0; c < Contents().size(); c++) {
        const Content& content = Contents()[c];
        Bytes all;
        LzssCarry carry{};
        for (size_t n : sizes) {
            const Bytes input = content.Make(n);
            const Bytes alone = Encode(input);
            all.insert(all.end(), alone.begin(), alone.end());
            const Bytes chained = Encode(input, carry);
            all.insert(all.end(), chained.begin(), chained.end());
        }
        EXPECT_EQ(content.Name, expected[c].first);
        EXPECT_EQ(test::Sha256Hex(all), expected[c].second) << content.Name;
    }
}

// The encoder as it was before its search was made faster: the plain tree search, a byte at a
// time, each position added as its byte comes in and its match used at once. The faster one must
// give the same bytes and leave the same carry.
class ReferenceEncoder {
public:
    Bytes Encode(const Bytes& input, LzssCarry& carry)
    {
        Reset();
        std::memcpy(m_text + 4078, carry.data(), carry.size());
        Bytes out;
        unsigned char group[17] = {0};
        size_t cursor = 1;
        unsigned char mask = 1;
        int s = 0, r = 4078, len = 0;
        size_t next = 0;
        while (len < 18 && next < input.size())
            m_text[r + len++] = input[next++];
        if (len == 0)
            return out;
        for (int i = 1; i <= 18; i++)
            Insert(r - i);
        Insert(r);
        do {
            m_length = std::min(m_length, len);
            if (m_length <= 2) {
                m_length = 1;
                group[0] |= mask;
                group[cursor++] = m_text[r];
            } else {
                group[cursor++] = static_cast<unsigned char>(m_position & 0xFF);
                group[cursor++] = static_cast<unsigned char>(((m_position >> 4) & 0xF0) | (m_length - 3));
            }
            mask = static_cast<unsigned char>(mask << 1);
            if (mask == 0) {
                out.insert(out.end(), group, group + cursor);
                group[0] = 0;
                cursor = 1;
                mask = 1;
            }
            const int last = m_length;
            for (int step = 0; step < last; step++) {
                Remove(s);
                if (next < input.size()) {
                    m_text[s] = input[next++];
                    if (s < 17)
                        m_text[s + 4096] = m_text[s];
                } else {
                    len--;
                }
                s = (s + 1) & 4095;
                r = (r + 1) & 4095;
                if (len != 0)
                    Insert(r);
            }
        } while (len > 0);
        if (cursor > 1)
            out.insert(out.end(), group, group + cursor);
        std::memcpy(carry.data(), m_text + 4078, carry.size());
        return out;
    }

private:
    static constexpr int Nil = 4096;

    void Reset()
    {
        std::memset(m_text, 0, sizeof m_text);
        std::memset(m_text, 0x20, 4078);
        std::fill(std::begin(m_left), std::end(m_left), 0);
        std::fill(std::begin(m_right), std::end(m_right), 0);
        std::fill(m_right + 4097, m_right + 4097 + 256, Nil);
        std::fill(std::begin(m_parent), std::end(m_parent), Nil);
    }

    void Insert(int r)
    {
        m_left[r] = m_right[r] = Nil;
        m_length = 0;
        int p = 4097 + m_text[r];
        int cmp = 1;
        for (;;) {
            int& child = cmp >= 0 ? m_right[p] : m_left[p];
            if (child == Nil) {
                child = r;
                m_parent[r] = p;
                return;
            }
            p = child;
            int i = 1;
            while (i < 18 && (cmp = m_text[r + i] - m_text[p + i]) == 0)
                i++;
            if (i > m_length) {
                m_position = p;
                m_length = i;
                if (i >= 18)
                    break;
            }
        }
        m_parent[r] = m_parent[p];
        m_left[r] = m_left[p];
        m_right[r] = m_right[p];
        m_parent[m_left[p]] = r;
        m_parent[m_right[p]] = r;
        (m_right[m_parent[p]] == p ? m_right : m_left)[m_parent[p]] = r;
        m_parent[p] = Nil;
    }

    void Remove(int p)
    {
        if (m_parent[p] == Nil)
            return;
        int q;
        if (m_right[p] == Nil) {
            q = m_left[p];
        } else if (m_left[p] == Nil) {
            q = m_right[p];
        } else {
            q = m_left[p];
            if (m_right[q] != Nil) {
                while (m_right[q] != Nil)
                    q = m_right[q];
                m_right[m_parent[q]] = m_left[q];
                m_parent[m_left[q]] = m_parent[q];
                m_left[q] = m_left[p];
                m_parent[m_left[p]] = q;
            }
            m_right[q] = m_right[p];
            m_parent[m_right[p]] = q;
        }
        m_parent[q] = m_parent[p];
        (m_right[m_parent[p]] == p ? m_right : m_left)[m_parent[p]] = q;
        m_parent[p] = Nil;
    }

    unsigned char m_text[4096 + 17];
    int m_left[4097];
    int m_right[4097 + 256];
    int m_parent[4097];
    int m_position = 0;
    int m_length = 0;
};

// Inputs of many kinds and sizes, coded one after the other with the carry passed on, by both
// encoders. The kinds cover what decides the bytes: long equal prefixes and strings equal in all
// 18 bytes (runs, short periods, few symbols), neighbouring positions with the same first byte
// and with different ones, bytes equal to the initial fill, repeats near the window's reach,
// chunks shorter than the lookahead or the carry, and chunks that follow such a short one.
TEST(LzssEncodeTest, GivesTheReferenceEncodersBytes)
{
    std::mt19937 random(20261230);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<std::string> kinds = {"text",   "random", "runs",        "few symbols",
                                            "period", "spaces", "far repeats", "mixed"};
    auto make = [&](const std::string& kind, size_t n) {
        Bytes out(n);
        if (kind == "text") {
            out = test::TextBytes(n, static_cast<uint32_t>(random()));
        } else if (kind == "random") {
            out = test::RandomBytes(n, static_cast<uint32_t>(random()));
        } else if (kind == "runs") {
            for (size_t i = 0; i < n; i++)
                out[i] = i > 0 && below(12) != 0 ? out[i - 1] : static_cast<unsigned char>(below(3) + 0x1F);
        } else if (kind == "few symbols") {
            const size_t symbols = 2 + below(3);
            for (auto& c : out)
                c = static_cast<unsigned char>('a' + below(symbols));
        } else if (kind == "period") {
            const size_t period = 1 + below(40);
            const Bytes unit = test::RandomBytes(period, static_cast<uint32_t>(random()));
            for (size_t i = 0; i < n; i++)
                out[i] = below(200) == 0 ? static_cast<unsigned char>(random()) : unit[i % period];
        } else if (kind == "spaces") {
            for (auto& c : out)
                c = below(4) == 0 ? static_cast<unsigned char>('a' + below(2)) : 0x20;
        } else if (kind == "far repeats") {
            const size_t distance = 4060 + below(40);
            out = test::RandomBytes(n, static_cast<uint32_t>(random()));
            for (size_t i = distance; i < n; i++)
                if (below(30) != 0)
                    out[i] = out[i - distance];
        } else {
            for (size_t i = 0; i < n; i++)
                out[i] = i > 20 && below(3) != 0 ? out[i - 1 - below(20)] : static_cast<unsigned char>('a' + below(8));
        }
        return out;
    };
    ReferenceEncoder reference;
    size_t chunks = 0;
    for (int run = 0; run < 60; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        LzssCarry carry{}, referenceCarry{};
        for (int k = 0; k < 8; k++, chunks++) {
            const std::string& kind = kinds[below(kinds.size())];
            // A third of the chunks shorter than the lookahead and the carry, the rest up to a full chunk.
            const size_t n = below(3) == 0 ? below(40) : 1 + below(LzssChunkSize);
            const Bytes input = make(kind, n);
            SCOPED_TRACE(kind + ", " + std::to_string(n) + " bytes, chunk " + std::to_string(k));
            const Bytes expected = reference.Encode(input, referenceCarry);
            ASSERT_EQ(ToHex(Encode(input, carry)), ToHex(expected));
            ASSERT_EQ(carry, referenceCarry);
        }
    }
    EXPECT_EQ(chunks, 480u);
}

TEST(LzssEncodeTest, AppendsToOutput)
{
    Bytes out = {0xAA, 0xBB};
    Bytes input = test::ToBytes("AAAA");
    LzssEncode(input.data(), input.size(), out);
    EXPECT_EQ(ToHex(out), "aa bb 01 41 ee f0");
}

// Every chunk size up to a full chunk, for contents that exercise insertion, replacement of
// equal strings and removal of nodes with one or two children.
TEST(LzssEncodeTest, RoundTripsThroughDecode)
{
    const size_t sizes[] = {1, 2, 3, 17, 18, 19, 36, 4095, 4096, 4097, 4113, 8200, 16383, 16384};
    for (const auto& content : Contents()) {
        for (size_t n : sizes) {
            SCOPED_TRACE(content.Name + ", " + std::to_string(n) + " bytes");
            Bytes input = content.Make(n);
            ASSERT_EQ(input.size(), n);
            ASSERT_EQ(Decode(Encode(input)), input);
        }
    }
}

// Walks the items of the stream and checks the greedy rule against a plain search of the
// window: each item is the longest match the window offers (up to 18 and the bytes left), and
// a literal appears only where no match is longer than 2. Candidates are the positions 1 to
// 4078 behind the current one that have been written, or the 18 spaces before the first.
void ExpectLongestMatches(const Bytes& input, const Bytes& stream)
{
    unsigned char window[4096];
    std::fill(window, window + 4096, 0x20);
    size_t o = 0, at = 0;
    unsigned flags = 0, bits = 0;
    // Length of agreement between the input at o and the bytes copied from d positions back.
    auto agree = [&](size_t d, size_t cap) {
        size_t r = (4078 + o) & 4095, p = (r - d) & 4095, k = 0;
        while (k < cap && input[o + k] == (k < d ? window[(p + k) & 4095] : input[o + k - d]))
            k++;
        return k;
    };
    while (o < input.size()) {
        if (bits == 0) {
            ASSERT_LT(at, stream.size()) << "stream ends at output " << o;
            flags = stream[at++];
            bits = 8;
        }
        const size_t cap = std::min<size_t>(18, input.size() - o);
        const size_t reach = std::min<size_t>(4078, o + 18);
        size_t best = 0;
        const size_t r = (4078 + o) & 4095;
        for (size_t d = 1; d <= reach && best < cap; d++) {
            if (window[(r - d) & 4095] == input[o]) // first byte, checked here for speed
                best = std::max(best, agree(d, cap));
        }
        size_t length;
        if (flags & 1) {
            ASSERT_LE(best, 2u) << "literal at output " << o << " where a match of " << best << " exists";
            ASSERT_LT(at, stream.size());
            ASSERT_EQ(stream[at++], input[o]) << "literal at output " << o;
            length = 1;
        } else {
            ASSERT_LT(at + 1, stream.size());
            size_t pos = stream[at] | (stream[at + 1] & 0xF0) << 4;
            length = (stream[at + 1] & 0x0F) + 3;
            at += 2;
            ASSERT_EQ(length, best) << "match at output " << o;
            size_t d = (r - pos) & 4095;
            ASSERT_TRUE(d >= 1 && d <= reach) << "match at output " << o << " from position " << pos;
            ASSERT_EQ(agree(d, cap), length) << "match at output " << o << " from position " << pos;
        }
        for (size_t k = 0; k < length; k++)
            window[(r + k) & 4095] = input[o + k];
        o += length;
        flags >>= 1;
        bits--;
    }
    EXPECT_EQ(at, stream.size()) << "bytes after the last item";
}

TEST(LzssEncodeTest, TakesTheLongestMatchEachTime)
{
    for (const auto& content : Contents()) {
        for (size_t n : {size_t(300), size_t(LzssChunkSize)}) {
            SCOPED_TRACE(content.Name + ", " + std::to_string(n) + " bytes");
            Bytes input = content.Make(n);
            ExpectLongestMatches(input, Encode(input));
        }
    }
}

TEST(LzssEncodeTest, UsesMatchesOnRedundantData)
{
    // A match item costs 2 bytes plus 1/8 flag byte for up to 18 bytes of contents; a run
    // should come out well under a tenth of its size, a literal-only stream at 9/8.
    for (unsigned char fill : {0x00, 0x20, 0x41}) {
        SCOPED_TRACE(int(fill));
        Bytes encoded = Encode(Bytes(LzssChunkSize, fill));
        EXPECT_LT(encoded.size(), LzssChunkSize / 8);
    }
    Bytes text = test::TextBytes(LzssChunkSize, 3);
    EXPECT_LT(Encode(text).size(), text.size() / 2);
}

// No working state may be shared between calls beyond the carry: every chunk codes alike from
// the same carry whatever was coded before it, and on whatever thread.
TEST(LzssEncodeTest, EncodesAlikeAcrossCallsAndThreads)
{
    std::vector<Bytes> inputs;
    for (const auto& content : Contents())
        inputs.push_back(content.Make(LzssChunkSize));
    std::vector<Bytes> expected;
    for (const auto& input : inputs)
        expected.push_back(Encode(input));

    const size_t threadCount = 4;
    std::vector<std::vector<Bytes>> results(threadCount);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; t++) {
        threads.emplace_back([&, t] {
            // Each thread walks the inputs in a different order.
            for (size_t k = 0; k < inputs.size(); k++)
                results[t].push_back(Encode(inputs[(k + t * 5) % inputs.size()]));
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < threadCount; t++) {
        for (size_t k = 0; k < inputs.size(); k++) {
            size_t i = (k + t * 5) % inputs.size();
            EXPECT_EQ(results[t][k], expected[i]) << "thread " << t << ", " << Contents()[i].Name;
        }
    }
}

TEST(LzssDecodeTest, DecodesHandMadeStreams)
{
    struct Case {
        std::string Name;
        std::string Stream;
        Bytes Expected;
    } cases[] = {
        {"empty", "", {}},
        {"flag byte alone", "ff", {}},
        {"literals", "07 61 62 63", test::ToBytes("abc")},
        // Position 0 holds the initial fill.
        {"match into the fill", "00 00 02", Bytes(5, 0x20)},
        // Position 4078 (0xfee) is where the first literal went; the match overlaps itself.
        {"overlapping match", "01 78 ee f5", Bytes(9, 'x')},
        {"longest match", "01 78 ee ff", Bytes(19, 'x')},
        // 18 literals fill 4078..4095, two more go to 0 and 1; a match of 4 at 4094 must
        // continue at position 0.
        {"match wrapping past the window end",
         "ff 61 62 63 64 65 66 67 68 ff 69 6a 6b 6c 6d 6e 6f 70 0f 71 72 58 59 fe f1",
         test::ToBytes("abcdefghijklmnopqrXYqrXY")},
        // The flag bits not used by the last group are ignored.
        {"stream ends inside a group", "fd 41 ee f0", test::ToBytes("AAAA")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ToHex(Decode(Hex(c.Stream))), ToHex(c.Expected));
    }
}

TEST(LzssDecodeTest, StopsWhereTheStreamIsCut)
{
    // bf | H e l l o , | ed fa (match of 13 at 4077, a space then the copy) | ! -- cut at every point.
    const Bytes stream = Hex("bf 48 65 6c 6c 6f 2c ed fa 21");
    const std::string full = "Hello, Hello, Hello!";
    struct Case {
        size_t Keep;
        size_t Produced;
    } cases[] = {
        {0, 0},  {1, 0},   {2, 1}, {7, 6}, {8, 6}, // match cut after its first byte: dropped
        {9, 19}, {10, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.Keep));
        Bytes out = Decode(Bytes(stream.begin(), stream.begin() + c.Keep));
        EXPECT_EQ(std::string(out.begin(), out.end()), full.substr(0, c.Produced));
    }
}

TEST(LzssDecodeTest, AnyBytesDecodeAsAPrefixOfTheWhole)
{
    // Decoding is a single pass: a cut stream gives a prefix of what the whole one gives.
    for (uint32_t seed = 1; seed <= 20; seed++) {
        Bytes stream = test::RandomBytes(300, seed);
        Bytes whole = Decode(stream);
        for (size_t keep : {size_t(0), size_t(1), size_t(50), size_t(151), size_t(299)}) {
            Bytes part = Decode(Bytes(stream.begin(), stream.begin() + keep));
            ASSERT_LE(part.size(), whole.size());
            EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << "seed " << seed << ", keep " << keep;
        }
    }
}

TEST(LzssDecodeTest, AppendsToOutput)
{
    Bytes out = {0xAA};
    Bytes stream = Hex("01 41 ee f0");
    LzssDecode(stream.data(), stream.size(), out);
    EXPECT_EQ(ToHex(out), "aa 41 41 41 41");
}

// The decoder one item and one byte at a time, as the format defines it.
Bytes DecodeByteByByte(const Bytes& input)
{
    unsigned char window[4096];
    std::memset(window, 0x20, 4078);
    std::memset(window + 4078, 0, 18);
    Bytes out;
    unsigned r = 4078;
    size_t next = 0;
    while (next < input.size()) {
        unsigned flags = input[next++];
        for (int bit = 0; bit < 8; bit++, flags >>= 1) {
            if (flags & 1) {
                if (next >= input.size())
                    return out;
                out.push_back(window[r] = input[next++]);
                r = (r + 1) & 4095;
            } else {
                if (input.size() - next < 2)
                    return out;
                const unsigned pos = input[next] | (input[next + 1] & 0xF0) << 4;
                const unsigned length = (input[next + 1] & 0x0F) + 3;
                next += 2;
                for (unsigned k = 0; k < length; k++) {
                    out.push_back(window[r] = window[(pos + k) & 4095]);
                    r = (r + 1) & 4095;
                }
            }
        }
    }
    return out;
}

TEST(LzssDecodeTest, AgreesWithTheByteByByteDecoder)
{
    // Streams whose matches start at every distance behind the write position that makes them
    // overlap what they write (1 to 18), a whole window back, and anywhere; at write positions
    // on both sides of the window's end; cut at every length near the end of a group.
    std::mt19937 random(5);
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes stream;
        unsigned r = 4078;
        const size_t items = 1 + random() % 3000;
        for (size_t i = 0; i < items; i += 8) {
            const unsigned flags = random() & 0xFF;
            stream.push_back(static_cast<unsigned char>(flags));
            for (int bit = 0; bit < 8; bit++) {
                if (flags >> bit & 1) {
                    stream.push_back(static_cast<unsigned char>(random()));
                    r = (r + 1) & 4095;
                    continue;
                }
                const unsigned length = 3 + random() % 16;
                unsigned pos;
                switch (random() % 4) {
                case 0:
                    pos = r - 1 - random() % 18;
                    break; // overlapping
                case 1:
                    pos = r;
                    break; // a whole window back
                case 2:
                    pos = 4096 - 1 - random() % 18;
                    break; // reads across the window's end
                default:
                    pos = random();
                    break;
                }
                pos &= 4095;
                stream.push_back(static_cast<unsigned char>(pos));
                stream.push_back(static_cast<unsigned char>((pos >> 4 & 0xF0) | (length - 3)));
                r = (r + length) & 4095;
            }
        }
        for (size_t cut = 0; cut <= 18 && cut <= stream.size(); cut++) {
            const Bytes part(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
            ASSERT_EQ(ToHex(Decode(part)), ToHex(DecodeByteByByte(part))) << "cut " << cut;
        }
    }
    for (uint32_t seed = 1; seed <= 50; seed++) {
        const Bytes stream = test::RandomBytes(20000, seed);
        ASSERT_EQ(Decode(stream), DecodeByteByByte(stream)) << "seed " << seed;
    }
}

TEST_F(LzssStreamTest, WritesKnownStreams)
{
    Bytes random = test::RandomBytes(LzssChunkSize, 42);
    Bytes random1 = test::RandomBytes(LzssChunkSize + 1, 43);
    struct Case {
        std::string Name;
        Bytes Input;
        Bytes Expected;
    } cases[] = {
        {"nothing", {}, Hex("00 00")},
        // The LZSS stream 01 41 is longer than the byte: stored.
        {"one byte", test::ToBytes("A"), Hex("80 01 41")},
        {"packable", test::ToBytes("Hello, Hello, Hello!"), Hex("00 0a bf 48 65 6c 6c 6f 2c ed fa 21")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ToHex(Pack(c.Input)), ToHex(c.Expected));
    }

    // Random bytes do not pack: one stored full chunk.
    ASSERT_GT(Encode(random).size(), random.size());
    Bytes packed = Pack(random);
    ASSERT_EQ(packed.size(), LzssChunkSize + 2);
    EXPECT_EQ(ToHex(Bytes(packed.begin(), packed.begin() + 2)), "c0 00");
    EXPECT_TRUE(std::equal(random.begin(), random.end(), packed.begin() + 2));

    // One byte past a chunk: a second, stored block of that byte.
    ASSERT_GT(Encode(Bytes(random1.begin(), random1.end() - 1)).size(), LzssChunkSize);
    packed = Pack(random1);
    ASSERT_EQ(packed.size(), (LzssChunkSize + 2) + 3);
    EXPECT_EQ(ToHex(Bytes(packed.begin(), packed.begin() + 2)), "c0 00");
    EXPECT_EQ(ToHex(Bytes(packed.end() - 3, packed.end())), ToHex(Bytes{0x80, 0x01, random1.back()}));
}

TEST_F(LzssStreamTest, KeepsLzssBlockOfTheChunksLength)
{
    // Look for small inputs whose LZSS stream is exactly as long as they are.
    std::vector<Bytes> found;
    for (uint32_t seed = 1; seed < 2000 && found.size() < 5; seed++) {
        Bytes input = test::RandomBytes(4 + seed % 60, seed);
        for (auto& c : input)
            c = static_cast<unsigned char>('a' + c % 3);
        if (Encode(input).size() == input.size())
            found.push_back(input);
    }
    ASSERT_FALSE(found.empty());
    for (const auto& input : found) {
        SCOPED_TRACE(std::string(input.begin(), input.end()));
        Bytes packed = Pack(input);
        ASSERT_EQ(packed.size(), input.size() + 2);
        EXPECT_EQ(packed[0], 0x00) << "stored instead of packed";
        EXPECT_EQ(size_t(packed[1]), input.size());
        EXPECT_EQ(Bytes(packed.begin() + 2, packed.end()), Encode(input));
        EXPECT_EQ(Unpack(packed, static_cast<uint32_t>(input.size())).Data, input);
    }
}

TEST_F(LzssStreamTest, WritesAtTheOutputsPosition)
{
    Bytes before = test::ToBytes("earlier entry");
    bool ok = false;
    Bytes packed = Pack(test::ToBytes("AAAA"), 4, ok, before);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToHex(packed), ToHex(test::ToBytes("earlier entry")) + " 00 04 01 41 ee f0");
}

TEST_F(LzssStreamTest, FailsWhenTheSourceComesShort)
{
    struct Case {
        size_t Available;
        uint32_t Count;
    } cases[] = {
        {0, 1},
        {100, 101},
        {LzssChunkSize + 10, LzssChunkSize + 11}, // short in the second chunk
        {LzssChunkSize - 1, 3 * LzssChunkSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Available) + " of " + std::to_string(c.Count));
        bool ok = true;
        Pack(test::TextBytes(c.Available, 5), c.Count, ok);
        EXPECT_FALSE(ok);
    }
}

// Write then read, checking each block: one per chunk, stored exactly when packing would
// grow the chunk, and each decoding on its own to its chunk.
TEST_F(LzssStreamTest, RoundTripsBlockByBlock)
{
    const size_t sizes[] = {0, 1, 17, 18, 19, 4095, 4096, 4097, 16383, 16384, 16385, 50000};
    const char* kinds[] = {
        "run of spaces", "runs of random lengths", "periods 7 and 13 mixed", "period 4097", "two symbols", "text",
        "random"};
    for (const char* kind : kinds) {
        auto content =
            std::find_if(Contents().begin(), Contents().end(), [&](const Content& c) { return c.Name == kind; });
        ASSERT_NE(content, Contents().end());
        for (size_t n : sizes) {
            SCOPED_TRACE(content->Name + ", " + std::to_string(n) + " bytes");
            Bytes input = content->Make(n);
            Bytes packed = Pack(input);

            std::vector<Block> blocks = SplitBlocks(packed);
            ASSERT_EQ(blocks.size(), std::max<size_t>(1, (n + LzssChunkSize - 1) / LzssChunkSize));
            for (size_t b = 0; b < blocks.size(); b++) {
                Bytes chunk(input.begin() + b * LzssChunkSize,
                            input.begin() + std::min<size_t>(n, (b + 1) * LzssChunkSize));
                if (blocks[b].Stored) {
                    EXPECT_EQ(blocks[b].Payload, chunk) << "block " << b;
                    EXPECT_GT(Encode(chunk).size(), chunk.size()) << "block " << b << " stored though it packs";
                } else {
                    EXPECT_LE(blocks[b].Payload.size(), chunk.size()) << "block " << b;
                    EXPECT_EQ(Decode(blocks[b].Payload), chunk) << "block " << b;
                }
            }

            Unpacked back = Unpack(packed, static_cast<uint32_t>(n));
            EXPECT_TRUE(back.Ok);
            EXPECT_TRUE(back.Complete);
            EXPECT_TRUE(back.Data == input);
        }
    }
}

TEST_F(LzssStreamTest, ReadsOnlyThePackedSize)
{
    // The stream sits between other data; reading must start at the file's position and stop
    // at the end of the packed size.
    Bytes input = test::TextBytes(40000, 6);
    Bytes packed = Pack(input);
    Bytes file = test::ToBytes("ahead");
    file.insert(file.end(), packed.begin(), packed.end());
    Bytes after = Pack(test::TextBytes(500, 7));
    file.insert(file.end(), after.begin(), after.end());

    Unpacked back = Unpack(file, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(input.size()), 5);
    EXPECT_TRUE(back.Ok);
    EXPECT_TRUE(back.Data == input);
    EXPECT_EQ(back.EndPosition, 5 + packed.size());

    // A packed size that ends between blocks is a shorter, valid stream.
    std::vector<Block> blocks = SplitBlocks(packed);
    ASSERT_EQ(blocks.size(), 3u);
    uint32_t firstBlock = static_cast<uint32_t>(2 + blocks[0].Payload.size());
    back = Unpack(packed, firstBlock, LzssChunkSize);
    EXPECT_TRUE(back.Ok);
    EXPECT_TRUE(back.Data == Bytes(input.begin(), input.begin() + LzssChunkSize));
    EXPECT_EQ(back.EndPosition, firstBlock);
}

TEST_F(LzssStreamTest, FailsOnBrokenStreams)
{
    Bytes input = test::TextBytes(20000, 8);
    Bytes packed = Pack(input);
    std::vector<Block> blocks = SplitBlocks(packed);
    ASSERT_EQ(blocks.size(), 2u);
    const size_t firstBlock = 2 + blocks[0].Payload.size();
    const uint32_t full = static_cast<uint32_t>(packed.size());

    struct Case {
        std::string Name;
        size_t FileBytes; // how much of the packed stream the file holds
        uint32_t PackedSize;
    } cases[] = {
        {"no header", 0, full},
        {"first header cut short", 1, full},
        {"second header cut short", firstBlock + 1, full},
        {"first payload cut short", firstBlock - 1, full},
        {"last payload cut short", packed.size() - 1, full},
        {"last block passes the packed size", packed.size(), full - 1},
        {"second header passes the packed size", packed.size(), static_cast<uint32_t>(firstBlock + 1)},
        {"first block passes the packed size", packed.size(), static_cast<uint32_t>(firstBlock - 1)},
        {"packed size zero", packed.size(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Unpacked back = Unpack(Bytes(packed.begin(), packed.begin() + c.FileBytes), c.PackedSize,
                               static_cast<uint32_t>(input.size()));
        EXPECT_FALSE(back.Ok);
    }

    // A block passing the packed size is refused before its payload is read, so it cannot
    // run into whatever follows.
    Unpacked back = Unpack(packed, static_cast<uint32_t>(firstBlock - 1), static_cast<uint32_t>(input.size()));
    EXPECT_FALSE(back.Ok);
    EXPECT_EQ(back.EndPosition, 2u);
}

TEST_F(LzssStreamTest, StopsAtTheSinksRealSize)
{
    // Two blocks, a packed one and a stored one; and one packed block alone, so that a refusal
    // is seen with no later block to notice it.
    Bytes twoBlocks = test::TextBytes(LzssChunkSize, 9);
    Bytes tail = test::RandomBytes(1000, 10);
    twoBlocks.insert(twoBlocks.end(), tail.begin(), tail.end());
    Bytes oneBlock = test::TextBytes(1000, 11);
    const Bytes packedTwo = Pack(twoBlocks);
    const Bytes packedOne = Pack(oneBlock);
    std::vector<Block> blocks = SplitBlocks(packedTwo);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_FALSE(blocks[0].Stored);
    ASSERT_TRUE(blocks[1].Stored);
    blocks = SplitBlocks(packedOne);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_FALSE(blocks[0].Stored);

    const uint32_t two = static_cast<uint32_t>(twoBlocks.size());
    const uint32_t one = static_cast<uint32_t>(oneBlock.size());
    struct Case {
        std::string Name;
        const Bytes* Input;
        const Bytes* Packed;
        uint32_t RealSize;
        bool Ok;
        bool Complete;
    } cases[] = {
        {"inside the packed block", &twoBlocks, &packedTwo, 100, false, true},
        {"inside the stored block", &twoBlocks, &packedTwo, two - 1, false, true},
        {"exact", &twoBlocks, &packedTwo, two, true, true},
        {"larger", &twoBlocks, &packedTwo, two + 1, true, false},
        {"inside the only, packed block", &oneBlock, &packedOne, one - 1, false, true},
        {"zero", &oneBlock, &packedOne, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Unpacked back = Unpack(*c.Packed, c.RealSize);
        EXPECT_EQ(back.Ok, c.Ok);
        EXPECT_EQ(back.Complete, c.Complete);
        size_t written = std::min<size_t>(c.RealSize, c.Input->size());
        EXPECT_TRUE(back.Data == Bytes(c.Input->begin(), c.Input->begin() + written));
    }
}

#include "format1/Lzss.h"

#include "archive/ByteOrder.h"
#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "archive/Progress.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

// The descent's steps are inlined into the loops that run them, also where two run side by side.
#if defined(__GNUC__)
#define LZSS_INLINE inline __attribute__((always_inline))
#else
#define LZSS_INLINE inline
#endif

namespace {

constexpr int WindowSize = 4096;           // ring of past bytes a match can point into (12-bit positions)
constexpr int MaxMatch = 18;               // longest match: 4-bit length field plus 3
constexpr int MatchThreshold = 2;          // a match this long or shorter is sent as a literal instead
constexpr unsigned char WindowFill = 0x20; // what the window holds before any byte is produced
constexpr int FirstWritePosition = WindowSize - MaxMatch; // 4078: where the first produced byte goes
constexpr int EmptyNode = WindowSize;                     // 4096: "no node" in the trees; also their scratch slot
constexpr uint16_t StoredBlockFlag = 0x8000;              // header bit: the payload is the chunk unchanged
constexpr uint16_t BlockLengthMask = 0x7FFF;              // header bits holding the payload length
constexpr size_t BlockHeaderSize = 2;

// The encoder's window and search trees: one binary tree of window positions per first byte,
// ordered by the 18 bytes starting there.
//
// Which positions enter and leave the trees, and in what order, does not depend on the matches
// found: every step takes the oldest position out, writes the next input byte over it and adds
// the newest. The matches only decide which of the added positions start an item. So the trees
// can run ahead of the items, and two additions to different trees, which touch disjoint nodes,
// can descend side by side, each one's loads waiting while the other's are compared.
struct LzssEncoder {
    // Positions WindowSize.. mirror the first MaxMatch - 1 positions, so that MaxMatch bytes at
    // any position can be compared without wrapping.
    unsigned char text[WindowSize + MaxMatch - 1];
    // child[x][0]: the smaller subtree, child[x][1]: the greater one; child[WindowSize + 1 + b][1]
    // is the root of the tree for first byte b. 16-bit links keep the trees, their parents and
    // the window (30 KiB) within the first-level cache.
    uint16_t child[WindowSize + 257][2];
    uint16_t parent[WindowSize + 1];

    void Reset()
    {
        // Everything is cleared so that no comparison ever reads an undefined byte; the caller
        // then puts the carried positions in.
        std::memset(this, 0, sizeof(*this));
        for (int i = WindowSize + 1; i <= WindowSize + 256; i++)
            child[i][1] = EmptyNode;
        // A descent that has ended stays at the empty node while another one goes on.
        child[EmptyNode][0] = child[EmptyNode][1] = EmptyNode;
        for (int i = 0; i < WindowSize; i++)
            parent[i] = EmptyNode;
        std::memset(text, WindowFill, FirstWritePosition);
    }

    // Eight window bytes as one number that orders as the bytes do.
    static uint64_t Word(const unsigned char* at)
    {
        uint64_t x;
        std::memcpy(&x, at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return x;
#else
        return __builtin_bswap64(x); // the first byte most significant
#endif
    }

    // Both children of node x in one number: Side(kids, 0) is the smaller, Side(kids, 1) the greater.
    uint32_t Kids(unsigned x) const
    {
        uint32_t kids;
        std::memcpy(&kids, child[x], sizeof kids);
        return kids;
    }

    static unsigned Side(uint32_t kids, unsigned greater)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        greater ^= 1;
#endif
        return (kids >> (16 * greater)) & 0xFFFF;
    }

    // One addition of a position on its way down its tree. Track: the longest match is kept
    // (else only the tree changes, for a position that starts no item).
    template <bool Track>
    struct Descent {
        size_t r;
        uint64_t head; // bytes 1-8 of r's string
        size_t c;      // the node compared next (EmptyNode: the way down has ended)
        uint64_t w;    // bytes 1-8 of c's string
        uint32_t kids; // c's children
        size_t p;      // the node compared last, whose child c is
        unsigned best; // the longest match so far, length << 16 | position; the first of equals
        bool replaced;
    };

    template <bool Track>
    LZSS_INLINE void Begin(Descent<Track>& d, size_t r)
    {
        d.r = r;
        d.head = Word(&text[r + 1]);
        child[r][0] = child[r][1] = EmptyNode;
        d.p = WindowSize + 1 + text[r];
        d.c = child[d.p][1];
        d.w = Word(&text[d.c + 1]);
        d.kids = Kids(d.c);
        d.best = 0;
        d.replaced = false;
    }

    // One level down. The way down is picked without a branch, which would fail half of the
    // time; the loads of the next node wait for the comparison, and another descent beside this
    // one fills that wait. An empty child reads the scratch node, which is there.
    // Ended: the descent may have ended already, and then changes nothing (it is side by side
    // with another one, and one loop for both fails its test once, not twice).
    template <bool Ended = false, bool Track>
    LZSS_INLINE void Down(Descent<Track>& d)
    {
        const size_t c = d.c;
        unsigned i = 0;
        unsigned greater;
        if (__builtin_expect(d.head != d.w, 1)) {
            if (Track)
                i = 1 + (__builtin_clzll(d.head ^ d.w) >> 3);
            greater = d.head > d.w;
        } else {
            // Bytes 1-8 agree (rarely, on most data): the rest decides.
            if (Ended && c == EmptyNode)
                return;
            const unsigned char* key = &text[d.r];
            const uint64_t x = Word(key + 9), y = Word(&text[c + 9]);
            if (x != y) {
                i = 9 + (__builtin_clzll(x ^ y) >> 3);
                greater = x > y;
            } else if (key[17] != text[c + 17]) {
                i = MaxMatch - 1;
                greater = key[17] > text[c + 17];
            } else {
                // All MaxMatch bytes agree: r takes c's place.
                d.best = MaxMatch << 16 | static_cast<unsigned>(c);
                d.replaced = true;
                d.c = EmptyNode;
                Replace(static_cast<unsigned>(c), static_cast<unsigned>(d.r));
                return;
            }
        }
        if (Ended) {
            const bool on = c != EmptyNode;
            if (Track)
                d.best = on && i << 16 > d.best ? i << 16 | static_cast<unsigned>(c) : d.best;
            d.p = on ? c : d.p;
        } else {
            if (Track)
                d.best = i << 16 > d.best ? i << 16 | static_cast<unsigned>(c) : d.best;
            d.p = c;
        }
        d.c = Side(d.kids, greater);
        d.w = Word(&text[d.c + 1]);
        d.kids = Kids(d.c);
    }

    // Links r where its descent ended; returns its longest match as length << 16 | position.
    template <bool Track>
    LZSS_INLINE unsigned End(const Descent<Track>& d)
    {
        if (!d.replaced) {
            // Which side of the last node r goes to is found again here rather than carried
            // down the loop; a root has only the one.
            unsigned side = 1;
            if (d.p < WindowSize) {
                const unsigned char* key = &text[d.r];
                const unsigned char* at = &text[d.p];
                const uint64_t x = Word(at + 1), y = Word(at + 9);
                side = d.head != x ? d.head > x : (Word(key + 9) != y ? Word(key + 9) > y : key[17] > at[17]);
            }
            child[d.p][side] = static_cast<uint16_t>(d.r);
            parent[d.r] = static_cast<uint16_t>(d.p);
        }
        return d.best;
    }

    // Adds position r to its tree and returns the longest earlier match, as length << 16 |
    // position: the first node on the way down that agrees on the most bytes (a length of 0 to
    // 2 is no match). An earlier position with all MaxMatch bytes equal is replaced by r.
    template <bool Track>
    unsigned Insert(size_t r)
    {
        Descent<Track> d;
        Begin(d, r);
        while (d.c != EmptyNode)
            Down(d);
        return End(d);
    }

    // Insert of a and of b, side by side; their first bytes must differ.
    template <bool TrackA, bool TrackB>
    void InsertBoth(size_t a, size_t b, unsigned& foundA, unsigned& foundB)
    {
        Descent<TrackA> x;
        Descent<TrackB> y;
        Begin(x, a);
        Begin(y, b);
        // Both have ended when both are at the empty node, the only one with its bit.
        static_assert((EmptyNode & (WindowSize - 1)) == 0, "no node shares the empty node's bit");
        while ((x.c & y.c) != EmptyNode) {
            Down<true>(x);
            Down<true>(y);
        }
        foundA = End(x);
        foundB = End(y);
    }

    // Puts node r where node p is, with p's subtrees; p leaves the tree.
    void Replace(unsigned p, unsigned r)
    {
        const unsigned up = parent[p];
        parent[r] = static_cast<uint16_t>(up);
        child[r][0] = child[p][0];
        child[r][1] = child[p][1];
        parent[child[p][0]] = static_cast<uint16_t>(r);
        parent[child[p][1]] = static_cast<uint16_t>(r);
        child[up][child[up][1] == p] = static_cast<uint16_t>(r);
        parent[p] = EmptyNode;
    }

    // Takes position p out of its tree (nothing when it is in none).
    void Remove(unsigned p)
    {
        if (parent[p] == EmptyNode)
            return;
        unsigned q;
        if (child[p][1] == EmptyNode) {
            q = child[p][0];
        } else if (child[p][0] == EmptyNode) {
            q = child[p][1];
        } else {
            // Two children: the largest node of the smaller subtree takes p's place.
            q = child[p][0];
            if (child[q][1] != EmptyNode) {
                do {
                    q = child[q][1];
                } while (child[q][1] != EmptyNode);
                child[parent[q]][1] = child[q][0];
                parent[child[q][0]] = parent[q];
                child[q][0] = child[p][0];
                parent[child[p][0]] = static_cast<uint16_t>(q);
            }
            child[q][1] = child[p][1];
            parent[child[p][1]] = static_cast<uint16_t>(q);
        }
        const unsigned up = parent[p];
        parent[q] = static_cast<uint16_t>(up);
        child[up][child[up][1] == p] = static_cast<uint16_t>(q);
        parent[p] = EmptyNode;
    }

    // True when p is in the tree of first byte b.
    bool InTree(unsigned p, unsigned char b) const { return parent[p] != EmptyNode && text[p] == b; }
};

static_assert(LzssCarrySize == sizeof(LzssEncoder::text) - FirstWritePosition,
              "the carry is every position from the first lookahead one to the end of the mirror");

// Gathers items into groups of a flag byte and up to eight items.
class GroupWriter {
public:
    explicit GroupWriter(std::vector<unsigned char>& out) : m_out(out) { m_group[0] = 0; }

    void Literal(unsigned char c)
    {
        m_group[0] |= m_mask;
        m_group[m_cursor++] = c;
        Next();
    }

    void Match(unsigned position, unsigned length)
    {
        m_group[m_cursor++] = static_cast<unsigned char>(position & 0xFF);
        m_group[m_cursor++] = static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - (MatchThreshold + 1)));
        Next();
    }

    void Finish()
    {
        if (m_cursor > 1)
            m_out.insert(m_out.end(), m_group, m_group + m_cursor);
    }

private:
    void Next()
    {
        m_mask = static_cast<unsigned char>(m_mask << 1);
        if (m_mask == 0) {
            m_out.insert(m_out.end(), m_group, m_group + m_cursor);
            m_group[0] = 0;
            m_cursor = 1;
            m_mask = 1;
        }
    }

    std::vector<unsigned char>& m_out;
    unsigned char m_group[1 + 2 * 8];
    size_t m_cursor = 1;
    unsigned char m_mask = 1;
};

} // namespace

void LzssEncode(const unsigned char* input, size_t count, std::vector<unsigned char>& out)
{
    LzssCarry carry{};
    LzssEncode(input, count, out, carry);
}

void LzssEncode(const unsigned char* input, size_t count, std::vector<unsigned char>& out, LzssCarry& carry)
{
    if (count == 0)
        return;
    // Per call, so that several threads can pack at once; what one call leaves for the next
    // travels in carry.
    LzssEncoder enc;
    enc.Reset();
    std::memcpy(enc.text + FirstWritePosition, carry.data(), carry.size());

    // The lookahead: input byte i goes to position 4078 + i.
    const size_t ahead = std::min<size_t>(MaxMatch, count);
    std::memcpy(enc.text + FirstWritePosition, input, ahead);
    for (int i = 1; i <= MaxMatch; i++)
        enc.Insert<false>(FirstWritePosition - i);

    // Step j (1 <= j < count) takes position j - 1 out, writes input byte j + 17 there while
    // the input lasts, and adds the position of input byte j, 4078 + j. Its longest match is
    // kept when byte j starts an item or may start one (the second of two steps run together
    // when the first starts one), in found by j modulo its size: the items catch up before the
    // next step. The last step, which would only take a position out, is left out.
    constexpr size_t Ring = 4;
    unsigned found[Ring];
    found[0] = enc.Insert<true>(FirstWritePosition);
    auto position = [](size_t j) { return static_cast<unsigned>((FirstWritePosition + j) & (WindowSize - 1)); };
    auto takeOut = [&](size_t j) {
        const unsigned s = static_cast<unsigned>((j - 1) & (WindowSize - 1));
        enc.Remove(s);
        if (j - 1 + ahead < count) {
            const unsigned char c = input[j - 1 + ahead];
            enc.text[s] = c;
            if (s < MaxMatch - 1)
                enc.text[s + WindowSize] = c;
        }
    };

    GroupWriter writer(out);
    size_t item = 0; // the input byte that starts the next item
    size_t j = 1;
    for (;;) {
        // Items whose match is known.
        while (item < j) {
            const unsigned f = found[item % Ring];
            const unsigned length =
                std::min<unsigned>(f >> 16, static_cast<unsigned>(std::min<size_t>(MaxMatch, count - item)));
            if (length <= MatchThreshold) {
                writer.Literal(input[item]);
                item++;
            } else {
                writer.Match(f & 0xFFFF, length);
                item += length;
            }
        }
        if (j >= count)
            break;
        const unsigned a = position(j), b = position(j + 1);
        takeOut(j);
        // The next step may run beside this one when its addition goes to another tree and what
        // it takes out is not in this one's: the two then change disjoint nodes, and the byte it
        // writes is in no string this one compares (its own, or those of nodes in its tree: of
        // the strings that hold the byte, only the one taken out is in a tree), so either order
        // gives the same trees.
        if (j + 1 < count && enc.text[a] != enc.text[b] &&
            !enc.InTree(static_cast<unsigned>(j & (WindowSize - 1)), enc.text[a])) {
            takeOut(j + 1);
            unsigned foundA = 0, foundB = 0;
            if (item == j)
                enc.InsertBoth<true, true>(a, b, foundA, foundB);
            else if (item == j + 1)
                enc.InsertBoth<false, true>(a, b, foundA, foundB);
            else
                enc.InsertBoth<false, false>(a, b, foundA, foundB);
            found[j % Ring] = foundA;
            found[(j + 1) % Ring] = foundB;
            j += 2;
        } else {
            found[j % Ring] = item == j ? enc.Insert<true>(a) : enc.Insert<false>(a);
            j++;
        }
    }
    writer.Finish();
    std::memcpy(carry.data(), enc.text + FirstWritePosition, carry.size());
}

namespace {

// Decodes one LZSS stream and passes what it produces to emit(bytes, n) in pieces; stops and
// returns false as soon as emit returns false.
template <class Emit>
bool DecodeStream(const unsigned char* input, size_t count, Emit&& emit)
{
    constexpr unsigned Mask = WindowSize - 1;
    // The window is kept in order of age instead of as a ring: the WindowSize bytes in front of
    // the write point are what the ring would hold, the oldest first, so that a match and a run
    // of literals are each one copy. They start as the ring's initial contents seen from the
    // first write position (the zeros of its last MaxMatch positions, then the fill). Produced
    // bytes gather behind them and go to out in large pieces, the last WindowSize staying.
    constexpr size_t Gather = 16384;
    // A group is a flag byte and its 8 items: at most 16 bytes after the flag byte, and at most
    // 8 matches out.
    constexpr size_t GroupInput = 16;
    constexpr size_t GroupOutput = 8 * MaxMatch;
    unsigned char buffer[WindowSize + Gather + GroupOutput];
    std::memset(buffer, 0, WindowSize - FirstWritePosition);
    std::memset(buffer + WindowSize - FirstWritePosition, WindowFill, FirstWritePosition);
    size_t held = WindowSize;
    unsigned r = FirstWritePosition; // the ring position the next byte would take
    size_t next = 0;
    // The ring position pos was written WindowSize - ((pos - r) mod WindowSize) bytes ago. A
    // match that starts less than its length back repeats the bytes it has just written, as it
    // does in the ring.
    auto match = [&](unsigned b0, unsigned b1) {
        const unsigned pos = b0 | ((b1 & 0xF0) << 4);
        const unsigned length = (b1 & 0x0F) + MatchThreshold + 1;
        const unsigned back = WindowSize - ((pos - r) & Mask);
        unsigned char* to = buffer + held;
        const unsigned char* from = to - back;
        if (back >= length) {
            std::memcpy(to, from, length);
        } else {
            for (unsigned k = 0; k < length; k++)
                to[k] = from[k];
        }
        held += length;
        r = (r + length) & Mask;
    };
    while (next < count) {
        if (held > WindowSize + Gather) {
            if (!emit(buffer + WindowSize, held - WindowSize))
                return false;
            std::memmove(buffer, buffer + held - WindowSize, WindowSize);
            held = WindowSize;
        }
        unsigned flags = input[next++];
        if (count - next >= GroupInput) {
            // The whole group is there: its items need no check of the input's end, and each
            // run of literals is copied at once.
            for (unsigned left = 8;;) {
                const unsigned run = static_cast<unsigned>(__builtin_ctz(~flags)); // at most left
                if (run > 0) {
                    std::memcpy(buffer + held, input + next, run);
                    held += run;
                    next += run;
                    r = (r + run) & Mask;
                    flags >>= run;
                    left -= run;
                }
                if (left == 0)
                    break;
                match(input[next], input[next + 1]);
                next += 2;
                flags >>= 1;
                left -= 1;
            }
            continue;
        }
        for (int bit = 0; bit < 8; bit++, flags >>= 1) {
            if (flags & 1) {
                if (next >= count)
                    break;
                buffer[held++] = input[next++];
                r = (r + 1) & Mask;
            } else {
                if (count - next < 2) {
                    next = count; // a match cut short is dropped, and the stream ends
                    break;
                }
                match(input[next], input[next + 1]);
                next += 2;
            }
        }
    }
    return emit(buffer + WindowSize, held - WindowSize);
}

} // namespace

void LzssDecode(const unsigned char* input, size_t count, std::vector<unsigned char>& out)
{
    DecodeStream(input, count, [&out](const unsigned char* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
    });
}

bool LzssCertainlyGrows(const unsigned char* input, size_t count)
{
    // Only a position whose first two bytes occur earlier (at most a window back, overlapping
    // included) or in the initial fill in front of the input can start a match, and within a
    // match of length L all positions but the last have that property. With A such positions
    // and m matches, at least count - A - m items are literals, so the stream takes at least
    // count - A + m + (count - A) / 8 bytes: more than count when count > 9 A.
    if (count < LzssCarryFreeLength || count > LzssChunkSize)
        return false; // the stream may depend on the carry; or more than a chunk
    // Where each pair of bytes started last, as base + index + 1: entries of earlier calls are
    // at most base. A table is cleared only when its numbers run out; each call takes one from a
    // pool and gives it back (thread-local objects with destructors are mishandled by some thread
    // libraries).
    struct PairTable {
        std::vector<uint32_t> Last = std::vector<uint32_t>(1 << 16, 0);
        uint32_t Base = 0;
    };
    static std::mutex poolLock;
    static std::vector<std::unique_ptr<PairTable>> pool;
    std::unique_ptr<PairTable> taken;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        if (!pool.empty()) {
            taken = std::move(pool.back());
            pool.pop_back();
        }
    }
    if (!taken)
        taken = std::make_unique<PairTable>();
    struct GiveBack {
        std::unique_ptr<PairTable>& Table;
        ~GiveBack()
        {
            std::lock_guard<std::mutex> hold(poolLock);
            pool.push_back(std::move(Table));
        }
    } giveBack{taken};
    PairTable& table = *taken;
    if (table.Base > UINT32_MAX - 2 * LzssChunkSize) {
        std::fill(table.Last.begin(), table.Last.end(), 0);
        table.Base = 0;
    }
    const uint32_t base = table.Base;
    table.Base += static_cast<uint32_t>(count) + 1;
    uint32_t* last = table.Last.data();
    const unsigned fillPair = WindowFill << 8 | WindowFill;
    const unsigned fillFirst = WindowFill << 8 | input[0];
    const size_t limit = count / 9;
    size_t possible = 0;
    for (size_t i = 0; i + 1 < count; i++) {
        const unsigned pair = input[i] << 8 | input[i + 1];
        const uint32_t seen = last[pair];
        if (pair == fillPair || pair == fillFirst || (seen > base && base + i + 1 - seen <= WindowSize)) {
            if (++possible >= limit)
                return false;
        }
        last[pair] = base + static_cast<uint32_t>(i) + 1;
    }
    return 9 * possible < count;
}

void LzssAdvanceCarry(const unsigned char* input, size_t count, LzssCarry& carry)
{
    // Input byte i goes to window position 4078 + i while the lookahead fills, then to ring
    // position (i - 18) mod 4096, and to its mirror below position 17.
    for (size_t i = 0; i < count; i++) {
        const size_t ring = i < MaxMatch ? FirstWritePosition + i : (i - MaxMatch) % WindowSize;
        if (ring >= static_cast<size_t>(FirstWritePosition))
            carry[ring - FirstWritePosition] = input[i];
        if (ring < MaxMatch - 1)
            carry[MaxMatch + ring] = input[i];
    }
}

bool PackChunk(const unsigned char* chunk, uint32_t n, LzssCarry& carry, std::vector<unsigned char>& block)
{
    block.assign(BlockHeaderSize, 0);
    // A chunk that is certain to grow (random bytes, packed data) is stored without coding it;
    // what coding would have left in the carry follows from its bytes alone.
    const bool grows = LzssCertainlyGrows(chunk, n);
    if (grows)
        LzssAdvanceCarry(chunk, n, carry);
    else
        LzssEncode(chunk, n, block, carry);
    const size_t encoded = block.size() - BlockHeaderSize;
    if (grows || encoded > n) {
        // Packing would grow this chunk: it is stored as it is.
        block.resize(BlockHeaderSize);
        writeBe16(block.data(), static_cast<uint16_t>(n | StoredBlockFlag));
        return true;
    }
    writeBe16(block.data(), static_cast<uint16_t>(encoded));
    return false;
}

bool WritePackedStream(CArchive& source, uint32_t count, CPackedOutput& output, LzssCarry& carry)
{
    std::vector<unsigned char> chunk(LzssChunkSize);
    std::vector<unsigned char> block;
    uint32_t remaining = count;
    do {
        ThrowIfInterrupted();
        ReportProgress(count - remaining, count);
        const uint32_t n = std::min(remaining, LzssChunkSize);
        if (source.Read(chunk.data(), n) < n)
            return false;
        if (PackChunk(chunk.data(), n, carry, block))
            block.insert(block.end(), chunk.begin(), chunk.begin() + n);
        output.Write(block.data(), block.size());
        remaining -= n;
    } while (remaining != 0);
    return true;
}

bool ReadPackedStream(CFile& file, uint32_t packedSize, CExtractSink& output)
{
    // The payload buffer grows to the longest block read so far (at most 32 KiB, a 15-bit
    // length): a small entry costs no large buffer.
    std::vector<unsigned char> payload;
    uint32_t remaining = packedSize;
    do {
        ThrowIfInterrupted();
        unsigned char header[BlockHeaderSize];
        if (file.Read(header, BlockHeaderSize) < BlockHeaderSize)
            return false;
        const uint16_t value = readBe16(header);
        const uint32_t n = value & BlockLengthMask;
        // A block may not reach past the packed size, and so not into the next entry.
        if (n + BlockHeaderSize > remaining)
            return false;
        if (payload.size() < n)
            payload.resize(n);
        if (file.Read(payload.data(), n) < n)
            return false;
        if (value & StoredBlockFlag) {
            if (!output.Write(payload.data(), n))
                return false;
        } else {
            // What the block decodes to goes to the sink piece by piece, never whole.
            if (!DecodeStream(payload.data(), n,
                              [&output](const unsigned char* bytes, size_t k) { return output.Write(bytes, k); }))
                return false;
        }
        remaining -= n + BlockHeaderSize;
    } while (remaining != 0);
    return true;
}

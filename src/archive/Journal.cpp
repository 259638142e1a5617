#include "archive/Journal.h"

#include "archive/ByteOrder.h"
#include "archive/EntryData.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// Record types, as the four letters they spell in the file.
constexpr uint32_t HeadRecord = 0x44414548; // "HEAD": what the archive was before the first change
constexpr uint32_t UndoRecord = 0x4F444E55; // "UNDO": a region's bytes before they were changed
constexpr uint32_t PlanRecord = 0x4E414C50; // "PLAN": the moves of a redo step and its finish
constexpr uint32_t SlotRecord = 0x544F4C53; // "SLOT": one batch of the plan, or its finish
constexpr char Magic[8] = {'V', 'D', 'A', 'T', 'J', 'R', 'N', 'L'};
constexpr uint32_t Version = 1;
// A record: type (4), payload length (8), payload, CRC-32 of all that (4).
constexpr uint64_t RecordOverhead = 16;
// A batch of a redo step moves at most this many bytes, so that its copies stay bounded and a
// stop request is seen often; and at most this many moves, so that its record stays small.
#ifdef VDAT_CRASH_TEST
constexpr uint64_t MostBatchBytes = 65536; // the crash tests reach many batches with small archives
#else
constexpr uint64_t MostBatchBytes = uint64_t(8) << 20;
#endif
// Where the journal may not grow that large (a file-size limit, a full disk), batches get smaller,
// down to this.
constexpr uint64_t LeastBatchBytes = 4096;
constexpr size_t BatchMoves = 4096;
constexpr uint64_t SlotOpSize = 25; // destination, length, source (8 each), has-copy flag (1)
constexpr uint64_t SlotFixedSize = 28;
// Samples of the archive taken when the journal is made: a region that the command never
// changed must still read the same, or the journal belongs to another file.
constexpr int SampleCount = 8;
constexpr uint32_t SampleSize = 64;
constexpr uint64_t SlotFinished = ~uint64_t(0);

uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t n)
{
    // The reflected CRC-32 (polynomial 0xEDB88320), eight bytes a step: table k gives the
    // remainder of a byte followed by k zero bytes.
    static const std::array<std::array<uint32_t, 256>, 8> tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
        return t;
    }();
    crc = ~crc;
    for (; n >= 8; n -= 8, data += 8) {
        const uint32_t lo = crc ^ readLe32(data);
        const uint32_t hi = readLe32(data + 4);
        crc = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^ tables[4][lo >> 24] ^
              tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^ tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
    }
    for (; n > 0; --n, ++data)
        crc = tables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

class Writer {
public:
    void U8(unsigned char v) { m_bytes.push_back(v); }
    void U32(uint32_t v)
    {
        unsigned char b[4];
        writeLe32(b, v);
        m_bytes.insert(m_bytes.end(), b, b + 4);
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(const unsigned char* p, size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    std::vector<unsigned char>& Data() { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

class Reader {
public:
    Reader(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    bool Has(uint64_t n) const { return n <= m_n - m_at; }
    unsigned char U8() { return m_p[m_at++]; }
    uint32_t U32()
    {
        uint32_t v = readLe32(m_p + m_at);
        m_at += 4;
        return v;
    }
    uint64_t U64()
    {
        uint64_t lo = U32();
        return lo | uint64_t(U32()) << 32;
    }
    const unsigned char* Take(size_t n)
    {
        const unsigned char* p = m_p + m_at;
        m_at += n;
        return p;
    }

private:
    const unsigned char* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// Fills in an undo record whose bytes already stand at offset 20 of record: type, payload
// length, the offset the bytes came from, and the CRC of all of these at the end.
void SealRecord(uint32_t type, uint64_t offset, std::vector<unsigned char>& record)
{
    const uint64_t payload = record.size() - 16;
    writeLe32(record.data(), type);
    writeLe32(record.data() + 4, static_cast<uint32_t>(payload));
    writeLe32(record.data() + 8, static_cast<uint32_t>(payload >> 32));
    writeLe32(record.data() + 12, static_cast<uint32_t>(offset));
    writeLe32(record.data() + 16, static_cast<uint32_t>(offset >> 32));
    writeLe32(record.data() + 12 + payload, Crc32(0, record.data(), 12 + payload));
}

std::vector<unsigned char> MakeRecord(uint32_t type, const std::vector<unsigned char>& payload)
{
    // Type, payload length, payload, then the CRC of all of these.
    std::vector<unsigned char> record(12 + payload.size() + 4);
    writeLe32(record.data(), type);
    writeLe32(record.data() + 4, static_cast<uint32_t>(uint64_t(payload.size())));
    writeLe32(record.data() + 8, static_cast<uint32_t>(uint64_t(payload.size()) >> 32));
    if (!payload.empty())
        std::memcpy(record.data() + 12, payload.data(), payload.size());
    writeLe32(record.data() + 12 + payload.size(), Crc32(0, record.data(), 12 + payload.size()));
    return record;
}

size_t ReadAt(CFile& file, uint64_t offset, void* buffer, size_t n)
{
    file.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
    return file.Read(buffer, n);
}

void WriteAt(CFile& file, uint64_t offset, const void* data, size_t n)
{
    file.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
    file.Write(data, n);
}

// Reads the record at offset; false when there is no whole, intact record there.
bool ReadRecord(CFile& file, uint64_t offset, uint64_t fileLength, uint32_t& type, std::vector<unsigned char>& payload)
{
    unsigned char head[12];
    if (offset > fileLength || fileLength - offset < RecordOverhead || ReadAt(file, offset, head, 12) != 12)
        return false;
    type = readLe32(head);
    const uint64_t length = readLe32(head + 4) | uint64_t(readLe32(head + 8)) << 32;
    if (length > fileLength - offset - RecordOverhead)
        return false;
    payload.resize(length);
    unsigned char crc[4];
    if (file.Read(payload.data(), length) != length || file.Read(crc, 4) != 4)
        return false;
    return Crc32(Crc32(0, head, 12), payload.data(), length) == readLe32(crc);
}

void MoveRegion(CFile& file, const JournalMove& m, std::vector<unsigned char>& buffer)
{
    if (!MoveWithinFile(file, m.Source, m.Destination, m.Length, buffer))
        throw CFileException("read", file.GetFilePath(), "the file is shorter than its entries claim");
}

struct Plan {
    uint64_t BatchBytes = MostBatchBytes;
    std::vector<JournalMove> Pieces;
    std::vector<size_t> Owner; // the caller's move each piece belongs to
    JournalFinish Finish;
    uint64_t SlotOffset = 0;
    uint64_t SlotCapacity = 0;
};

uint64_t FinishRecordSize(const JournalFinish& f)
{
    uint64_t size = RecordOverhead + SlotFixedSize + 8;
    for (const JournalWrite& w : f.Writes)
        size += SlotOpSize + w.Bytes.size();
    return size;
}

// One batch or finish as it is recorded in a slot.
struct SlotOp {
    JournalMove Move;
    bool HasCopy = false;
    std::vector<unsigned char> Copy;
};

struct Slot {
    uint64_t Sequence = 0;
    uint64_t Next = 0; // the plan's first piece after this batch; SlotFinished for a finish
    std::vector<SlotOp> Ops;
    uint64_t Length = 0; // the file's length after a finish
};

std::vector<unsigned char> EncodeSlot(const Slot& s)
{
    Writer w;
    w.U64(s.Sequence);
    w.U64(s.Next);
    w.U32(static_cast<uint32_t>(s.Ops.size()));
    w.U64(s.Length);
    for (const SlotOp& op : s.Ops) {
        w.U64(op.Move.Destination);
        w.U64(op.Move.Length);
        w.U64(op.Move.Source);
        w.U8(op.HasCopy ? 1 : 0);
    }
    for (const SlotOp& op : s.Ops)
        if (op.HasCopy)
            w.Bytes(op.Copy.data(), op.Copy.size());
    return MakeRecord(SlotRecord, w.Data());
}

bool DecodeSlot(const std::vector<unsigned char>& payload, Slot& s)
{
    Reader r(payload.data(), payload.size());
    if (!r.Has(SlotFixedSize))
        return false;
    s.Sequence = r.U64();
    s.Next = r.U64();
    const uint32_t count = r.U32();
    s.Length = r.U64();
    if (!r.Has(uint64_t(count) * SlotOpSize))
        return false;
    s.Ops.resize(count);
    for (SlotOp& op : s.Ops) {
        op.Move.Destination = r.U64();
        op.Move.Length = r.U64();
        op.Move.Source = r.U64();
        op.HasCopy = r.U8() != 0;
    }
    for (SlotOp& op : s.Ops)
        if (op.HasCopy) {
            if (!r.Has(op.Move.Length))
                return false;
            const unsigned char* p = r.Take(op.Move.Length);
            op.Copy.assign(p, p + op.Move.Length);
        }
    return true;
}

// Writes what a slot says into the archive: its copies, or the moves themselves; a finish also
// sets the file's length. Running it twice leaves what running it once does.
void ApplySlot(CFile& archive, const Slot& s, std::vector<unsigned char>& buffer,
               const std::function<void(uint64_t)>& moved)
{
    for (const SlotOp& op : s.Ops) {
        if (op.HasCopy)
            WriteAt(archive, op.Move.Destination, op.Copy.data(), op.Copy.size());
        else
            MoveRegion(archive, op.Move, buffer);
        if (moved)
            moved(op.Move.Length);
    }
    if (s.Next == SlotFinished)
        archive.SetLength(s.Length);
}

Slot FinishSlot(const JournalFinish& f, uint64_t sequence)
{
    Slot s;
    s.Sequence = sequence;
    s.Next = SlotFinished;
    s.Length = f.Length;
    for (const JournalWrite& w : f.Writes) {
        SlotOp op;
        op.Move = {0, w.Offset, w.Bytes.size()};
        op.HasCopy = true;
        op.Copy = w.Bytes;
        s.Ops.push_back(std::move(op));
    }
    return s;
}

// The batch of pieces [first, end): each piece whose source a destination of the batch overlaps
// gets a copy, read now, before the batch writes anything.
Slot MakeBatch(CFile& archive, const Plan& plan, size_t first, size_t end, uint64_t sequence)
{
    std::vector<std::pair<uint64_t, uint64_t>> written;
    for (size_t i = first; i < end; ++i)
        written.push_back({plan.Pieces[i].Destination, plan.Pieces[i].Destination + plan.Pieces[i].Length});
    std::sort(written.begin(), written.end());
    Slot s;
    s.Sequence = sequence;
    s.Next = end;
    for (size_t i = first; i < end; ++i) {
        const JournalMove& m = plan.Pieces[i];
        SlotOp op;
        op.Move = m;
        // Destinations are disjoint: the first one ending after the source's start decides.
        auto it = std::upper_bound(written.begin(), written.end(), m.Source,
                                   [](uint64_t at, const std::pair<uint64_t, uint64_t>& w) { return at < w.second; });
        op.HasCopy = it != written.end() && it->first < m.Source + m.Length;
        if (op.HasCopy) {
            op.Copy.resize(m.Length);
            if (ReadAt(archive, m.Source, op.Copy.data(), m.Length) != m.Length)
                throw CFileException("read", archive.GetFilePath(), "the file is shorter than its entries claim");
        }
        s.Ops.push_back(std::move(op));
    }
    return s;
}

// Where the batch that starts at first ends: within the byte and move limits, at least one piece.
size_t BatchEnd(const Plan& plan, size_t first)
{
    size_t end = first;
    uint64_t bytes = 0;
    while (end < plan.Pieces.size() && end - first < BatchMoves &&
           (end == first || bytes + plan.Pieces[end].Length <= plan.BatchBytes))
        bytes += plan.Pieces[end++].Length;
    return end;
}

void PutSlot(CFile& journal, const Plan& plan, const Slot& s)
{
    const std::vector<unsigned char> record = EncodeSlot(s);
    if (record.size() > plan.SlotCapacity)
        throw CFileException("write", journal.GetFilePath(), "a journal record is larger than its room");
    WriteAt(journal, plan.SlotOffset + (s.Sequence % 2) * plan.SlotCapacity, record.data(), record.size());
    journal.Sync();
}

// Runs the plan from piece first on, then its finish (or an early one). The slot written next
// has the given sequence number.
bool RunPlan(CFile& archive, CFile& journal, const Plan& plan, size_t first, uint64_t sequence,
             const JournalMoveHooks* hooks)
{
    std::vector<unsigned char> buffer;
    uint64_t moved = 0;
    size_t piece = first;
    // Progress is told per move of the caller, however it was cut into pieces.
    const std::function<void(uint64_t)> onMoved = [&](uint64_t n) {
        moved += n;
        ++piece;
        if (hooks && hooks->Moved && (piece == plan.Pieces.size() || plan.Owner[piece] != plan.Owner[piece - 1]))
            hooks->Moved(moved);
    };
    size_t at = first;
    while (at < plan.Pieces.size()) {
        const bool moveBoundary = at == 0 || plan.Owner[at] != plan.Owner[at - 1];
        JournalFinish early;
        if (hooks && hooks->StopEarly && moveBoundary && at > first && hooks->StopEarly(plan.Owner[at], early) &&
            FinishRecordSize(early) <= plan.SlotCapacity) {
            const Slot s = FinishSlot(early, sequence);
            PutSlot(journal, plan, s);
            ApplySlot(archive, s, buffer, nullptr);
            archive.Sync();
            return false;
        }
        const size_t end = BatchEnd(plan, at);
        if (hooks && hooks->BeforeBatch) {
            const size_t firstMove = moveBoundary ? plan.Owner[at] : plan.Owner[at] + 1;
            const size_t endMove = plan.Owner[end - 1] + 1;
            if (firstMove < endMove)
                hooks->BeforeBatch(firstMove, endMove);
        }
        const Slot s = MakeBatch(archive, plan, at, end, sequence++);
        PutSlot(journal, plan, s);
        ApplySlot(archive, s, buffer, onMoved);
        archive.Sync();
        at = end;
    }
    const Slot s = FinishSlot(plan.Finish, sequence);
    PutSlot(journal, plan, s);
    ApplySlot(archive, s, buffer, nullptr);
    archive.Sync();
    return true;
}

std::vector<unsigned char> EncodePlan(const Plan& plan);

// The plan of the moves in batches of at most batchBytes, its record going at offset at.
Plan MakePlan(const std::vector<JournalMove>& moves, const JournalFinish& finish, uint64_t batchBytes, uint64_t at)
{
    Plan plan;
    plan.BatchBytes = batchBytes;
    uint64_t total = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        const JournalMove& m = moves[i];
        if (m.Length == 0 || m.Source == m.Destination)
            continue;
        // Long moves go in batch-sized pieces, in the order that reads each byte before it is
        // overwritten: from the front when moving down, from the back when moving up.
        const uint64_t pieces = (m.Length + batchBytes - 1) / batchBytes;
        for (uint64_t k = 0; k < pieces; ++k) {
            const uint64_t from = m.Destination > m.Source ? (pieces - 1 - k) * batchBytes : k * batchBytes;
            const uint64_t n = std::min(batchBytes, m.Length - from);
            plan.Pieces.push_back({m.Source + from, m.Destination + from, n});
            plan.Owner.push_back(i);
        }
        total += m.Length;
    }
    plan.Finish = finish;
    // Room for the largest batch the plan can make, and for its finish.
    plan.SlotCapacity =
        std::max(RecordOverhead + SlotFixedSize + std::min<uint64_t>(BatchMoves, plan.Pieces.size()) * SlotOpSize +
                     std::min(batchBytes, total),
                 FinishRecordSize(finish));
    plan.SlotOffset = at + EncodePlan(plan).size();
    return plan;
}

std::vector<unsigned char> EncodePlan(const Plan& plan)
{
    Writer w;
    w.U64(plan.SlotOffset);
    w.U64(plan.SlotCapacity);
    w.U64(plan.BatchBytes);
    w.U64(plan.Pieces.size());
    for (size_t i = 0; i < plan.Pieces.size(); ++i) {
        w.U64(plan.Pieces[i].Source);
        w.U64(plan.Pieces[i].Destination);
        w.U64(plan.Pieces[i].Length);
    }
    w.U64(plan.Finish.Length);
    w.U32(static_cast<uint32_t>(plan.Finish.Writes.size()));
    for (const JournalWrite& fw : plan.Finish.Writes) {
        w.U64(fw.Offset);
        w.U64(fw.Bytes.size());
        w.Bytes(fw.Bytes.data(), fw.Bytes.size());
    }
    return MakeRecord(PlanRecord, w.Data());
}

bool DecodePlan(const std::vector<unsigned char>& payload, Plan& plan)
{
    Reader r(payload.data(), payload.size());
    if (!r.Has(32))
        return false;
    plan.SlotOffset = r.U64();
    plan.SlotCapacity = r.U64();
    plan.BatchBytes = r.U64();
    if (plan.BatchBytes == 0)
        return false;
    const uint64_t count = r.U64();
    if (count > payload.size() / 24 || !r.Has(count * 24 + 12))
        return false;
    plan.Pieces.resize(count);
    plan.Owner.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        plan.Pieces[i].Source = r.U64();
        plan.Pieces[i].Destination = r.U64();
        plan.Pieces[i].Length = r.U64();
        plan.Owner[i] = i;
    }
    plan.Finish.Length = r.U64();
    const uint32_t writes = r.U32();
    for (uint32_t i = 0; i < writes; ++i) {
        if (!r.Has(16))
            return false;
        JournalWrite fw;
        fw.Offset = r.U64();
        const uint64_t n = r.U64();
        if (!r.Has(n))
            return false;
        const unsigned char* p = r.Take(n);
        fw.Bytes.assign(p, p + n);
        plan.Finish.Writes.push_back(std::move(fw));
    }
    return true;
}

// A journal as read back from its file.
struct Found {
    bool Head = false;
    uint64_t OldLength = 0;
    struct Sample {
        uint64_t Offset;
        uint32_t Length;
        uint32_t Crc;
    };
    std::vector<Sample> Samples;
    std::vector<JournalWrite> Undo;
    bool HasPlan = false;
    Plan ThePlan;
    bool HasSlot = false;
    Slot Last;
};

Found ReadJournal(CFile& journal)
{
    Found f;
    const uint64_t length = journal.GetLength();
    uint64_t at = 0;
    uint32_t type;
    std::vector<unsigned char> payload;
    if (!ReadRecord(journal, at, length, type, payload) || type != HeadRecord)
        return f;
    Reader head(payload.data(), payload.size());
    if (!head.Has(24) || std::memcmp(head.Take(8), Magic, 8) != 0 || head.U32() != Version)
        return f;
    f.OldLength = head.U64();
    const uint32_t samples = head.U32();
    if (!head.Has(uint64_t(samples) * 16))
        return f;
    for (uint32_t i = 0; i < samples; ++i) {
        Found::Sample s;
        s.Offset = head.U64();
        s.Length = head.U32();
        s.Crc = head.U32();
        f.Samples.push_back(s);
    }
    f.Head = true;
    at += RecordOverhead + payload.size();
    while (ReadRecord(journal, at, length, type, payload)) {
        at += RecordOverhead + payload.size();
        if (type == UndoRecord && payload.size() >= 8) {
            Reader r(payload.data(), payload.size());
            JournalWrite w;
            w.Offset = r.U64();
            w.Bytes.assign(payload.begin() + 8, payload.end());
            f.Undo.push_back(std::move(w));
        } else if (type == PlanRecord && DecodePlan(payload, f.ThePlan)) {
            f.HasPlan = true;
            break;
        } else {
            break;
        }
    }
    if (f.HasPlan) {
        for (int k = 0; k < 2; ++k) {
            Slot s;
            if (ReadRecord(journal, f.ThePlan.SlotOffset + k * f.ThePlan.SlotCapacity, length, type, payload) &&
                type == SlotRecord && DecodeSlot(payload, s) && (!f.HasSlot || s.Sequence > f.Last.Sequence)) {
                f.Last = std::move(s);
                f.HasSlot = true;
            }
        }
    }
    return f;
}

// Whether the journal can be applied to the archive as it is now.
bool Matches(CFile& archive, const Found& f)
{
    const uint64_t length = archive.GetLength();
    if (f.HasPlan) {
        // The plan still has to read what its remaining moves take from the file.
        const size_t first = f.HasSlot ? (f.Last.Next == SlotFinished ? f.ThePlan.Pieces.size() : f.Last.Next) : 0;
        for (size_t i = first; i < f.ThePlan.Pieces.size(); ++i)
            if (f.ThePlan.Pieces[i].Source + f.ThePlan.Pieces[i].Length > length)
                return false;
        return true;
    }
    // Bytes below the old length that no record covers were never changed.
    for (const Found::Sample& s : f.Samples) {
        bool covered = false;
        for (const JournalWrite& w : f.Undo)
            covered = covered || (w.Offset < s.Offset + s.Length && s.Offset < w.Offset + w.Bytes.size());
        if (covered)
            continue;
        std::vector<unsigned char> bytes(s.Length);
        if (ReadAt(archive, s.Offset, bytes.data(), s.Length) != s.Length ||
            Crc32(0, bytes.data(), bytes.size()) != s.Crc)
            return false;
    }
    return true;
}

// Brings the archive to a whole state with what the journal says; returns what was done.
std::string Apply(CFile& archive, CFile& journal, const Found& f)
{
    if (f.HasPlan) {
        std::vector<unsigned char> buffer;
        size_t next = 0;
        uint64_t sequence = 0;
        if (f.HasSlot) {
            ApplySlot(archive, f.Last, buffer, nullptr);
            archive.Sync();
            if (f.Last.Next == SlotFinished)
                return "finished an interrupted move";
            next = f.Last.Next;
            sequence = f.Last.Sequence + 1;
        }
        RunPlan(archive, journal, f.ThePlan, next, sequence, nullptr);
        return "finished an interrupted move";
    }
    // Only what differs is written, so that an archive the command never got to change is left
    // alone (also where it may not be written, beyond a size limit).
    if (archive.GetLength() != f.OldLength)
        archive.SetLength(f.OldLength);
    std::vector<unsigned char> current;
    for (const JournalWrite& w : f.Undo) {
        current.resize(w.Bytes.size());
        if (ReadAt(archive, w.Offset, current.data(), current.size()) != current.size() || current != w.Bytes)
            WriteAt(archive, w.Offset, w.Bytes.data(), w.Bytes.size());
    }
    archive.Sync();
    return "undid an interrupted change";
}

} // namespace

CJournal::CJournal(const std::string& archivePath) : m_path(PathFor(archivePath)) {}

CJournal::~CJournal() { Unwatch(); }

std::string CJournal::PathFor(const std::string& archivePath) { return archivePath + ".journal"; }

void CJournal::Watch(CFile& archive)
{
    m_archive = &archive;
    archive.SetChangeObserver(this);
}

void CJournal::Unwatch()
{
    if (m_archive)
        m_archive->SetChangeObserver(nullptr);
    m_archive = nullptr;
}

void CJournal::Begin(CFile& archive)
{
    m_oldLength = archive.GetLength();
    Writer w;
    w.Bytes(reinterpret_cast<const unsigned char*>(Magic), 8);
    w.U32(Version);
    w.U64(m_oldLength);
    std::vector<std::pair<uint64_t, uint32_t>> samples;
    if (m_oldLength > 0)
        for (int i = 0; i < SampleCount; ++i) {
            const uint64_t at = m_oldLength / SampleCount * i;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(SampleSize, m_oldLength - at));
            if (samples.empty() || samples.back().first != at)
                samples.push_back({at, n});
        }
    w.U32(static_cast<uint32_t>(samples.size()));
    const uint64_t position = archive.GetPosition();
    for (const auto& [at, n] : samples) {
        std::vector<unsigned char> bytes(n);
        const size_t got = ReadAt(archive, at, bytes.data(), n);
        w.U64(at);
        w.U32(static_cast<uint32_t>(got));
        w.U32(Crc32(0, bytes.data(), got));
    }
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
    if (!m_file.Open(m_path, OpenMode::JournalWrite))
        throw CFileException("create", m_path, std::make_error_code(std::errc::permission_denied));
    const std::vector<unsigned char> record = MakeRecord(HeadRecord, w.Data());
    m_file.Write(record.data(), record.size());
    // Synced with the first record it is followed by (MakeDurable), before the first change.
    m_end = record.size();
    m_started = true;
    m_durable = false;
    m_saved.clear();
}

void CJournal::MakeDurable()
{
    m_file.Sync();
    if (!m_durable)
        CFile::SyncDirectoryOf(m_path); // the journal's name must survive as well as its bytes
    m_durable = true;
}

void CJournal::Append(const std::vector<unsigned char>& record)
{
    WriteAt(m_file, m_end, record.data(), record.size());
    m_end += record.size();
}

void CJournal::BeforeChange(CFile& file, uint64_t offset, uint64_t length)
{
    if (m_moving)
        return;
    if (!m_started)
        Begin(file);
    Protect(offset, length);
}

void CJournal::Protect(uint64_t offset, uint64_t length)
{
    if (!m_archive)
        return;
    if (!m_started)
        Begin(*m_archive);
    if (m_moving)
        return;
    if (offset >= m_oldLength) {
        if (!m_durable)
            MakeDurable();
        return;
    }
    uint64_t end = std::min(offset + length, m_oldLength);
    // The parts of [offset, end) not copied yet.
    std::vector<std::pair<uint64_t, uint64_t>> missing;
    uint64_t at = offset;
    for (const auto& [s, e] : m_saved) {
        if (e <= at)
            continue;
        if (s >= end)
            break;
        if (s > at)
            missing.push_back({at, s});
        at = std::max(at, e);
    }
    if (at < end)
        missing.push_back({at, end});
    if (missing.empty()) {
        if (!m_durable)
            MakeDurable();
        return;
    }
    CFile& archive = *m_archive;
    const uint64_t position = archive.GetPosition();
    for (const auto& [s, e] : missing) {
        // The record is built around the bytes read: offset, then the bytes (those past the
        // file's end were not there to lose).
        std::vector<unsigned char> record(12 + 8 + (e - s) + 4);
        const size_t got = ReadAt(archive, s, record.data() + 20, e - s);
        record.resize(12 + 8 + got + 4);
        SealRecord(UndoRecord, s, record);
        Append(record);
        m_saved.push_back({s, e});
    }
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
    MakeDurable();
    std::sort(m_saved.begin(), m_saved.end());
}

bool CJournal::RunMoves(const std::vector<JournalMove>& moves, const JournalFinish& finish,
                        const JournalMoveHooks& hooks)
{
    CFile& archive = *m_archive;
    if (!m_started)
        Begin(archive);
    // Everything moved so far (appended entries) must be in the file before the plan counts on it.
    archive.Sync();
    Plan plan;
    for (uint64_t batch = MostBatchBytes;; batch /= 2) {
        plan = MakePlan(moves, finish, batch, m_end);
        // The journal's room is claimed before anything moves: when the disk or a size limit
        // cannot give it, smaller batches are tried, and at the smallest the step stops here.
        try {
            m_file.Reserve(plan.SlotOffset + 2 * plan.SlotCapacity);
            break;
        } catch (const CFileException&) {
            if (batch / 2 < LeastBatchBytes)
                throw;
        }
    }
    Append(EncodePlan(plan));
    MakeDurable();
    m_moving = true;
    m_planPending = true;
    const uint64_t position = archive.GetPosition();
    bool complete;
    try {
        complete = RunPlan(archive, m_file, plan, 0, 0, &hooks);
    } catch (...) {
        m_moving = false;
        throw;
    }
    m_moving = false;
    m_planPending = false;
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
    // The step is whole in the file: what follows starts a journal of its own.
    m_file.Close();
    CFile::Remove(m_path);
    CFile::SyncDirectoryOf(m_path);
    m_started = false;
    m_saved.clear();
    return complete;
}

void CJournal::Commit()
{
    if (!m_started)
        return;
    m_archive->Sync();
    m_file.Close();
    CFile::Remove(m_path);
    CFile::SyncDirectoryOf(m_path);
    m_started = false;
    m_saved.clear();
}

void CJournal::Recover()
{
    if (!m_started)
        return;
    CFile& archive = *m_archive;
    archive.SetChangeObserver(nullptr);
    const Found f = ReadJournal(m_file);
    if (f.Head)
        Apply(archive, m_file, f);
    m_planPending = false;
    m_file.Close();
    CFile::Remove(m_path);
    CFile::SyncDirectoryOf(m_path);
    m_started = false;
    m_saved.clear();
    archive.SetChangeObserver(this);
}

bool CJournal::RunMovesDirectly(CFile& file, const std::vector<JournalMove>& moves, const JournalFinish& finish,
                                const JournalMoveHooks& hooks)
{
    std::vector<unsigned char> buffer;
    uint64_t moved = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        JournalFinish early;
        if (i > 0 && hooks.StopEarly && hooks.StopEarly(i, early)) {
            for (const JournalWrite& w : early.Writes)
                WriteAt(file, w.Offset, w.Bytes.data(), w.Bytes.size());
            file.SetLength(early.Length);
            return false;
        }
        if (hooks.BeforeBatch)
            hooks.BeforeBatch(i, i + 1);
        MoveRegion(file, moves[i], buffer);
        moved += moves[i].Length;
        if (hooks.Moved)
            hooks.Moved(moved);
    }
    for (const JournalWrite& w : finish.Writes)
        WriteAt(file, w.Offset, w.Bytes.data(), w.Bytes.size());
    file.SetLength(finish.Length);
    return true;
}

CJournal::Outcome CJournal::RecoverArchive(const std::string& archivePath, std::string& message)
{
    const std::string path = PathFor(archivePath);
    if (!CFile::Exists(path))
        return Outcome::None;
    if (!CFile::Exists(archivePath)) {
        message = path + " belongs to no archive " + archivePath + "; left in place";
        return Outcome::Refused;
    }
    CFile archive;
    if (!archive.Open(archivePath, OpenMode::ArchiveReadWrite)) {
        // Another run that holds the archive owns the journal too: the command goes on and meets
        // that run's lock like any other. A half-changed archive that this run may read but not
        // write is not read.
        if (!archive.Open(archivePath, OpenMode::ArchiveRead))
            return Outcome::Busy;
        message = "Unable recover file " + archivePath + ": an interrupted change left " + path +
                  ", and the file cannot be opened for writing";
        return Outcome::Failed;
    }
    // Looked at again under the lock: a run that held it may have finished meanwhile.
    CFile journal;
    if (!journal.Open(path, OpenMode::ArchiveReadWrite)) {
        if (!CFile::Exists(path))
            return Outcome::None;
        message = "Unable open file " + path;
        return Outcome::Failed;
    }
    const Found f = ReadJournal(journal);
    if (!f.Head) {
        // The journal was cut short before it was synced, so nothing it was to cover happened.
        journal.Close();
        CFile::Remove(path);
        CFile::SyncDirectoryOf(path);
        message = "Recovered " + archivePath + ": removed an incomplete journal";
        return Outcome::Recovered;
    }
    if (!Matches(archive, f)) {
        message = path + " does not belong to " + archivePath + " as it is now; left in place";
        return Outcome::Refused;
    }
    const std::string done = Apply(archive, journal, f);
    journal.Close();
    archive.Close();
    CFile::Remove(path);
    CFile::SyncDirectoryOf(path);
    message = "Recovered " + archivePath + ": " + done;
    return Outcome::Recovered;
}

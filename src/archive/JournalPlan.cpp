/*
 * Moves regions within an archive in batches and then applies a finish, a set of writes plus a new
 * length, so that an interrupted run can be carried on to its end. MakePlan cuts the moves into
 * pieces and, when journaled, takes CRCs of what recovery must recognise. RunPlan records each
 * batch as a slot in the journal before applying it to the archive, and records the finish the
 * same way. After an interruption the decoders rebuild plan and slot, PlanMatches compares them
 * with the archive without writing, and ResumePlan applies the last slot again and runs the rest.
 */
#include "archive/JournalPlan.h"

#include "archive/EntryData.h"
#include "archive/JournalRecord.h"
#include "archive/Progress.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdlib>

namespace journal {

namespace {

// A batch moves at most this many pieces, so that its record stays small.
constexpr size_t BatchMoves = 4096;
// A piece is at most this long, so that a batch's copies stay bounded; a journal that claims
// longer pieces is not this program's.
constexpr uint64_t LongestPiece = uint64_t(8) << 20;
constexpr uint64_t PieceRecordSize = 28;               // source, destination, length (8 each), CRC (4)
constexpr uint64_t SlotOpSize = 25;                    // destination, length, source (8 each), has-copy flag (1)
constexpr uint64_t SlotFixedSize = 36;                 // sequence, done, next, length (8 each), op count (4)
constexpr uint64_t WrittenChunk = Sector;              // regions the finish writes: a power loss tears them per sector
constexpr uint64_t CutChunk = 4096;                    // regions the finish only cuts: there or not, whole
// Only the last 16 MiB of a longer cut are checked, which bounds the reading done for a large one.
constexpr uint64_t CutCheckLimit = uint64_t(16) << 20; // the end of a cut region, where a catalog lies

using Interval = std::pair<uint64_t, uint64_t>;

// CRC of the file's bytes [offset, offset + length); false when they are not all there.
bool CrcOfRegion(CFile& file, uint64_t offset, uint64_t length, uint64_t fileLength, uint32_t& crc,
                 std::vector<unsigned char>& buffer)
{
    // The length is compared with what remains after the offset, because adding the two could wrap
    // around and pass.
    return offset <= fileLength && length <= fileLength - offset && CrcOfFile(file, offset, length, crc, buffer);
}

// [from, to) without the sorted, disjoint intervals.
std::vector<Interval> Subtract(uint64_t from, uint64_t to, const std::vector<Interval>& taken)
{
    // For example, [0, 100) without {10, 20} and {30, 120} leaves {0, 10} and {20, 30}; the walk
    // then stands at 120, past the end, so no tail is added.
    std::vector<Interval> left;
    uint64_t at = from;
    for (const Interval& t : taken) {
        if (t.second <= at)
            continue;
        if (t.first >= to)
            break;
        if (t.first > at)
            left.push_back({at, t.first});
        at = std::max(at, t.second);
    }
    if (at < to)
        left.push_back({at, to});
    return left;
}

// Adds one check per region, with a CRC for each chunk. Chunk borders lie at multiples of the
// chunk size in the file, not counted from the region's start: with 4096-byte chunks, the region
// [1000, 5000) gets two CRCs, for [1000, 4096) and [4096, 5000). PlanMatches walks the same
// borders, so the two loops must change together.
void AddChecks(CFile& archive, std::vector<RegionCheck>& checks, const std::vector<Interval>& regions, uint64_t chunk,
               uint64_t fileLength, std::vector<unsigned char>& buffer)
{
    for (const Interval& r : regions) {
        RegionCheck c;
        c.Offset = r.first;
        c.Length = r.second - r.first;
        c.Chunk = static_cast<uint32_t>(chunk);
        for (uint64_t at = r.first; at < r.second;) {
            const uint64_t end = std::min(r.second, (at / chunk + 1) * chunk);
            uint32_t crc = 0;
            if (!CrcOfRegion(archive, at, end - at, fileLength, crc, buffer))
                throw CFileException("read", archive.GetFilePath(), "the file is shorter than its entries claim");
            c.Crcs.push_back(crc);
            at = end;
        }
        checks.push_back(std::move(c));
    }
}

// Must agree with the size EncodeSlot gives a finish, where every write carries its bytes.
// MakePlan reserves room by it, and RunPlan uses it to decide whether an early finish fits.
uint64_t FinishRecordSize(const JournalFinish& f)
{
    uint64_t size = RecordOverhead + SlotFixedSize;
    for (const JournalWrite& w : f.Writes)
        size += SlotOpSize + w.Bytes.size();
    return size;
}

// All the fixed-size op headers come first and the copies follow in the same order. DecodeSlot
// relies on this: it can check the op count against the bytes left, and it learns each copy's
// length from its header.
std::vector<unsigned char> EncodeSlot(const Slot& s)
{
    Writer w;
    w.U64(s.Sequence);
    w.U64(s.Done);
    w.U64(s.Next);
    w.U64(s.Length);
    w.U32(static_cast<uint32_t>(s.Ops.size()));
    for (const SlotOp& op : s.Ops) {
        w.U64(op.Move.Destination);
        w.U64(op.Move.Length);
        w.U64(op.Move.Source);
        w.U8(op.HasCopy ? 1 : 0);
    }
    for (const SlotOp& op : s.Ops)
        if (op.HasCopy)
            w.Bytes(op.Copy.data(), op.Copy.size());
    return MakeRecord(RecordType::Slot, w.Data());
}

// Moves one piece straight within the file. Running out of bytes is an error here, since the piece
// was planned from regions the archive should hold.
void MoveRegion(CFile& file, const JournalMove& m, std::vector<unsigned char>& buffer)
{
    if (!MoveWithinFile(file, m.Source, m.Destination, m.Length, buffer))
        throw CFileException("read", file.GetFilePath(), "the file is shorter than its entries claim");
}

// Writes what a slot says into the archive: its copies, or the moves themselves; a finish also
// sets the file's length. Running it twice leaves what running it once does.
void ApplySlot(CFile& archive, const Slot& s, std::vector<unsigned char>& buffer,
               const std::function<void(uint64_t)>& moved)
{
    // Repeating a journaled slot is harmless because a piece without a copy reads a source that no
    // write of its batch touches, and the others take their bytes from the slot. Without a journal
    // there are no copies, and the result rests on the ops running in order.
    for (const SlotOp& op : s.Ops) {
        if (op.HasCopy)
            WriteAt(archive, op.Move.Destination, op.Copy.data(), op.Copy.size());
        else
            MoveRegion(archive, op.Move, buffer);
        if (moved)
            moved(op.Move.Length);
    }
    // Only a finish changes the length, and only after its writes, so a cut comes last.
    if (s.Next == Slot::Finished)
        archive.SetLength(s.Length);
}

// Expresses a finish as a slot, so that it is recorded, applied and repeated like a batch. Every
// op carries its bytes, which leaves the source of 0 unused. Done tells how many pieces were moved
// before it, which is fewer than all of them when the run stops early.
Slot FinishSlot(const JournalFinish& f, uint64_t sequence, uint64_t done)
{
    Slot s;
    s.Sequence = sequence;
    s.Done = done;
    s.Next = Slot::Finished;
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

// The batch of pieces [first, end). Journaled, each piece whose source a destination of the
// batch overlaps gets a copy, read now, before the batch writes anything.
Slot MakeBatch(CFile& archive, const Plan& plan, size_t first, size_t end, uint64_t sequence, bool journaled)
{
    // The destinations of the whole batch are gathered first, since a piece needs a copy if any
    // piece of the batch, itself included, writes over its source.
    std::vector<Interval> written;
    for (size_t i = first; i < end; ++i) {
        const JournalMove& m = plan.Pieces[i].Move;
        written.push_back({m.Destination, m.Destination + m.Length});
    }
    std::sort(written.begin(), written.end());
    Slot s;
    s.Sequence = sequence;
    s.Done = first;
    s.Next = end;
    for (size_t i = first; i < end; ++i) {
        const JournalMove& m = plan.Pieces[i].Move;
        SlotOp op;
        op.Move = m;
        // Destinations are disjoint: the first one ending after the source's start decides.
        auto it = std::upper_bound(written.begin(), written.end(), m.Source,
                                   [](uint64_t at, const Interval& w) { return at < w.second; });
        // Say a source is [100, 150) and the destinations are [0, 50) and [120, 170). The search
        // passes the first, which ends at 50, and stops at the second; 120 is below 150, so the
        // piece gets a copy. Had the second begun at 150, the source would survive the batch and
        // no copy would be stored.
        op.HasCopy = journaled && it != written.end() && it->first < m.Source + m.Length;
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
    // With PieceBytes at 8 and pieces of 5, 3 and 4 bytes, the first batch takes two pieces (8
    // bytes) and leaves the third. The first piece is taken without looking at its size, so
    // RunPlan advances on every round.
    size_t end = first;
    uint64_t bytes = 0;
    while (end < plan.Pieces.size() && end - first < BatchMoves &&
           (end == first || bytes + plan.Pieces[end].Move.Length <= plan.PieceBytes))
        bytes += plan.Pieces[end++].Move.Length;
    return end;
}

// Slots alternate between two places by the parity of their sequence: 0, 2, 4 go to the first, 1,
// 3, 5 to the second. A write torn by a power loss therefore spoils only the new slot, and the one
// before it stays readable. The sync must be done before the caller touches the archive, or the
// archive could change with no record of how to go on.
void PutSlot(CFile& journal, const Plan& plan, const Slot& s)
{
    const std::vector<unsigned char> record = EncodeSlot(s);
    // A larger record would run into the other slot or past the room reserved for both.
    if (record.size() > plan.SlotCapacity)
        throw CFileException("write", journal.GetFilePath(), "a journal record is larger than its room");
    WriteAt(journal, plan.SlotOffset + (s.Sequence % 2) * plan.SlotCapacity, record.data(), record.size());
    journal.Sync();
}

// Whether the file's bytes at [offset, offset + n) may stand there: nothing, zeros (a region
// cut and grown again), the old bytes (their CRC), or what writes put there.
bool ChunkMayStand(CFile& archive, uint64_t offset, uint64_t n, uint32_t oldCrc, uint64_t fileLength,
                   const std::vector<const JournalWrite*>& writes, std::vector<unsigned char>& buffer)
{
    if (!ReadPresent(archive, offset, n, fileLength, buffer))
        return false;
    const uint64_t present = buffer.size();
    // The old CRC covers the whole chunk, so it can only vouch for one that is fully present. A
    // chunk the file's end now cuts short must be zeros or hold what the writes put there.
    if (present == 0 || AllZero(buffer.data(), buffer.size()) ||
        (present == n && Crc32(buffer.data(), buffer.size()) == oldCrc))
        return true;
    // Every byte as the writes left it.
    for (uint64_t i = 0; i < present; ++i) {
        // A byte that no write covers fails here, so a chunk mixing old and new bytes is refused
        // unless they happen to be equal. That is why regions the finish writes are checked sector
        // by sector.
        const uint64_t at = offset + i;
        bool ok = false;
        for (const JournalWrite* w : writes)
            if (at >= w->Offset && at - w->Offset < w->Bytes.size()) {
                ok = w->Bytes[at - w->Offset] == buffer[i];
                break;
            }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Cuts the moves into pieces, records what recovery will compare, and sizes the two slots. The
// parameter at is the journal offset where the plan's record will stand, and pieceBytes must not
// be zero. The archive must not have been changed by the moves yet, since the CRCs describe its
// state before them. Slot room covers the most pieces a batch can take and, when journaled, copies
// of up to pieceBytes in all, or the finish if that is larger.
Plan MakePlan(CFile& archive, const std::vector<JournalMove>& moves, const JournalFinish& finish, uint64_t pieceBytes,
              uint64_t at, bool journaled)
{
    Plan plan;
    plan.PieceBytes = pieceBytes;
    plan.MoveCount = moves.size();
    for (const JournalMove& m : moves)
        plan.MoveLength.push_back(m.Length);
    uint64_t total = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        const JournalMove& m = moves[i];
        // Such moves need no piece, but they still count in MoveCount and MoveLength, so the
        // indexes given to the hooks remain those of the caller's list.
        if (m.Length == 0 || m.Source == m.Destination)
            continue;
        // Long moves go in pieces, in the order that reads each byte before it is overwritten:
        // from the front when moving down, from the back when moving up.
        const uint64_t pieces = (m.Length + pieceBytes - 1) / pieceBytes;
        for (uint64_t k = 0; k < pieces; ++k) {
            // A move of 20 bytes with pieceBytes 8 makes three pieces. Moving down they start at
            // 0, 8 and 16; moving up at 16, 8 and 0. The piece at 16 has only 4 bytes in both
            // cases.
            const uint64_t from = m.Destination > m.Source ? (pieces - 1 - k) * pieceBytes : k * pieceBytes;
            const uint64_t n = std::min(pieceBytes, m.Length - from);
            plan.Pieces.push_back({{m.Source + from, m.Destination + from, n}, 0});
            plan.Owner.push_back(i);
        }
        total += m.Length;
    }
    plan.Finish = finish;
    if (journaled) {
        const uint64_t length = archive.GetLength();
        std::vector<unsigned char> buffer;
        std::vector<Interval> touched;
        for (Piece& p : plan.Pieces) {
            // A source read now still holds the same bytes when its piece's turn comes, because no
            // move writes where a later one reads. The CRC can later be compared with the source,
            // the copy or the destination alike.
            if (!CrcOfRegion(archive, p.Move.Source, p.Move.Length, length, p.Crc, buffer))
                throw CFileException("read", archive.GetFilePath(), "the file is shorter than its entries claim");
            touched.push_back({p.Move.Source, p.Move.Source + p.Move.Length});
            touched.push_back({p.Move.Destination, p.Move.Destination + p.Move.Length});
        }
        // Regions the pieces read or write are merged and left out of the checks below: the
        // pieces' own CRCs vouch for them, and their bytes may change as the plan runs.
        std::sort(touched.begin(), touched.end());
        std::vector<Interval> merged;
        for (const Interval& t : touched)
            if (!merged.empty() && t.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, t.second);
            else
                merged.push_back(t);
        // A write that starts at or beyond the present end replaces nothing, so there are no old
        // bytes to check; one that crosses the end is checked up to it.
        for (const JournalWrite& w : finish.Writes)
            if (w.Offset < length)
                AddChecks(archive, plan.Checks,
                          Subtract(w.Offset, std::min<uint64_t>(length, w.Offset + w.Bytes.size()), merged),
                          WrittenChunk, length, buffer);
        // Cutting a 100 MiB archive to 50 MiB checks from 84 MiB on, while cutting it to 90 MiB
        // checks from 90 MiB on. The inner minimum keeps the subtraction from wrapping in an
        // archive shorter than the limit.
        if (finish.Length < length)
            AddChecks(archive, plan.Checks,
                      Subtract(std::max(finish.Length, length - std::min(length, CutCheckLimit)), length, merged),
                      CutChunk, length, buffer);
    }
    // Room for the largest batch the plan can make, and for its finish.
    plan.SlotCapacity =
        std::max(RecordOverhead + SlotFixedSize + std::min<uint64_t>(BatchMoves, plan.Pieces.size()) * SlotOpSize +
                     (journaled ? std::min(pieceBytes, total) : 0),
                 FinishRecordSize(finish));
    // The offset is a fixed-size field of the record, so encoding the plan before it is known
    // already gives the final size. The slots then start right behind the plan.
    plan.SlotOffset = at + EncodePlan(plan).size();
    return plan;
}

// The field order must match DecodePlan. Owner, MoveCount and MoveLength are left out: they serve
// only the hooks, and a resumed plan runs without any.
std::vector<unsigned char> EncodePlan(const Plan& plan)
{
    Writer w;
    w.U64(plan.SlotOffset);
    w.U64(plan.SlotCapacity);
    w.U64(plan.PieceBytes);
    w.U64(plan.Pieces.size());
    for (const Piece& p : plan.Pieces) {
        w.U64(p.Move.Source);
        w.U64(p.Move.Destination);
        w.U64(p.Move.Length);
        w.U32(p.Crc);
    }
    w.U32(static_cast<uint32_t>(plan.Checks.size()));
    for (const RegionCheck& c : plan.Checks) {
        w.U64(c.Offset);
        w.U64(c.Length);
        w.U32(c.Chunk);
        w.U64(c.Crcs.size());
        for (uint32_t crc : c.Crcs)
            w.U32(crc);
    }
    w.U64(plan.Finish.Length);
    w.U32(static_cast<uint32_t>(plan.Finish.Writes.size()));
    for (const JournalWrite& fw : plan.Finish.Writes) {
        w.U64(fw.Offset);
        w.U64(fw.Bytes.size());
        w.Bytes(fw.Bytes.data(), fw.Bytes.size());
    }
    return MakeRecord(RecordType::Plan, w.Data());
}

namespace {

// True when offset + length does not wrap past the largest 64-bit value, so that later code may
// add the two freely.
bool Fits(uint64_t offset, uint64_t length) { return offset <= ~uint64_t(0) - length; }

} // namespace

// Rebuilds a plan from a record's payload, or returns false at the first value that cannot hold.
// Each count is compared with the bytes left before anything is sized by it, so a damaged count
// cannot cause a huge allocation. On false the plan may be partly filled and must not be used.
bool DecodePlan(const std::vector<unsigned char>& payload, Plan& plan)
{
    plan = Plan();
    Reader r(payload.data(), payload.size());
    if (!r.Has(32))
        return false;
    plan.SlotOffset = r.U64();
    plan.SlotCapacity = r.U64();
    plan.PieceBytes = r.U64();
    const uint64_t count = r.U64();
    // Both slots must end within the 64-bit range, hence the second test, which starts where the
    // first slot ends.
    if (plan.PieceBytes == 0 || plan.PieceBytes > LongestPiece || !Fits(plan.SlotOffset, plan.SlotCapacity) ||
        !Fits(plan.SlotOffset + plan.SlotCapacity, plan.SlotCapacity) || count > r.Left() / PieceRecordSize)
        return false;
    plan.Pieces.resize(count);
    plan.Owner.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        Piece& p = plan.Pieces[i];
        p.Move.Source = r.U64();
        p.Move.Destination = r.U64();
        p.Move.Length = r.U64();
        p.Crc = r.U32();
        if (p.Move.Length > plan.PieceBytes || !Fits(p.Move.Source, p.Move.Length) ||
            !Fits(p.Move.Destination, p.Move.Length))
            return false;
        // The caller's moves are not in the record, so each piece counts as a move of its own.
        plan.Owner[i] = i;
    }
    if (!r.Has(4))
        return false;
    const uint32_t checks = r.U32();
    for (uint32_t i = 0; i < checks; ++i) {
        if (!r.Has(28))
            return false;
        RegionCheck c;
        c.Offset = r.U64();
        c.Length = r.U64();
        c.Chunk = r.U32();
        const uint64_t crcs = r.U64();
        // The CRC count must equal the number of chunks the region meets, because PlanMatches
        // indexes the CRCs by chunk. Offset 1000, length 4000 and chunk 4096 give 4999 / 4096 -
        // 1000 / 4096 + 1 = 2.
        if (c.Chunk == 0 || !Fits(c.Offset, c.Length) || crcs > r.Left() / 4 ||
            crcs != (c.Length == 0 ? 0 : (c.Offset + c.Length - 1) / c.Chunk - c.Offset / c.Chunk + 1))
            return false;
        c.Crcs.resize(crcs);
        for (uint32_t& crc : c.Crcs)
            crc = r.U32();
        plan.Checks.push_back(std::move(c));
    }
    if (!r.Has(12))
        return false;
    plan.Finish.Length = r.U64();
    const uint32_t writes = r.U32();
    for (uint32_t i = 0; i < writes; ++i) {
        if (!r.Has(16))
            return false;
        JournalWrite fw;
        fw.Offset = r.U64();
        const uint64_t n = r.U64();
        if (!r.Has(n) || !Fits(fw.Offset, n))
            return false;
        const unsigned char* p = r.Take(n);
        fw.Bytes.assign(p, p + n);
        plan.Finish.Writes.push_back(std::move(fw));
    }
    return true;
}

// Checks only that the record is consistent in itself; whether its pieces are those of the plan is
// for PlanMatches to tell.
bool DecodeSlot(const std::vector<unsigned char>& payload, Slot& s)
{
    Reader r(payload.data(), payload.size());
    if (!r.Has(SlotFixedSize))
        return false;
    s.Sequence = r.U64();
    s.Done = r.U64();
    s.Next = r.U64();
    s.Length = r.U64();
    const uint32_t count = r.U32();
    if (count > r.Left() / SlotOpSize)
        return false;
    s.Ops.resize(count);
    for (SlotOp& op : s.Ops) {
        op.Move.Destination = r.U64();
        op.Move.Length = r.U64();
        op.Move.Source = r.U64();
        op.HasCopy = r.U8() != 0;
        if (!Fits(op.Move.Destination, op.Move.Length) || !Fits(op.Move.Source, op.Move.Length))
            return false;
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

// Runs the pieces from first on, then the finish; returns false only when an early finish replaced
// the plan's own. With a journal, each round keeps one order: read the copies, write and sync the
// slot, change the archive, sync the archive. The last sync must come before the next slot is
// written, since that slot's Done states that the earlier pieces are at their destinations. A null
// journal skips the slots and the syncs.
bool RunPlan(CFile& archive, CFile* journal, const Plan& plan, size_t first, uint64_t sequence,
             const JournalMoveHooks* hooks)
{
    std::vector<unsigned char> buffer;
    uint64_t moved = 0;
    size_t piece = first;
    // Progress is told per move of the caller, however it was cut into pieces; the thread's
    // progress receiver hears each piece, of the move it belongs to.
    uint64_t ownerMoved = 0;
    // For a move cut into three pieces, ReportProgress is called three times with that move's
    // growing total, while Moved is called once, after the third piece, with the bytes moved in
    // this whole run.
    const std::function<void(uint64_t)> onMoved = [&](uint64_t n) {
        moved += n;
        ownerMoved += n;
        const size_t owner = plan.Owner[piece];
        if (hooks && owner < plan.MoveLength.size())
            ReportProgress(ownerMoved, plan.MoveLength[owner]);
        ++piece;
        const bool ends = piece == plan.Pieces.size() || plan.Owner[piece] != owner;
        if (ends)
            ownerMoved = 0;
        if (hooks && hooks->Moved && ends)
            hooks->Moved(moved);
    };
    // The caller's moves [0, reported) were announced; a move of no bytes has no piece, and is
    // announced with the batch after it, or before the finish.
    size_t reported = first == 0 ? 0 : first < plan.Pieces.size() ? plan.Owner[first] : plan.MoveCount;
    // Announces only moves not announced yet, so one that spans several batches is told once,
    // before its first.
    auto announce = [&](size_t end) {
        if (hooks && hooks->BeforeBatch && reported < end)
            hooks->BeforeBatch(reported, end);
        reported = std::max(reported, end);
    };
    auto finishWith = [&](const Slot& s) {
        if (journal)
            PutSlot(*journal, plan, s);
        ApplySlot(archive, s, buffer, nullptr);
        if (journal)
            archive.Sync();
    };
    size_t at = first;
    while (at < plan.Pieces.size()) {
        // Stopping early is offered only between two moves of the caller, never inside one, and
        // not before this run has moved something.
        const bool moveBoundary = at == 0 || plan.Owner[at] != plan.Owner[at - 1];
        JournalFinish early;
        // The slot room was fixed when the plan was made. An early finish that does not fit in it
        // is passed over, and the plan goes on.
        if (hooks && hooks->StopEarly && moveBoundary && at > first && hooks->StopEarly(plan.Owner[at], early) &&
            (!journal || FinishRecordSize(early) <= plan.SlotCapacity)) {
            announce(plan.Owner[at]);
            finishWith(FinishSlot(early, sequence, at));
            return false;
        }
        const size_t end = BatchEnd(plan, at);
        announce(plan.Owner[end - 1] + 1);
        const Slot s = MakeBatch(archive, plan, at, end, sequence++, journal != nullptr);
        if (journal)
            PutSlot(*journal, plan, s);
        ApplySlot(archive, s, buffer, onMoved);
        if (journal)
            archive.Sync();
        at = end;
    }
    announce(plan.MoveCount);
    finishWith(FinishSlot(plan.Finish, sequence, plan.Pieces.size()));
    return true;
}

// Tells whether the archive is in a state this plan can have left, judged by the slot last, or by
// the plan alone when no slot was recorded; then every piece must still be at its source. It only
// reads, so a refused archive stays as it was.
bool PlanMatches(CFile& archive, const Plan& plan, const Slot* last)
{
    const uint64_t length = archive.GetLength();
    const size_t count = plan.Pieces.size();
    size_t done = 0, batchEnd = 0;
    if (last) {
        done = static_cast<size_t>(std::min<uint64_t>(last->Done, count));
        if (last->Done > count)
            return false;
        // A finish moves no pieces: those before Done must be at their destinations and any
        // others, left by an early stop, still at their sources.
        if (last->Next == Slot::Finished) {
            batchEnd = done;
        } else {
            // The slot must name exactly the plan's pieces from Done to Next, or applying it would
            // write something the plan never meant.
            if (last->Next > count || last->Next < last->Done || last->Ops.size() != last->Next - last->Done)
                return false;
            batchEnd = static_cast<size_t>(last->Next);
            for (size_t i = done; i < batchEnd; ++i) {
                const JournalMove& a = last->Ops[i - done].Move;
                const JournalMove& b = plan.Pieces[i].Move;
                if (a.Source != b.Source || a.Destination != b.Destination || a.Length != b.Length)
                    return false;
            }
        }
    }
    std::vector<unsigned char> buffer;
    // With Done 4 and Next 7, pieces 0 to 3 are checked at their destinations. Pieces 4 to 6 may
    // be half written, so they are checked in their copies, or at their sources where the batch
    // leaves those alone. Pieces from 7 on are checked at their sources.
    for (size_t i = 0; i < count; ++i) {
        const Piece& p = plan.Pieces[i];
        uint32_t crc = 0;
        if (i < done) {
            if (!CrcOfRegion(archive, p.Move.Destination, p.Move.Length, length, crc, buffer))
                return false;
        } else if (i < batchEnd && last->Ops[i - done].HasCopy) {
            const std::vector<unsigned char>& copy = last->Ops[i - done].Copy;
            crc = Crc32(copy.data(), copy.size());
        } else if (!CrcOfRegion(archive, p.Move.Source, p.Move.Length, length, crc, buffer)) {
            return false;
        }
        if (crc != p.Crc)
            return false;
    }
    // The finish that may have been written: the plan's own, or the early one of the slot.
    std::vector<JournalWrite> earlyWrites;
    std::vector<const JournalWrite*> writes;
    // All early writes are stored before pointers to them are taken, since a growing vector may
    // move its elements.
    if (last && last->Next == Slot::Finished) {
        for (const SlotOp& op : last->Ops)
            earlyWrites.push_back({op.Move.Destination, op.Copy});
        for (const JournalWrite& w : earlyWrites)
            writes.push_back(&w);
    } else {
        for (const JournalWrite& w : plan.Finish.Writes)
            writes.push_back(&w);
    }
    for (const RegionCheck& c : plan.Checks) {
        size_t k = 0;
        for (uint64_t at = c.Offset; at < c.Offset + c.Length; ++k) {
            const uint64_t end = std::min(c.Offset + c.Length, (at / c.Chunk + 1) * c.Chunk);
            if (!ChunkMayStand(archive, at, end - at, c.Crcs[k], length, writes, buffer))
                return false;
            at = end;
        }
    }
    return true;
}

// Carries an interrupted plan to its end. The archive must have passed PlanMatches with the same
// slot, because the slot is applied without further checks.
void ResumePlan(CFile& archive, CFile& journal, const Plan& plan, const Slot* last)
{
    size_t next = 0;
    uint64_t sequence = 0;
    if (last) {
        std::vector<unsigned char> buffer;
        // Nothing tells how much of this slot reached the archive, so all of it is written again,
        // and synced before a newer slot may claim it as done.
        ApplySlot(archive, *last, buffer, nullptr);
        archive.Sync();
        if (last->Next == Slot::Finished)
            return;
        next = static_cast<size_t>(last->Next);
        // Counting on from the last slot puts the next record in the other place, so the last one
        // outlives a torn write.
        sequence = last->Sequence + 1;
    }
    RunPlan(archive, &journal, plan, next, sequence, nullptr);
}

// Tells whether the plan reads, writes, cuts or checks any byte of [offset, offset + length).
// Ranges that merely adjoin do not meet: [0, 10) and [10, 20) share no byte.
bool PlanTouches(const Plan& plan, uint64_t offset, uint64_t length)
{
    auto meets = [&](uint64_t at, uint64_t n) { return at < offset + length && offset < at + n; };
    // Bytes beyond the finished length will be cut off or do not exist yet, so they count as
    // touched whatever the pieces do.
    if (offset + length > plan.Finish.Length)
        return true;
    for (const Piece& p : plan.Pieces)
        if (meets(p.Move.Source, p.Move.Length) || meets(p.Move.Destination, p.Move.Length))
            return true;
    for (const JournalWrite& w : plan.Finish.Writes)
        if (meets(w.Offset, w.Bytes.size()))
            return true;
    for (const RegionCheck& c : plan.Checks)
        if (meets(c.Offset, c.Length))
            return true;
    return false;
}

} // namespace journal

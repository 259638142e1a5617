// Steps that move data inside an archive's file (a shrink, or format 1 moving its data area up
// to make room for a larger catalog). They overwrite more than could be copied, so they are
// finished, never undone: the journal holds the whole plan (the moves in order, a CRC of each
// piece's bytes, the old contents of the regions its finish writes or cuts, and the finish
// itself), then each batch of moves before it runs, with a copy of every source that the batch
// itself overwrites. Without a journal the same code runs the same moves, unrecorded.
#pragma once

#include "platform/File.h"

#include <cstdint>
#include <functional>
#include <vector>

// Bytes of a region moved to another place in the same file.
struct JournalMove {
    uint64_t Source;
    uint64_t Destination;
    uint64_t Length;
};

// Bytes written at an offset.
struct JournalWrite {
    uint64_t Offset;
    std::vector<unsigned char> Bytes;
};

// What ends a step of moves: bytes written (a catalog) and the length the file ends with.
struct JournalFinish {
    std::vector<JournalWrite> Writes;
    uint64_t Length = 0;
};

struct JournalMoveHooks {
    // Before a batch runs: the moves [first, end) of the caller's list start in it.
    std::function<void(size_t first, size_t end)> BeforeBatch;
    // After each of the caller's moves: the bytes moved so far, of all moves.
    std::function<void(uint64_t moved)> Moved;
    // Asked between batches, where every move so far is complete: true to end the step early
    // with the finish it fills in for the moves [0, done).
    std::function<bool(size_t done, JournalFinish& finish)> StopEarly;
};

namespace journal {

// One piece of a move: at most a batch long, with the CRC of its bytes when journaled.
struct Piece {
    JournalMove Move;
    uint32_t Crc = 0;
};

// The old contents of a region that the finish writes or cuts and no piece reads or writes,
// a CRC per chunk.
struct RegionCheck {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    uint32_t Chunk = 0;
    std::vector<uint32_t> Crcs;
};

struct Plan {
    uint64_t PieceBytes = 0; // the longest piece, and the most one batch moves
    std::vector<Piece> Pieces;
    std::vector<size_t> Owner;        // the caller's move each piece belongs to
    size_t MoveCount = 0;             // the caller's moves (not recorded: a recovery tells no progress)
    std::vector<uint64_t> MoveLength; // the bytes of each of the caller's moves (not recorded either)
    std::vector<RegionCheck> Checks;
    JournalFinish Finish;
    uint64_t SlotOffset = 0; // where the two slots lie in the journal
    uint64_t SlotCapacity = 0;
};

// What one slot says: the batch of pieces [Done, Next) with their copies, or a finish
// (Next == Finished) after the pieces [0, Done) have moved.
struct SlotOp {
    JournalMove Move;
    bool HasCopy = false;
    std::vector<unsigned char> Copy;
};

struct Slot {
    static constexpr uint64_t Finished = ~uint64_t(0);
    uint64_t Sequence = 0;
    uint64_t Done = 0;
    uint64_t Next = 0;
    std::vector<SlotOp> Ops;
    uint64_t Length = 0; // the file's length after a finish
};

// The plan of the moves in pieces of at most pieceBytes, its record to go at offset at of the
// journal. Journaled, it reads every source to take its CRC, and the regions to check.
Plan MakePlan(CFile& archive, const std::vector<JournalMove>& moves, const JournalFinish& finish, uint64_t pieceBytes,
              uint64_t at, bool journaled);
std::vector<unsigned char> EncodePlan(const Plan& plan);
bool DecodePlan(const std::vector<unsigned char>& payload, Plan& plan);
bool DecodeSlot(const std::vector<unsigned char>& payload, Slot& slot);

// Runs the plan from piece first on, then its finish (or an early one the hooks ask for).
// With a journal, each batch's slot (numbered from sequence on) is written and synced before
// the batch, and the archive synced after it. True when it ran to its own finish.
bool RunPlan(CFile& archive, CFile* journal, const Plan& plan, size_t first, uint64_t sequence,
             const JournalMoveHooks* hooks);

// Whether the archive is the file the plan was written for, as far as it got: the pieces moved
// before the last slot at their destinations, the others (but those the slot holds copies of)
// at their sources, and the checked regions holding their old bytes, the finish's, zeros, or
// nothing. last is null when no slot was written.
bool PlanMatches(CFile& archive, const Plan& plan, const Slot* last);
// Applies the last slot again, then runs the rest of the plan and its finish.
void ResumePlan(CFile& archive, CFile& journal, const Plan& plan, const Slot* last);

// Whether [offset, offset + length) meets a region the plan reads or writes.
bool PlanTouches(const Plan& plan, uint64_t offset, uint64_t length);

} // namespace journal

// Crash safety of the commands that change an archive in place.
//
// A journal file beside the archive (its name with ".journal" appended) holds what a later run
// needs to bring the archive back to a whole state after a kill or a power loss at any moment.
// Nothing is ever stored inside the archive itself: its bytes stay exactly what the format says.
//
// The invariant that makes every step safe:
//   Whenever the archive differs from a whole state, the journal on disk says how to get back to
//   one, and says it durably before the first byte of that difference is written.
// Two kinds of step keep it:
// - Undo (adding, deleting, writing a catalog). The journal records the archive's length when the
//   command began and, before any byte below that length is overwritten or cut away, a copy of the
//   bytes as they were, synced before the change. Bytes beyond the old length need no copy: the
//   recovery cuts them off. Recovering writes the copies back and restores the old length: the
//   archive is then exactly what it was before the command.
// - Redo (moving data inside the file: a shrink, or format 1 moving its data area up to make room
//   for a larger catalog). These overwrite more than could be copied, so they are never undone.
//   The journal first records the whole plan (the moves in order and the bytes that finish the
//   step), then runs the moves in batches: before a batch it records the batch, with a copy of
//   every source that the batch itself overwrites, and syncs; after the batch it syncs the
//   archive. A batch's sources that the batch does not overwrite are intact, and so are the
//   sources of every later batch: a move never writes where a later move still has to read.
//   Recovering repeats the last recorded batch (from its copies where it has them), runs the
//   rest of the plan and finishes the step.
// A journal whose record is torn ends at the last whole record; since every record is synced
// before the change it covers, a torn record covers nothing that happened.
#pragma once

#include "platform/File.h"

#include <cstdint>
#include <functional>
#include <string>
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
    // After each piece of a move: the bytes moved so far, of all moves.
    std::function<void(uint64_t moved)> Moved;
    // Asked between batches, where every move so far is complete: true to end the step early
    // with the finish it fills in for the moves [0, done).
    std::function<bool(size_t done, JournalFinish& finish)> StopEarly;
};

class CJournal : public CFileChangeObserver {
public:
    explicit CJournal(const std::string& archivePath);
    ~CJournal() override;
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    static std::string PathFor(const std::string& archivePath);

    // Watches the archive's open file: the journal is made before its first change.
    void Watch(CFile& archive);
    // Stops watching; the journal stays as it is.
    void Unwatch();
    void BeforeChange(CFile& file, uint64_t offset, uint64_t length) override;
    // Copies the region as it is now (the part below the old length not copied yet), so that a
    // region written in many small pieces later costs one record and one sync.
    void Protect(uint64_t offset, uint64_t length);
    // True when a step of moves failed before its end: only Recover can finish it.
    bool PlanPending() const { return m_planPending; }

    // Runs the moves of a step that cannot be undone, in the order given (a move never writes
    // where a later one reads), then the finish. True when it ran to the end; false when
    // StopEarly ended it (its finish then ran instead).
    bool RunMoves(const std::vector<JournalMove>& moves, const JournalFinish& finish, const JournalMoveHooks& hooks);

    // The same moves and finish without a journal (an archive nobody journals).
    static bool RunMovesDirectly(CFile& file, const std::vector<JournalMove>& moves, const JournalFinish& finish,
                                 const JournalMoveHooks& hooks);

    // The archive is whole: makes it durable, then removes the journal.
    void Commit();
    // Brings the archive back to what it was before the command (undo records only), then
    // removes the journal; after a redo plan, finishes the plan instead.
    void Recover();

    enum class Outcome {
        None,      // no journal beside the archive
        Recovered, // the journal was applied and removed; Message says what was done
        Refused,   // the journal does not belong to the archive as it is; left in place
        Failed,    // the archive may be read but not written: it is not read half-changed
        Busy,      // another run holds the archive, and the journal is its own
    };
    // Applies a journal left beside the archive by an interrupted run. Takes the archive's
    // exclusive lock for the time it needs.
    static Outcome RecoverArchive(const std::string& archivePath, std::string& message);

private:
    void Begin(CFile& archive);
    void Append(const std::vector<unsigned char>& record);
    void MakeDurable();

    std::string m_path;
    CFile* m_archive = nullptr;
    CFile m_file;
    bool m_started = false;
    bool m_moving = false;      // a redo plan is running: its writes need no copies
    bool m_planPending = false; // a redo plan is in the journal and not finished
    bool m_durable = false;     // the journal, and its name in the folder, are synced
    uint64_t m_oldLength = 0;   // the archive's length before its first change
    uint64_t m_end = 0;         // where the next record goes
    // Regions below the old length already copied, as [start, end) pairs sorted by start.
    std::vector<std::pair<uint64_t, uint64_t>> m_saved;
};

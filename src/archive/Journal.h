// Crash safety of the commands that change an archive in place.
//
// A journal file beside the archive (the name of the file the archive's name leads to, with
// ".journal" appended) holds what a later run needs to bring the archive back to a whole state
// after a kill or a power loss at any moment. Nothing is ever stored inside the archive itself:
// its bytes stay exactly what the format says.
//
// The invariant that makes every step safe:
//   Whenever the archive differs from a whole state, the journal on disk says how to get back to
//   one, and says it durably before the first byte of that difference is written.
// Two kinds of step keep it:
// - Undo (adding, deleting, writing a catalog). The journal records the archive's length when the
//   command began and which file it is. Bytes beyond that length need no copy: recovering cuts
//   them off. Writes below it are kept in memory until the command commits; before a cut below
//   it, the bytes cut are copied and synced. At the commit, the bytes the kept writes replace
//   are copied too, with a CRC of what each sector of them will hold, and synced; then the kept
//   writes are made. Recovering writes the copies back and restores the old length.
// - Redo (moving data inside the file; see JournalPlan.h): finished, never undone.
// A journal is applied only to the file it was written for, in a state the step can have left:
// the same file (device and inode), bytes it never changed as they were (samples), every region
// it copied holding the old bytes, the new ones, zeros or nothing, sector by sector, and for a
// plan its pieces at their sources or destinations as far as it got. Anything else under the
// name is refused, and the journal left in place. A record cut short or failing its CRC ends the
// journal; since every record is synced before the change it covers, a torn record covers
// nothing that happened, and a damaged one leaves the archive failing those checks.
#pragma once

#include "archive/JournalPlan.h"
#include "platform/File.h"

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// What recovering a journal left beside an archive found and did; the driver words it.
struct JournalRecovery {
    enum class Result {
        None,              // no journal beside the archive (or an emptied one that stays)
        RemovedIncomplete, // a journal cut short before it covered anything: removed
        Undone,            // an interrupted change undone
        Finished,          // an interrupted move finished
        NoArchive,         // the journal's archive is gone; the journal stays
        Foreign,           // the file under the name is not the journal's; both stay as they are
        Damaged,           // the journal fails its checks and the archive shows its change began
        NotWritable,       // the archive may be read but not written: it is not read half-changed
        Busy,              // another run holds the archive, and the journal is its own
        JournalUnreadable, // the journal cannot be opened
    };
    Result What = Result::None;
    std::string ArchivePath;
    std::string JournalPath;
    // Recovered, but the journal's name could not be removed: it was emptied instead (Emptied),
    // so that it can no longer apply, or stays as it was. Error says why.
    bool NotRemoved = false;
    bool Emptied = false;
    std::error_code Error;
};

class CJournal : public CFileChangeObserver {
public:
    explicit CJournal(const std::string& archivePath);
    ~CJournal() override;
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // The journal's name for an archive: beside the file the name leads to (a link in the last
    // component is followed, so every name of the archive finds the same journal).
    static std::string PathFor(const std::string& archivePath);

    // Watches the archive's open file: the journal is made before its first change.
    void Watch(CFile& archive);
    // Stops watching; the journal stays as it is.
    void Unwatch();
    size_t BeforeWrite(CFile& file, uint64_t offset, const void* data, size_t n) override;
    void BeforeLength(CFile& file, uint64_t old, uint64_t n) override;
    void BeforeScratch(CFile& file) override;

    enum class State {
        Idle,       // no journal of this run on disk
        Recording,  // undo records are being kept
        Moving,     // a plan runs: its writes need no copies
        Unfinished, // a plan failed before its end: only Recover can finish it
    };
    State GetState() const { return m_state; }
    // The most one batch of a plan moves (at most the program's own 8 MiB): small batches let
    // tests reach many of them.
    void LimitBatchBytes(uint64_t bytes) { m_batchLimit = bytes; }

    // Runs the moves of a step that cannot be undone, in the order given (a move never writes
    // where a later one reads), then the finish. True when it ran to the end; false when
    // StopEarly ended it (its finish then ran instead).
    bool RunMoves(const std::vector<JournalMove>& moves, const JournalFinish& finish, const JournalMoveHooks& hooks);
    // The same moves and finish without a journal (an archive nobody journals).
    static bool RunMovesUnjournaled(CFile& file, const std::vector<JournalMove>& moves, const JournalFinish& finish,
                                    const JournalMoveHooks& hooks);

    // The archive is whole: makes the kept writes, makes everything durable, then removes the
    // journal (or empties it, where its name cannot be removed).
    void Commit();
    // Brings the archive back to what it was before the command, or finishes a plan, then
    // removes the journal.
    void Recover();

    // Applies a journal left beside the archive by an interrupted run. Takes the archive's
    // exclusive lock for the time it needs.
    static JournalRecovery RecoverArchive(const std::string& archivePath);

private:
    void Begin(CFile& archive);
    void OpenJournalFile();
    void Append(const std::vector<unsigned char>& record);
    void MakeDurable();
    // Copies the parts of [offset, end) below the old length that no record holds yet.
    void Copy(uint64_t offset, uint64_t end);
    void Hold(uint64_t offset, const unsigned char* data, size_t n);
    void DropHeldFrom(uint64_t n);
    // Makes the kept writes, after recording what they replace and what they put there.
    void Release();
    void Retire();
    void Reset();

    std::string m_path;
    CFile* m_archive = nullptr;
    CFile m_file;
    State m_state = State::Idle;
    bool m_synced = false;     // every record appended is durable
    bool m_nameSynced = false; // the journal's name in its folder is durable
    bool m_releasing = false;  // the kept writes are being made: they pass
    uint64_t m_oldLength = 0;  // the archive's length before its first change
    uint64_t m_end = 0;        // where the next record goes
    uint64_t m_batchLimit = ~uint64_t(0);
    // The bytes written beyond the old length so far, in order: where they end and their CRC
    // (tracked false once they were not written in order).
    uint64_t m_appendEnd = 0;
    uint32_t m_appendCrc = 0;
    bool m_appendTracked = true;
    // The regions copied, as [start, end) pairs sorted by start; disjoint.
    std::vector<std::pair<uint64_t, uint64_t>> m_copied;
    // Writes below the old length not made yet, by offset; disjoint.
    std::map<uint64_t, std::vector<unsigned char>> m_held;
};

// The archive interface every format implements. The commands reach an archive only through
// these operations and see its entries only as CFileDescriptorBase records.
#pragma once

#include "archive/FileDescriptor.h"
#include "archive/Journal.h"
#include "archive/PackedOutput.h"
#include "platform/File.h"
#include "platform/Object.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CArchive;
class CExtractSink;
class CPackedOutput;

// Called by Shrink with the index of the entry about to be moved.
typedef void (*ShrinkProgress)(int index);

// What a format that keeps its catalog in front reports while a flush makes room for a larger
// catalog: Start before the data area moves up, Moved after each piece (bytes moved so far of
// the total), Done once the room is there (also when nothing had to move). The formats print
// nothing themselves; unset callbacks report nothing.
struct CatalogRoomProgress {
    std::function<void()> Start;
    std::function<void(uint32_t moved, uint32_t total)> Moved;
    std::function<void()> Done;
};

class CDatFileBase : public CObject {
    VDAT_DECLARE_CLASS(CDatFileBase)
public:
    CDatFileBase() = default;
    ~CDatFileBase() override = default;

    // Opens the file and reads its catalog; a zero-length file is an empty archive.
    virtual bool Open(const std::string& path, OpenMode mode) = 0;
    // Flush, then close the file.
    virtual void Close();
    // Writes the catalog when Modified is set.
    virtual void Flush() = 0;
    virtual int GetFileCount() = 0;
    virtual CFileDescriptorBase GetFileDescriptor(int index) = 0;
    // Next entry after CurrentIndex whose Name matches Mask (not case-sensitive), or -1. The
    // catalogs resume a search behind the entries they know not to match (CSearchResume).
    virtual int FindFile() = 0;
    // Writes the whole contents of the entry at CurrentIndex to the stream.
    virtual bool ExtractFile(CArchive& output);
    // Unpacks the entry, whose bytes lie in file, into the sink; true only when the contents
    // came out whole and of the entry's real size. Uses no state of the archive, so workers
    // may call it at the same time, each with a file of its own.
    virtual bool UnpackEntry(CFile& file, const CFileDescriptorBase& entry, CExtractSink& sink) const;
    // Stores length bytes of the stream as the entry name (replacing one of equal folded name).
    bool AddFile(CArchive& input, uint32_t length, const std::string& name, int level)
    {
        return AddFile(input, length, name, level, nullptr);
    }
    // The same, with the stream's packed form at that level already made by PackEntry (on a
    // worker, ahead of this call) when packed is given.
    //
    // One pipeline for every format, which answers the questions below (CatalogGrowth,
    // FlushedLength, InsertEntry, CutCatalog, PackEntry, PackDependsOnState): the entry's bytes
    // are appended at the end of the data, packed when that saves room (level 0 never packs),
    // then the entry goes into the catalog. A packed form made ahead is used unless the entry's
    // packing depends on the state the entries before it left; the input is read (from its
    // file's first byte) only when packing saves nothing and the packed form does not hold the
    // entry's own bytes (KeepSource). Returns false, with the file at its old length, when the
    // format cannot store the name, a packed form too large for memory finds no temporary file,
    // the input comes short, packing fails or the archive would pass its size limit; raised
    // errors also leave the file at its old length.
    bool AddFile(CArchive& input, uint32_t length, const std::string& name, int level, CPackedOutput* packed);
    // Removes the entry at CurrentIndex from the catalog and resets CurrentIndex.
    virtual bool DeleteFile() = 0;
    // Moves the entries together so that no free space remains, then flushes.
    virtual bool Shrink(ShrinkProgress progress) = 0;
    // Packs length bytes of the stream into out as AddFile packs an entry at that level
    // (level 1..9), starting from state and leaving in it the state for the next entry. Uses no
    // state of the archive, so workers may call it at the same time.
    virtual bool PackEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out, PackState& state) const = 0;
    // Whether an entry of this length packs to other bytes from another start state. AddFile
    // takes such an entry's packed form from a worker only when this is false (a worker packs
    // from the empty state; the packed forms of the others come out alike from any state).
    virtual bool PackDependsOnState(uint64_t length, int level) const
    {
        (void)length;
        (void)level;
        return false;
    }

    int FindFirst(const std::string& mask);
    int GetCurrentIndex() const { return CurrentIndex; }
    uint64_t GetArchiveLength() const;

    // Closes the file without writing anything: used once writing the catalog has failed for
    // good, so that no later flush tries again.
    void Discard();

    // The journal that makes the changes to this archive's file safe from a crash, or null:
    // then changes go to the file directly. Watches the file while it is set.
    void UseJournal(CJournal* journal);

protected:
    // What AddFile asks the format. How many bytes the catalog grows by at most when name is
    // added; false when the name cannot be stored (nothing is written then).
    virtual bool CatalogGrowth(const std::string& name, uint64_t& growth) const = 0;
    // The length the file reaches at most once flushed, with the data ending at dataEnd and a
    // catalog of catalogBound bytes.
    virtual uint64_t FlushedLength(uint64_t dataEnd, uint64_t catalogBound) const = 0;
    // Puts the added entry into the catalog (over the one of equal folded name).
    virtual void InsertEntry(const CFileDescriptorBase& entry) = 0;
    // Ends the file at its data before an entry is appended: a catalog kept behind the data
    // comes off, to be written again by Flush. A catalog in front has nothing to cut.
    virtual void CutCatalog() {}

    // The steps of AddFile that a format's own way of adding (format 1's entries packed in
    // pieces) shares. Whether the file, with its data ending at dataEnd and the catalog grown to
    // catalogBound, stays below SizeLimit; raises the file layer's error where a limit on what
    // may be written refuses it. Asked before anything is written, so that the flush can
    // always write the catalog.
    bool FitsWith(uint64_t dataEnd, uint64_t catalogBound) const;
    // The last step of an add, once the entry's bytes are in the file: the entry goes into the
    // catalog, whose bound becomes catalogBound, and Modified is set. An error raised on the way
    // cuts the file back to where the entry begins (its Offset) and passes on.
    void CommitEntry(const CFileDescriptorBase& entry, uint64_t catalogBound);

    // At least the catalog's size, kept as entries are added (raised by their CatalogGrowth) so
    // that checking an add's room costs no walk of the catalog; each format sets it to its
    // catalog's size where it knows that (Open, Flush, Shrink) and may lower it on a delete.
    uint64_t m_catalogBound = 0;
    // What packing left for the next entry: the state after the last entry this archive packed
    // or took packed (see PackEntry).
    PackState m_packState;

    // The last state that was whole in the file, for a failed flush to go back to where no
    // journal watches the file: its length, and the bytes it ends with that a flush may write
    // over (format 2's catalog and trailer; format 1 writes its catalog in front only when all
    // of it can be written, and keeps none).
    void RememberWholeState(uint64_t length, std::vector<unsigned char> tail = {});
    // Data has moved since the last whole state: nothing can go back to it but a journal.
    void ForgetWholeState() { m_wholeValid = false; }
    bool HasWholeState() const { return m_wholeValid; }
    uint64_t WholeLength() const { return m_wholeLength; }
    const std::vector<unsigned char>& WholeTail() const { return m_wholeTail; }
    // The one way back after a failed flush of a file that no journal watches (a caller that
    // attaches none: the unit tests, the fuzz targets): the file is cut at before (its length
    // when the flush began: what the flush wrote behind it goes), then the whole state is
    // written back. True when it is back; false, with the file cut at before, when it could not
    // be written or there is none. With a journal this does nothing and returns false: the
    // journal's owner undoes the whole command to the same state right after the flush
    // (CJournalSession::Finish), and would undo again what was written here (the journal only
    // keeps writes below the file's old length until the commit, and drops them then).
    bool RestoreWholeState(uint64_t before) noexcept;

    // ExtractFile of both formats: unpacks the entry at CurrentIndex from File.
    bool ExtractCurrent(CArchive& output);
    // Unpacks a packed entry of packedSize bytes from the file's position into the sink (the
    // format's own coder); UnpackEntry seeks, copies stored entries and checks the size.
    virtual bool UnpackPacked(CFile& file, uint32_t packedSize, CExtractSink& sink) const = 0;
    // What both formats' destructors do: a last flush (an error has nobody left to be reported
    // to) and closing the file.
    void FlushAndCloseAtExit();

    // Index order of a compaction: by Offset, entries of equal offset in catalog order.
    // FALSE when two entries of non-zero size overlap, an entry starts before dataStart, or an
    // entry ends past dataEnd: moving such a layout would overwrite bytes still to be read.
    bool PlanCompaction(std::vector<int>& order, uint64_t dataStart, uint64_t dataEnd);
    // The catalog that ends a compaction, as bytes to write and the file's length: early is
    // false for the compaction's own end (data ending at dataEnd), true for a compaction that a
    // stop request ended early (the catalog then goes where the old one was).
    // anyMoves says whether any entry moves at all.
    using CompactionFinish = std::function<JournalFinish(bool early, uint64_t dataEnd, bool anyMoves)>;
    // Moves the entries, taken in that order, so that they lie back to back from start, telling
    // progress about each before it moves, and writes the catalog that finish gives, all through
    // the journal when there is one. Entries that already follow each other in the file move
    // together, a bounded run at a time. Every entry's offset is set to where it now lies. Leaves
    // in end where the compacted data ends; false when a stop request ended it early.
    bool CompactEntries(const std::vector<int>& order, uint64_t start, ShrinkProgress progress,
                        const CompactionFinish& finish, uint64_t& end);
    // Moves regions inside the file and finishes with the writes, through the journal when there
    // is one (see RunMoves of CJournal).
    bool RunMoves(const std::vector<JournalMove>& moves, const JournalFinish& finish, const JournalMoveHooks& hooks);
    // Gives the entry at the index a new offset (its bytes have moved there).
    virtual void SetEntryOffset(int index, uint32_t offset) = 0;

public:
    CatalogRoomProgress RoomProgress;
    std::string Mask = "*";
    CFile File;
    int Modified = 0;
    int CurrentIndex = -1;

private:
    struct AddedBytes;
    struct CompactionLayout;
    // Packs the added entry, or takes the packed form made ahead, and settles what AddFile
    // writes (see AddFile); false when packing fails.
    bool PackAdded(CArchive& input, uint32_t length, int level, CPackedOutput* ready, CPackedOutput& here,
                   CFileDescriptorBase& entry, AddedBytes& bytes);
    // Whether the packed form made ahead can stand for the entry; when it can, the state it
    // left becomes the archive's.
    bool TakePackedAhead(CPackedOutput& ready, uint32_t length, int level);
    // Sets the offsets of a compaction's entries: the runs [0, moved) at their destinations,
    // the others where they were.
    void PlaceCompacted(const CompactionLayout& layout, size_t moved);

    CJournal* m_journal = nullptr;
    uint64_t m_wholeLength = 0;
    std::vector<unsigned char> m_wholeTail;
    bool m_wholeValid = false;
};

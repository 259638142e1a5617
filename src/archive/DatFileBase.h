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
    virtual bool AddFile(CArchive& input, uint32_t length, const std::string& name, int level,
                         CPackedOutput* packed) = 0;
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
    CJournal* m_journal = nullptr;
};

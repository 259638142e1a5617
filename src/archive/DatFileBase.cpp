#include "archive/DatFileBase.h"

#include "archive/EntryData.h"
#include "platform/Archive.h"
#include "platform/Interrupt.h"

#include <algorithm>

VDAT_IMPLEMENT_CLASS(CDatFileBase, CObject)

void CDatFileBase::Close()
{
    Flush();
    File.Close();
}

int CDatFileBase::FindFirst(const std::string& mask)
{
    Mask = mask;
    CurrentIndex = -1;
    return FindFile();
}

uint64_t CDatFileBase::GetArchiveLength() const { return File.IsOpen() ? File.GetLength() : 0; }

void CDatFileBase::Discard()
{
    Modified = 0;
    File.Close();
}

bool CDatFileBase::PlanCompaction(std::vector<int>& order, uint64_t dataStart, uint64_t dataEnd)
{
    int count = GetFileCount();
    std::vector<CFileDescriptorBase> entries;
    entries.reserve(count);
    order.resize(count);
    for (int i = 0; i < count; ++i) {
        entries.push_back(GetFileDescriptor(i));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return entries[a].Offset < entries[b].Offset; });
    uint64_t reached = dataStart; // end of the non-empty entries seen so far
    for (int i : order) {
        const CFileDescriptorBase& e = entries[i];
        if (e.PackedSize == 0)
            continue;
        uint64_t end = uint64_t(e.Offset) + e.PackedSize;
        if (e.Offset < reached || end > dataEnd)
            return false;
        reached = end;
    }
    return true;
}

bool CDatFileBase::ExtractFile(CArchive& output) { return ExtractCurrent(output); }

bool CDatFileBase::UnpackEntry(CFile& file, const CFileDescriptorBase& entry, CExtractSink& sink) const
{
    file.Seek(entry.Offset, SeekFrom::Begin);
    if (!entry.Packed)
        return CopyFileToSink(file, entry.PackedSize, sink) && sink.Complete();
    return UnpackPacked(file, entry.PackedSize, sink) && sink.Complete();
}

void CDatFileBase::FlushAndCloseAtExit()
{
    try {
        Flush();
    } catch (...) {
    }
    File.Close();
}

bool CDatFileBase::ExtractCurrent(CArchive& output)
{
    if (CurrentIndex == -1)
        return false;
    const CFileDescriptorBase e = GetFileDescriptor(CurrentIndex);
    CExtractSink sink(output, e.RealSize);
    return UnpackEntry(File, e, sink);
}

void CDatFileBase::UseJournal(CJournal* journal)
{
    if (m_journal)
        m_journal->Unwatch();
    m_journal = journal;
    if (m_journal)
        m_journal->Watch(File);
}

bool CDatFileBase::RunMoves(const std::vector<JournalMove>& moves, const JournalFinish& finish,
                            const JournalMoveHooks& hooks)
{
    try {
        return m_journal ? m_journal->RunMoves(moves, finish, hooks)
                         : CJournal::RunMovesUnjournaled(File, moves, finish, hooks);
    } catch (...) {
        // The file is between two states: only the journal can finish the step, and no catalog
        // may be written over it meanwhile.
        Modified = 0;
        throw;
    }
}

namespace {

// A run moved in one go stays short enough that a stop request is soon honoured and the
// "Moving:" lines stay close to the moves they announce.
constexpr uint64_t LongestRunBytes = uint64_t(4) << 20;
constexpr size_t LongestRunEntries = 256;

} // namespace

bool CDatFileBase::CompactEntries(const std::vector<int>& order, uint64_t start, ShrinkProgress progress,
                                  const CompactionFinish& finish, uint64_t& end)
{
    std::vector<CFileDescriptorBase> entries;
    entries.reserve(order.size());
    for (int i : order)
        entries.push_back(GetFileDescriptor(i));
    struct Run {
        size_t First, Last; // entries [First, Last) of the order
        JournalMove Move;
    };
    std::vector<Run> runs;
    std::vector<JournalMove> moves;
    end = start;
    for (size_t k = 0; k < order.size();) {
        const CFileDescriptorBase& first = entries[k];
        if (first.Offset == end) {
            end += first.PackedSize;
            ++k;
            continue;
        }
        // The entries that follow this one directly in the file move with it; none of them can
        // be in place, since everything moves down by the same distance.
        const uint64_t source = first.Offset;
        uint64_t length = first.PackedSize;
        size_t last = k + 1;
        while (last < order.size() && last - k < LongestRunEntries && length < LongestRunBytes &&
               entries[last].Offset == source + length)
            length += entries[last++].PackedSize;
        runs.push_back({k, last, {source, end, length}});
        moves.push_back({source, end, length});
        end += length;
        k = last;
    }
    // The offsets with the runs [0, done) moved and the others where they were.
    auto place = [&](size_t done) {
        for (size_t r = 0; r < runs.size(); ++r)
            for (size_t j = runs[r].First; j < runs[r].Last; ++j)
                SetEntryOffset(order[j], static_cast<uint32_t>(r < done ? runs[r].Move.Destination +
                                                                              (entries[j].Offset - runs[r].Move.Source)
                                                                        : entries[j].Offset));
    };
    place(runs.size());
    const JournalFinish whole = finish(false, end, !runs.empty());
    place(0); // progress sees each entry where it is until it moves
    JournalMoveHooks hooks;
    hooks.BeforeBatch = [&](size_t first, size_t last) {
        if (progress)
            for (size_t r = first; r < last; ++r)
                for (size_t j = runs[r].First; j < runs[r].Last; ++j)
                    progress(order[j]);
    };
    hooks.StopEarly = [&](size_t done, JournalFinish& early) {
        if (InterruptSignal() == 0)
            return false;
        place(done);
        early = finish(true, end, !runs.empty());
        return true;
    };
    if (!RunMoves(moves, whole, hooks))
        return false;
    place(runs.size());
    return true;
}

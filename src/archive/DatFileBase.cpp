#include "archive/DatFileBase.h"

#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "archive/Progress.h"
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

// What an added entry's bytes are taken from: its packed form, or its own bytes kept beside
// the packed form made ahead, or (both null) the input; or they are in place already (packed
// straight into the file).
struct CDatFileBase::AddedBytes {
    CPackedOutput* Packed = nullptr;
    const std::vector<unsigned char>* Kept = nullptr;
    bool InPlace = false;
};

namespace {

// Writes the added entry's n bytes at the file's position, in pieces, telling the progress;
// false when the input comes short.
bool WriteAddedBytes(CFile& file, CArchive& input, CPackedOutput* packed, uint32_t n)
{
    std::vector<unsigned char> buffer(std::min<size_t>(n, CopyPieceSize));
    for (uint32_t left = n; left > 0;) {
        ThrowIfInterrupted();
        ReportProgress(n - left, n);
        const size_t piece = std::min<size_t>(left, CopyPieceSize);
        if ((packed ? packed->Read(buffer.data(), piece) : input.Read(buffer.data(), piece)) < piece)
            return false;
        file.Write(buffer.data(), piece);
        left -= static_cast<uint32_t>(piece);
    }
    return true;
}

} // namespace

bool CDatFileBase::AddFile(CArchive& input, uint32_t length, const std::string& name, int level, CPackedOutput* packed)
{
    uint64_t growth = 0;
    if (!CatalogGrowth(name, growth))
        return false;
    CutCatalog();
    const uint64_t catalogAfter = m_catalogBound + growth;
    const uint64_t end = File.SeekToEnd(); // restore point and the new entry's offset
    CFileDescriptorBase entry;
    entry.Name = name;
    entry.Offset = static_cast<uint32_t>(end);
    entry.RealSize = length;
    entry.Packed = 0;
    entry.PackedSize = length;
    // An entry packed here whose packed form would outgrow memory is packed straight into its
    // place in the file, not into a temporary file: when it comes out no smaller, it is cut off
    // and stored over it. (Not where even its longest packed form could pass the size limit: an
    // entry that does not fit is refused before anything of it is written.)
    CPackedOutput packedHere;
    if (length > CPackedOutput::MemoryLimit && end + length + length / 8 + CopyPieceSize < SizeLimit)
        packedHere = CPackedOutput(File);
    AddedBytes bytes;
    auto cutBack = [&] {
        if (packedHere.WritesToFile() && File.GetLength() > end)
            File.SetLength(end);
        return false;
    };
    try {
        if (level != 0 && !PackAdded(input, length, level, packed, packedHere, entry, bytes))
            return cutBack();
        if (!FitsWith(end + entry.PackedSize, catalogAfter))
            return cutBack();
        if (bytes.InPlace) {
            ThrowIfInterrupted();
        } else if (bytes.Kept) {
            ThrowIfInterrupted();
            if (!bytes.Kept->empty())
                File.Write(bytes.Kept->data(), bytes.Kept->size());
        } else if (!WriteAddedBytes(File, input, bytes.Packed, entry.PackedSize)) {
            File.SetLength(end);
            return false;
        }
    } catch (...) {
        CutBackAfterError(File, end);
        throw;
    }
    CommitEntry(entry, catalogAfter);
    return true;
}

bool CDatFileBase::PackAdded(CArchive& input, uint32_t length, int level, CPackedOutput* ready, CPackedOutput& here,
                             CFileDescriptorBase& entry, AddedBytes& bytes)
{
    input.Flush();                      // give back the read-ahead: the file stands at the next byte to deliver
    CFile* inputFile = input.GetFile(); // null: the input is in memory, from its first byte
    // A packed form made ahead was made from the whole file, from its first byte.
    const uint64_t start = ready || !inputFile ? 0 : inputFile->GetPosition();
    CPackedOutput* packed = ready;
    if (!ready || !TakePackedAhead(*ready, length, level)) {
        if (ready && inputFile)
            inputFile->Seek(static_cast<int64_t>(start), SeekFrom::Begin); // packed here after all
        try {
            if (!PackEntry(input, length, level, here, m_packState))
                return false;
        } catch (const CPackSpillFailure&) {
            return false; // too large for memory, and no temporary file
        }
        packed = &here;
    }
    const bool inPlace = packed == &here && here.WritesToFile();
    if (packed->Length() < length) {
        entry.Packed = 1;
        entry.PackedSize = static_cast<uint32_t>(packed->Length());
        bytes.InPlace = inPlace;
        if (!inPlace) {
            packed->Rewind();
            bytes.Packed = packed;
        }
        return true;
    }
    if (inPlace) {
        // The packed form goes again: the entry is stored where it began.
        const uint64_t at = File.GetPosition() - packed->Length();
        File.SetLength(at);
        File.Seek(static_cast<int64_t>(at), SeekFrom::Begin);
    }
    // Packing saves nothing: the input delivers the same bytes once more (or they were kept when
    // the packed form was made).
    if (packed->HasSource() && packed->Source().size() == length) {
        bytes.Kept = &packed->Source();
    } else if (!inputFile) {
        input.Rewind();
    } else {
        input.Flush();
        inputFile->Seek(static_cast<int64_t>(start), SeekFrom::Begin);
    }
    return true;
}

bool CDatFileBase::TakePackedAhead(CPackedOutput& ready, uint32_t length, int level)
{
    // A worker packs from the start state: its bytes hold for an entry that does not depend on
    // it, and the state it left is then the one this entry leaves. An empty entry codes nothing
    // and leaves the state it found, not the worker's start state.
    if (PackDependsOnState(length, level))
        return false;
    if (length > 0)
        m_packState = std::move(ready.EndState);
    return true;
}

bool CDatFileBase::FitsWith(uint64_t dataEnd, uint64_t catalogBound) const
{
    const uint64_t flushed = FlushedLength(dataEnd, catalogBound);
    File.RequireWritable(flushed);
    return flushed < SizeLimit;
}

void CDatFileBase::CommitEntry(const CFileDescriptorBase& entry, uint64_t catalogBound)
{
    try {
        InsertEntry(entry);
    } catch (...) {
        CutBackAfterError(File, entry.Offset);
        throw;
    }
    m_catalogBound = catalogBound;
    Modified = 1;
}

void CDatFileBase::RememberWholeState(uint64_t length, std::vector<unsigned char> tail)
{
    m_wholeLength = length;
    m_wholeTail = std::move(tail);
    m_wholeValid = true;
}

bool CDatFileBase::RestoreWholeState(uint64_t before) noexcept
{
    if (m_journal || !m_wholeValid)
        return false;
    CutBackAfterError(File, before);
    try {
        if (!m_wholeTail.empty()) {
            File.RequireWritable(m_wholeLength);
            File.Seek(static_cast<int64_t>(m_wholeLength - m_wholeTail.size()), SeekFrom::Begin);
            File.Write(m_wholeTail.data(), m_wholeTail.size());
        }
        File.SetLength(m_wholeLength);
        return true;
    } catch (...) {
        CutBackAfterError(File, before);
        return false;
    }
}

namespace {

// A run moved in one go stays short enough that a stop request is soon honoured and the
// "Moving:" lines stay close to the moves they announce.
constexpr uint64_t LongestRunBytes = uint64_t(4) << 20;
constexpr size_t LongestRunEntries = 256;

} // namespace

// The entries of a compaction in the order they go, and the runs of them that move together:
// entries that follow each other directly in the file move with the first of them.
struct CDatFileBase::CompactionLayout {
    struct Run {
        size_t First, End; // entries [First, End) of the order
    };
    const std::vector<int>& Order;
    std::vector<CFileDescriptorBase> Entries; // where they are now, by position in the order
    std::vector<Run> Runs;
    std::vector<JournalMove> Moves; // one a run
    uint64_t DataEnd = 0;           // where the compacted data ends

    CompactionLayout(CDatFileBase& archive, const std::vector<int>& order, uint64_t start);
    // The offset of entry j of the order, in run r, once that run has moved.
    uint32_t MovedOffset(size_t r, size_t j) const
    {
        return static_cast<uint32_t>(Moves[r].Destination + (Entries[j].Offset - Moves[r].Source));
    }
    // Tells progress about the entries of the runs [first, end), before they move.
    void Announce(size_t first, size_t end, ShrinkProgress progress) const
    {
        if (progress)
            for (size_t r = first; r < end; ++r)
                for (size_t j = Runs[r].First; j < Runs[r].End; ++j)
                    progress(Order[j]);
    }
};

CDatFileBase::CompactionLayout::CompactionLayout(CDatFileBase& archive, const std::vector<int>& order, uint64_t start)
    : Order(order)
{
    Entries.reserve(order.size());
    for (int i : order)
        Entries.push_back(archive.GetFileDescriptor(i));
    DataEnd = start;
    for (size_t k = 0; k < order.size();) {
        const CFileDescriptorBase& first = Entries[k];
        if (first.Offset == DataEnd) {
            DataEnd += first.PackedSize;
            ++k;
            continue;
        }
        // The entries that follow this one directly in the file move with it; none of them can
        // be in place, since everything moves down by the same distance.
        const uint64_t source = first.Offset;
        uint64_t length = first.PackedSize;
        size_t end = k + 1;
        while (end < order.size() && end - k < LongestRunEntries && length < LongestRunBytes &&
               Entries[end].Offset == source + length)
            length += Entries[end++].PackedSize;
        Runs.push_back({k, end});
        Moves.push_back({source, DataEnd, length});
        DataEnd += length;
        k = end;
    }
}

void CDatFileBase::PlaceCompacted(const CompactionLayout& layout, size_t moved)
{
    for (size_t r = 0; r < layout.Runs.size(); ++r)
        for (size_t j = layout.Runs[r].First; j < layout.Runs[r].End; ++j)
            SetEntryOffset(layout.Order[j], r < moved ? layout.MovedOffset(r, j) : layout.Entries[j].Offset);
}

bool CDatFileBase::CompactEntries(const std::vector<int>& order, uint64_t start, ShrinkProgress progress,
                                  const CompactionFinish& finish, uint64_t& end)
{
    const CompactionLayout layout(*this, order, start);
    const size_t runs = layout.Runs.size();
    end = layout.DataEnd;
    // The finish's catalog has every entry moved; progress sees each entry where it is until it
    // moves.
    PlaceCompacted(layout, runs);
    const JournalFinish whole = finish(false, end, runs > 0);
    PlaceCompacted(layout, 0);
    JournalMoveHooks hooks;
    hooks.BeforeBatch = [&](size_t first, size_t last) { layout.Announce(first, last, progress); };
    hooks.StopEarly = [&](size_t done, JournalFinish& early) {
        if (InterruptSignal() == 0)
            return false;
        PlaceCompacted(layout, done);
        early = finish(true, end, runs > 0);
        return true;
    };
    if (!RunMoves(layout.Moves, whole, hooks))
        return false;
    PlaceCompacted(layout, runs);
    return true;
}

#include "archive/DatFileBase.h"

#include "archive/EntryData.h"
#include "archive/Match.h"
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
    m_knownMisses = 0;
    return FindFile();
}

int CDatFileBase::SearchStart()
{
    m_scanFromKnown = CurrentIndex == -1;
    return m_scanFromKnown ? m_knownMisses : CurrentIndex + 1;
}

void CDatFileBase::NoteFound(int index)
{
    if (index == -1)
        m_knownMisses = 0;
}

void CDatFileBase::NoteDeleted(int index) { m_knownMisses = m_scanFromKnown ? index : 0; }

uint64_t CDatFileBase::GetArchiveLength() const { return File.IsOpen() ? File.GetLength() : 0; }

bool CDatFileBase::MatchMask(const std::string& name, const std::string& mask, bool caseSensitive)
{
    return ::MatchMask(name, mask, caseSensitive);
}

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

bool CDatFileBase::ExtractCurrent(CArchive& output)
{
    if (CurrentIndex == -1)
        return false;
    const CFileDescriptorBase e = GetFileDescriptor(CurrentIndex);
    CExtractSink sink(output, e.RealSize);
    return UnpackEntry(File, e, sink);
}

namespace {

// A run moved in one go stays short enough that a stop request is soon honoured and the
// "Moving:" lines stay close to the moves they announce.
constexpr uint64_t LongestRunBytes = uint64_t(4) << 20;
constexpr size_t LongestRunEntries = 256;

} // namespace

bool CDatFileBase::CompactEntries(const std::vector<int>& order, uint64_t start, ShrinkProgress progress,
                                  const std::function<void()>& beforeFirstMove, uint64_t& end)
{
    std::vector<CFileDescriptorBase> entries;
    entries.reserve(order.size());
    for (int i : order)
        entries.push_back(GetFileDescriptor(i));
    std::vector<unsigned char> buffer;
    bool moved = false;
    end = start;
    for (size_t k = 0; k < order.size();) {
        ThrowIfInterrupted(); // between runs: a half-moved entry would be lost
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
        if (progress)
            for (size_t j = k; j < last; ++j)
                progress(order[j]);
        if (!moved) {
            beforeFirstMove();
            moved = true;
        }
        if (!MoveWithinFile(File, source, end, static_cast<uint32_t>(length), buffer))
            return false;
        for (size_t j = k; j < last; ++j)
            SetEntryOffset(order[j], static_cast<uint32_t>(end + (entries[j].Offset - source)));
        end += length;
        k = last;
    }
    return true;
}

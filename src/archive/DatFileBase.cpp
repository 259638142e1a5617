#include "archive/DatFileBase.h"

#include "archive/EntryData.h"
#include "archive/Match.h"
#include "archive/UnpackAhead.h"
#include "platform/Archive.h"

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
    if (CUnpackAheadProvider* ahead = GetUnpackAheadProvider()) {
        UnpackedEntry unpacked;
        if (ahead->Take(CurrentIndex, unpacked)) {
            if (!unpacked.Bytes.empty())
                output.Write(unpacked.Bytes.data(), unpacked.Bytes.size());
            return unpacked.Ok;
        }
    }
    CExtractSink sink(output, e.RealSize);
    return UnpackEntry(File, e, sink);
}

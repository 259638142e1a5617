/*
 * Keeps the sorted catalog as one vector with at most one gap of removed entries, and converts it
 * to and from its stored bytes. Callers use indices that skip the gap, and Physical turns them
 * into vector positions. Removals widen the gap where they can, while an add closes it first.
 * Loading fills a separate vector and swaps it in at the end. The search state is told of each
 * removal and is cleared by a load or an add.
 */
#include "format2/FileList2.h"

#include "archive/ByteOrder.h"
#include "archive/Match.h"
#include "archive/SortedPlace.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

VDAT_IMPLEMENT_CLASS(CFileList2, CObject)

void CFileList2::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        Store(ar);
    else if (!Load(ar, UINT32_MAX))
        throw CUserException();
}

void CFileList2::Store(CArchive& ar) const
{
    unsigned char word[4];
    const int count = GetCount();
    writeLe32(word, static_cast<uint32_t>(count));
    ar.Write(word, 4);
    for (int i = 0; i < count; ++i)
        At(i).Store(ar);
    // The size covers the count word and the records but not this word itself: a single entry with
    // a 5-byte name gives 4 + 22 = 26, and 30 bytes are written in all.
    writeLe32(word, static_cast<uint32_t>(GetCatalogSize()));
    ar.Write(word, 4);
}

bool CFileList2::Load(CArchive& ar, uint32_t catalogSize)
{
    unsigned char word[4];
    if (catalogSize < 4 || ar.Read(word, 4) != 4)
        return false;
    uint32_t count = readLe32(word);
    uint32_t left = catalogSize - 4;
    // Checked before the reserve below, so a corrupt count cannot ask for a huge allocation: a
    // catalog size of 38 leaves 34 bytes, so at most 2 entries pass.
    if (count > left / RecordFixedSize) // every record takes at least 17 bytes
        return false;
    // Room for a few more, so that the adds of a command do not move the whole array at once.
    std::vector<CFileDescriptor2> entries;
    entries.reserve(count + count / 8 + 4);
    entries.resize(count);
    for (CFileDescriptor2& e : entries) {
        uint32_t used;
        if (!e.Load(ar, left, used))
            return false;
        // Cannot wrap, as the entry's Load refuses a record larger than what is left.
        left -= used;
    }
    if (ar.Read(word, 4) != 4) // the catalog size again; not compared
        return false;
    m_entries = std::move(entries);
    m_gapLength = 0;
    m_search.Forget();
    return true;
}

void CFileList2::CheckIndex(int index) const
{
    if (index < 0 || index >= GetCount())
        throw CInvalidArgException("catalog index " + std::to_string(index));
}

CFileDescriptor2 CFileList2::GetAt(int index) const
{
    CheckIndex(index);
    return At(index);
}

void CFileList2::SetOffset(int index, uint32_t offset)
{
    CheckIndex(index);
    m_entries[Physical(index)].Offset = offset;
}

void CFileList2::RemoveAt(int index)
{
    CheckIndex(index);
    const size_t at = static_cast<size_t>(index);
    // With entries A to E, removing index 1 opens a gap at 1. Removing index 1 again takes C and
    // makes the gap 2 long, and removing index 0 then takes A, leaving a gap of 3 from position 0.
    if (m_gapLength != 0 && at == m_gapStart) {
        ++m_gapLength; // the entry just behind the gap
    } else if (m_gapLength != 0 && at + 1 == m_gapStart) {
        --m_gapStart; // the entry just in front of it
        ++m_gapLength;
    } else {
        // Must come before the new gap is set: once the old one is erased, the index is also the
        // vector position.
        CloseGap();
        m_gapStart = at;
        m_gapLength = 1;
    }
    m_search.Removed(index);
}

void CFileList2::CloseGap()
{
    if (m_gapLength == 0)
        return;
    const auto first = m_entries.begin() + static_cast<std::ptrdiff_t>(m_gapStart);
    m_entries.erase(first, first + static_cast<std::ptrdiff_t>(m_gapLength));
    // The start may keep its old value, since a length of 0 makes Physical return every index
    // unchanged.
    m_gapLength = 0;
}

int CFileList2::AddEntry(const CFileDescriptorBase& entry)
{
    // The sorted search and the insert below work on raw vector positions, which equal catalog
    // indices only when there is no gap.
    CloseGap();
    m_search.Forget();
    SortedPlace place = FindSortedPlace(static_cast<int>(m_entries.size()),
                                        [&](int i) { return CompareFolded(entry.Name, m_entries[i].Name); });
    if (place.Found)
        m_entries[place.Index] = CFileDescriptor2(entry);
    else
        m_entries.insert(m_entries.begin() + place.Index, CFileDescriptor2(entry));
    return place.Index;
}

uint64_t CFileList2::GetCatalogSize() const
{
    uint64_t size = 4;
    for (int i = 0; i < GetCount(); ++i)
        size += At(i).RecordSize();
    return size;
}

int CFileList2::FindNext(int after, const std::string& mask) const
{
    const int count = GetCount();
    const int start = m_search.Begin(after, mask);
    int found = -1;
    if (start < count && MaskMatchesEverything(mask))
        found = start; // the first entry searched matches
    for (int i = start; i < count && found == -1; ++i)
        if (::MatchMask(At(i).Name, mask, false))
            found = i;
    m_search.End(found, count);
    return found;
}

#include "format2/FileList2.h"

#include "archive/ByteOrder.h"
#include "archive/Match.h"
#include "archive/SortedPlace.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

VDAT_IMPLEMENT_CLASS(CFileList2, CObject)

void CFileList2::Serialize(CArchive& ar)
{
    CloseGap();
    if (ar.IsStoring()) {
        unsigned char word[4];
        writeLe32(word, static_cast<uint32_t>(Entries.size()));
        ar.Write(word, 4);
        for (CFileDescriptor2& e : Entries)
            e.Serialize(ar);
        writeLe32(word, static_cast<uint32_t>(CatalogSize()));
        ar.Write(word, 4);
    } else if (!Load(ar, UINT32_MAX)) {
        throw CUserException();
    }
}

bool CFileList2::Load(CArchive& ar, uint32_t catalogSize)
{
    unsigned char word[4];
    if (catalogSize < 4 || ar.Read(word, 4) != 4)
        return false;
    uint32_t count = readLe32(word);
    uint32_t left = catalogSize - 4;
    if (count > left / RecordFixedSize) // every record takes at least 17 bytes
        return false;
    std::vector<CFileDescriptor2> entries(count);
    for (CFileDescriptor2& e : entries) {
        uint32_t used;
        if (!e.Load(ar, left, used))
            return false;
        left -= used;
    }
    if (ar.Read(word, 4) != 4) // the catalog size again; not compared
        return false;
    Entries = std::move(entries);
    m_gapLength = 0;
    return true;
}

CFileDescriptor2 CFileList2::GetAt(int index) const
{
    if (index < 0 || index >= Count())
        throw CInvalidArgException("catalog index " + std::to_string(index));
    return At(index);
}

void CFileList2::RemoveAt(int index)
{
    const size_t at = static_cast<size_t>(index);
    if (m_gapLength != 0 && at == m_gapStart) {
        ++m_gapLength; // the entry just behind the gap
    } else if (m_gapLength != 0 && at + 1 == m_gapStart) {
        --m_gapStart; // the entry just in front of it
        ++m_gapLength;
    } else {
        CloseGap();
        m_gapStart = at;
        m_gapLength = 1;
    }
}

void CFileList2::CloseGap()
{
    if (m_gapLength == 0)
        return;
    const auto first = Entries.begin() + static_cast<std::ptrdiff_t>(m_gapStart);
    Entries.erase(first, first + static_cast<std::ptrdiff_t>(m_gapLength));
    m_gapLength = 0;
}

int CFileList2::AddEntry(const CFileDescriptor2& entry)
{
    CloseGap();
    SortedPlace place = FindSortedPlace(static_cast<int>(Entries.size()),
                                        [&](int i) { return CompareFolded(entry.Name, Entries[i].Name); });
    if (place.Found)
        Entries[place.Index] = entry;
    else
        Entries.insert(Entries.begin() + place.Index, entry);
    return place.Index;
}

uint64_t CFileList2::CatalogSize() const
{
    uint64_t size = 4;
    for (int i = 0; i < Count(); ++i)
        size += At(i).RecordSize();
    return size;
}

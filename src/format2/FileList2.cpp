#include "format2/FileList2.h"

#include "archive/ByteOrder.h"
#include "archive/Match.h"
#include "archive/SortedPlace.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

VDAT_IMPLEMENT_CLASS(CFileList2, CObject)

void CFileList2::Serialize(CArchive& ar)
{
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
    return true;
}

CFileDescriptor2 CFileList2::GetAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= Entries.size())
        throw CInvalidArgException("catalog index " + std::to_string(index));
    return Entries[index];
}

int CFileList2::AddEntry(const CFileDescriptor2& entry)
{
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
    for (const CFileDescriptor2& e : Entries)
        size += e.RecordSize();
    return size;
}

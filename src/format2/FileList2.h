// The format-2 catalog in memory: the entries in ascending order of their case-folded names.
#pragma once

#include "format2/FileDescriptor2.h"
#include "platform/Object.h"

#include <cstdint>
#include <vector>

class CFileList2 : public CObject {
    VDAT_DECLARE_CLASS(CFileList2)
public:
    // Store mode writes the catalog from the entry count to the catalog size. Load mode reads
    // it without a size bound, raising CUserException when it is malformed.
    void Serialize(CArchive& ar) override;
    // Reads a catalog that occupies catalogSize bytes (entry count and records) and the catalog
    // size behind it; false, leaving the list unchanged, when the records cannot fit in it.
    bool Load(CArchive& ar, uint32_t catalogSize);

    CFileDescriptor2 GetAt(int index) const;
    // The number of entries, and the entry at an index, with removed entries skipped.
    int Count() const { return static_cast<int>(Entries.size() - m_gapLength); }
    CFileDescriptor2& At(int index) { return Entries[Physical(index)]; }
    const CFileDescriptor2& At(int index) const { return Entries[Physical(index)]; }
    // Removes the entry at the index; the ones behind it move down by one.
    void RemoveAt(int index);
    // Erases the removed entries from Entries; every other change does this first.
    void CloseGap();
    // Puts the entry at its sorted place, or overwrites the entry of equal folded name.
    // Returns the index at which it now stands.
    int AddEntry(const CFileDescriptor2& entry);
    // 4 + the sum of the record sizes: the catalog size the trailer holds.
    uint64_t CatalogSize() const;

    // The entries in catalog order. While entries are being removed, the run
    // [m_gapStart, m_gapStart + m_gapLength) of it holds removed ones (see CloseGap).
    std::vector<CFileDescriptor2> Entries;

private:
    // A delete loop removes neighbours one after the other: they gather in one gap, erased in
    // one step, instead of shifting the rest of the array once per entry.
    size_t Physical(int index) const
    {
        const size_t i = static_cast<size_t>(index);
        return i < m_gapStart ? i : i + m_gapLength;
    }
    size_t m_gapStart = 0;
    size_t m_gapLength = 0;
};

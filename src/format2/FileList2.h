// The format-2 catalog in memory: the entries in ascending order of their case-folded names.
// Every change goes through the methods below, which keep the removal gap and what the search
// remembers right.
#pragma once

#include "archive/SearchResume.h"
#include "format2/FileDescriptor2.h"
#include "platform/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class CFileList2 : public CObject {
    VDAT_DECLARE_CLASS(CFileList2)
public:
    // Store mode writes the catalog from the entry count to the catalog size. Load mode reads
    // it without a size bound, raising CUserException when it is malformed; Open uses the
    // bounded Load, but load mode stays as the stream half of this class's published interface.
    void Serialize(CArchive& ar) override;
    // Reads a catalog that occupies catalogSize bytes (entry count and records) and the catalog
    // size behind it; false, leaving the list unchanged, when the records cannot fit in it.
    bool Load(CArchive& ar, uint32_t catalogSize);
    // What store mode writes.
    void Store(CArchive& ar) const;

    CFileDescriptor2 GetAt(int index) const;
    // The number of entries, and the entry at an index, with removed entries skipped.
    int GetCount() const { return static_cast<int>(m_entries.size() - m_gapLength); }
    const CFileDescriptor2& At(int index) const { return m_entries[Physical(index)]; }
    // Gives the entry at the index a new offset (its bytes have moved there).
    void SetOffset(int index, uint32_t offset);
    // Removes the entry at the index; the ones behind it move down by one.
    void RemoveAt(int index);
    // Puts the entry at its sorted place, or overwrites the entry of equal folded name.
    // Returns the index at which it now stands.
    int AddEntry(const CFileDescriptorBase& entry);
    // 4 + the sum of the record sizes: the catalog size the trailer holds.
    uint64_t GetCatalogSize() const;
    // The first index behind after (-1: from the first entry) whose Name matches the mask (not
    // case-sensitive), or -1.
    int FindNext(int after, const std::string& mask) const;

private:
    // A delete loop removes neighbours one after the other: they gather in one gap,
    // m_entries[m_gapStart, m_gapStart + m_gapLength), erased in one step before any other
    // change instead of shifting the rest of the array once per entry.
    size_t Physical(int index) const
    {
        const size_t i = static_cast<size_t>(index);
        return i < m_gapStart ? i : i + m_gapLength;
    }
    void CheckIndex(int index) const;
    void CloseGap();

    std::vector<CFileDescriptor2> m_entries; // in catalog order, the gap included
    size_t m_gapStart = 0;
    size_t m_gapLength = 0;
    mutable CSearchResume m_search;
};

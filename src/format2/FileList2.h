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
    // Puts the entry at its sorted place, or overwrites the entry of equal folded name.
    // Returns the index at which it now stands.
    int AddEntry(const CFileDescriptor2& entry);
    // 4 + the sum of the record sizes: the catalog size the trailer holds.
    uint64_t CatalogSize() const;

    std::vector<CFileDescriptor2> Entries;
};

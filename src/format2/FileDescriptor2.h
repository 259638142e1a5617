// A format-2 catalog entry, stored as one entry record.
#pragma once

#include "archive/FileDescriptor.h"

#include <cstdint>

// Entry record: name length (4), name (n), packed flag (1), real size, packed size, offset (4 each).
constexpr uint32_t RecordFixedSize = 17;

class CFileDescriptor2 : public CFileDescriptorBase {
    VDAT_DECLARE_CLASS(CFileDescriptor2)
public:
    CFileDescriptor2() = default;
    explicit CFileDescriptor2(const CFileDescriptorBase& e) : CFileDescriptorBase(e) {}

    // Store mode writes the record. Load mode reads one, raising CUserException when the
    // stream ends early; the catalog reads through the bounded Load, but load mode stays as the
    // stream half of this class's published interface.
    void Serialize(CArchive& ar) override;
    // What store mode writes.
    void Store(CArchive& ar) const;
    // Reads one record of at most budget bytes; false when it would pass them or the stream
    // ends early. used receives the record's size.
    bool Load(CArchive& ar, uint32_t budget, uint32_t& used);

    uint32_t RecordSize() const { return RecordFixedSize + static_cast<uint32_t>(Name.size()); }
};

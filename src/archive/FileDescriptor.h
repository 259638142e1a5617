// One catalog entry as the commands see it.
#pragma once

#include "platform/Object.h"

#include <cstdint>
#include <string>

// Sizes and offsets are 32-bit in both formats' catalogs: every archive and entry stays below this.
constexpr uint64_t SizeLimit = uint64_t(1) << 32;

class CFileDescriptorBase : public CObject {
    VDAT_DECLARE_CLASS(CFileDescriptorBase)
public:
    CFileDescriptorBase() = default;
    CFileDescriptorBase(const CFileDescriptorBase&) = default;
    CFileDescriptorBase& operator=(const CFileDescriptorBase&) = default;
    // Moving keeps a catalog's array operations (insertion, removal) from copying every name.
    CFileDescriptorBase(CFileDescriptorBase&&) noexcept = default;
    CFileDescriptorBase& operator=(CFileDescriptorBase&&) noexcept = default;
    ~CFileDescriptorBase() override = default;

    std::string Name;        // full archive path, levels joined by "\", no leading "\"
    uint8_t Packed = 0;      // non-zero when the bytes in the archive are compressed
    uint32_t RealSize = 0;   // size of the contents after unpacking
    uint32_t PackedSize = 0; // bytes the entry occupies in the archive
    uint32_t Offset = 0;     // position of the entry's first byte in the archive file
};

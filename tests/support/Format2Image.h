// Format-2 archive files made byte by byte, independent of the program's own catalog writer.
#pragma once

#include "support/Endian.h"

#include <cstdint>
#include <vector>

namespace test {

// The data area, then the entry count, the records in the order given, the catalog size and
// the file size. A record has Name, Packed (written as its byte value), RealSize, PackedSize
// and Offset.
template <typename Record>
std::vector<unsigned char> Format2Image(const std::vector<unsigned char>& data, const std::vector<Record>& records)
{
    std::vector<unsigned char> out = data;
    uint32_t catalogSize = 4;
    PutLe32(out, static_cast<uint32_t>(records.size()));
    for (const Record& r : records) {
        PutLe32(out, static_cast<uint32_t>(r.Name.size()));
        out.insert(out.end(), r.Name.begin(), r.Name.end());
        out.push_back(static_cast<unsigned char>(r.Packed));
        PutLe32(out, r.RealSize);
        PutLe32(out, r.PackedSize);
        PutLe32(out, r.Offset);
        catalogSize += 17 + static_cast<uint32_t>(r.Name.size());
    }
    PutLe32(out, catalogSize);
    PutLe32(out, static_cast<uint32_t>(out.size() + 4));
    return out;
}

} // namespace test

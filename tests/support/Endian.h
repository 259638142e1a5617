// Numbers in byte images: little-endian as the format-2 files hold them, big-endian as the
// format-1 files do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace test {

// Appends v, least significant byte first.
inline void PutLe32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The number at offset at; raises std::out_of_range when its four bytes are not all there.
inline uint32_t GetLe32(const std::vector<unsigned char>& in, size_t at)
{
    if (at > in.size() || in.size() - at < 4)
        throw std::out_of_range("a little-endian number runs past the end of the bytes");
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// Appends v, most significant byte first.
inline void PutBe32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The big-endian number at offset at; raises std::out_of_range when its four bytes are not all
// there.
inline uint32_t GetBe32(const std::vector<unsigned char>& in, size_t at)
{
    if (at > in.size() || in.size() - at < 4)
        throw std::out_of_range("a big-endian number runs past the end of the bytes");
    return uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 | uint32_t(in[at + 3]);
}

} // namespace test

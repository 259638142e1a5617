// Fixed-width numbers in byte buffers, one helper per width and byte order.
#pragma once

#include <cstdint>

// Shifts bytes into and out of integers, so neither the host's byte order nor alignment matters;
// the caller guarantees the full width at p.
inline uint32_t readLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void writeLe32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t readBe32(const unsigned char* p)
{
    // Each byte is widened before shifting: as a plain int, 0x80 or more would overflow at << 24.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void writeBe32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// No cast is needed before this shift, since int holds 0xFF00; bytes 0x12, 0x34 give 0x1234.
inline uint16_t readBe16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

inline void writeBe16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The LZSS codec of format-1 entries and the packed stream of blocks around it.
//
// Packed stream: blocks of a 2-byte big-endian header and a payload. Header bit 15 set: the
// payload is the chunk's bytes unchanged; clear: the payload is an LZSS stream. Bits 0-14: the
// payload's length. Each block carries at most 16384 bytes of contents and codes on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CArchive;
class CExtractSink;
class CFile;
class CPackedOutput;

// Largest number of contents bytes per block.
constexpr uint32_t LzssChunkSize = 16384;

// Appends the LZSS stream of count input bytes (at most LzssChunkSize) to out.
void LzssEncode(const unsigned char* input, size_t count, std::vector<unsigned char>& out);
// Appends what one LZSS stream decodes to to out. Every byte sequence decodes; decoding ends
// where the input runs out.
void LzssDecode(const unsigned char* input, size_t count, std::vector<unsigned char>& out);

// Turns count bytes of the source into a packed stream appended to output at its current
// position. False when the source delivers fewer bytes.
bool WritePackedStream(CArchive& source, uint32_t count, CPackedOutput& output);
// Reads the packed stream of packedSize bytes at the file's position and writes its contents to
// the sink. False when a block header or payload comes short, a block would pass packedSize,
// or the sink refuses (more bytes than the entry's real size).
bool ReadPackedStream(CFile& file, uint32_t packedSize, CExtractSink& output);

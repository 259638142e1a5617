// The LZSS codec of format-1 entries and the packed stream of blocks around it.
//
// Packed stream: blocks of a 2-byte big-endian header and a payload. Header bit 15 set: the
// payload is the chunk's bytes unchanged; clear: the payload is an LZSS stream. Bits 0-14: the
// payload's length. Each block carries at most 16384 bytes of contents and codes on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CArchive;
class CExtractSink;
class CFile;
class CPackedOutput;

// Largest number of contents bytes per block.
constexpr uint32_t LzssChunkSize = 16384;

// The encoder's window positions that a call compares before it has written them: the
// lookahead past a short chunk (4078-4095) and the mirror of positions 0-16 (4096-4112). They
// hold what the previous call left there, so a chunk's stream can depend on the chunks coded
// before it; decoding never does. One command starts with zeros and carries them from call to
// call, in the order the archive receives the blocks.
constexpr size_t LzssCarrySize = 35;
using LzssCarry = std::array<unsigned char, LzssCarrySize>;
// A chunk at least this long writes every carried position before any comparison reads it:
// its stream does not depend on the carry it starts with, nor does the carry it leaves.
constexpr size_t LzssCarryFreeLength = LzssCarrySize;

// Appends the LZSS stream of count input bytes (at most LzssChunkSize) to out, starting from
// carry and leaving in it what the call leaves for the next.
void LzssEncode(const unsigned char* input, size_t count, std::vector<unsigned char>& out, LzssCarry& carry);
// True when the LZSS stream of the chunk is certain to be longer than the chunk, whatever the
// carry, found without coding it (false proves nothing; a chunk of more than LzssChunkSize bytes
// is never proved).
bool LzssCertainlyGrows(const unsigned char* input, size_t count);
// Leaves in carry what LzssEncode of the chunk would leave there.
void LzssAdvanceCarry(const unsigned char* input, size_t count, LzssCarry& carry);
// The same from the carry a command starts with.
void LzssEncode(const unsigned char* input, size_t count, std::vector<unsigned char>& out);
// Appends what one LZSS stream decodes to to out. Every byte sequence decodes; decoding ends
// where the input runs out.
void LzssDecode(const unsigned char* input, size_t count, std::vector<unsigned char>& out);

// Codes one chunk (at most LzssChunkSize bytes) as a block, from carry and leaving in it what
// the chunk leaves: block receives the header and the LZSS stream, or, when the chunk is stored
// (the result is then true), the header alone.
bool PackChunk(const unsigned char* chunk, uint32_t n, LzssCarry& carry, std::vector<unsigned char>& block);
// The bytes a packed stream of count contents bytes takes at most: every block stored.
inline uint64_t PackedStreamBound(uint64_t count) { return count + 2 * ((count + LzssChunkSize - 1) / LzssChunkSize); }
// Turns count bytes of the source into a packed stream appended to output at its current
// position, carrying the encoder's leftovers from block to block in carry. False when the
// source delivers fewer bytes.
bool WritePackedStream(CArchive& source, uint32_t count, CPackedOutput& output, LzssCarry& carry);
// Reads the packed stream of packedSize bytes at the file's position and writes its contents to
// the sink. False when a block header or payload comes short, a block would pass packedSize,
// or the sink refuses (more bytes than the entry's real size).
bool ReadPackedStream(CFile& file, uint32_t packedSize, CExtractSink& output);

// The journal's records: how each is laid out in the file, written and read back.
//
// A record is its type (4 bytes, four letters), its payload's length (8), the payload, and a
// CRC-32 of all of these (4). Numbers are little-endian. A record that is cut short or fails
// its CRC is not read; everything after it is not read either.
#pragma once

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace journal {

enum class RecordType : uint32_t {
    Head = 0x44414548,   // "HEAD": the archive before the first change, and which file it is
    Undo = 0x4F444E55,   // "UNDO": a region's bytes before they were changed
    Intent = 0x544E5449, // "ITNT": what the regions copied hold once the kept writes are made
    Plan = 0x4E414C50,   // "PLAN": the moves of a step that is finished, not undone
    Slot = 0x544F4C53,   // "SLOT": one batch of a plan, or its finish
};

// Where the fields of a record lie.
constexpr size_t TypeAt = 0;
constexpr size_t LengthAt = 4;
constexpr size_t PayloadAt = 12;
constexpr size_t CrcSize = 4;
constexpr uint64_t RecordOverhead = PayloadAt + CrcSize;

// The file's changes are checked a sector at a time: a power loss keeps or drops each sector
// of a write whole.
constexpr uint64_t Sector = 512;

uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc = 0);
bool AllZero(const unsigned char* data, size_t n);

// Builds a payload.
class Writer {
public:
    void U8(unsigned char v) { m_bytes.push_back(v); }
    void U32(uint32_t v);
    void U64(uint64_t v);
    void Bytes(const unsigned char* p, size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    std::vector<unsigned char>& Data() { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// Reads a payload; every read is checked with Has first.
class Reader {
public:
    Reader(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    bool Has(uint64_t n) const { return n <= m_n - m_at; }
    unsigned char U8() { return m_p[m_at++]; }
    uint32_t U32();
    uint64_t U64();
    const unsigned char* Take(size_t n)
    {
        const unsigned char* p = m_p + m_at;
        m_at += n;
        return p;
    }
    size_t Left() const { return m_n - m_at; }

private:
    const unsigned char* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// The whole record around a payload.
std::vector<unsigned char> MakeRecord(RecordType type, const std::vector<unsigned char>& payload);
// An undo record built around the bytes read straight into it: the caller sizes the vector
// with UndoRecordSize and fills the bytes at UndoBytesAt; this fills in the rest.
constexpr size_t UndoBytesAt = PayloadAt + 8;
inline size_t UndoRecordSize(size_t bytes) { return UndoBytesAt + bytes + CrcSize; }
void SealUndoRecord(uint64_t offset, std::vector<unsigned char>& record);

// Reads the record at offset of a file of fileLength bytes: false when there is no whole,
// intact record there. The payload is never larger than the file.
bool ReadRecord(CFile& file, uint64_t offset, uint64_t fileLength, uint32_t& type, std::vector<unsigned char>& payload);

size_t ReadAt(CFile& file, uint64_t offset, void* buffer, size_t n);
void WriteAt(CFile& file, uint64_t offset, const void* data, size_t n);

// CRC of the file's bytes [offset, offset + length), read in pieces of at most 1 MiB into buffer;
// false when they are not all there.
bool CrcOfFile(CFile& file, uint64_t offset, uint64_t length, uint32_t& crc, std::vector<unsigned char>& buffer);
// Reads into buffer the part of [offset, offset + n) that lies before fileLength (none when
// offset is past it); false when the file gives less than that.
bool ReadPresent(CFile& file, uint64_t offset, uint64_t n, uint64_t fileLength, std::vector<unsigned char>& buffer);

} // namespace journal

/*
 * Frames journal payloads as checksummed records and reads them back, using small helpers for
 * positioned file access and running CRCs. A record is built whole in memory: the payload goes in
 * first, then SealRecord fills in the type and length and takes the CRC over both and the payload.
 * ReadRecord reverses this and returns false for a record that is short or damaged. The file
 * helpers move the position of the CFile they are given, so callers sharing one must seek again.
 */
#include "archive/JournalRecord.h"

#include "archive/ByteOrder.h"

#include <cstring>
#include <zlib.h>

namespace journal {

uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc)
{
    // zlib takes at most 4 GiB minus one a call.
    while (n > 0) {
        // Each call continues from the previous crc, so the split does not change the result: 2.5
        // GiB goes in as 1, 1 and 0.5 GiB.
        const uInt piece = static_cast<uInt>(n < 0x40000000u ? n : 0x40000000u);
        crc = static_cast<uint32_t>(::crc32(crc, data, piece));
        data += piece;
        n -= piece;
    }
    return crc;
}

bool AllZero(const unsigned char* data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

void Writer::U32(uint32_t v)
{
    unsigned char b[4];
    writeLe32(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 4);
}

void Writer::U64(uint64_t v)
{
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

uint32_t Reader::U32()
{
    const uint32_t v = readLe32(m_p + m_at);
    m_at += 4;
    return v;
}

uint64_t Reader::U64()
{
    // The low half needs its own statement, as the operands of | may be evaluated in either order.
    const uint64_t lo = U32();
    return lo | uint64_t(U32()) << 32;
}

namespace {

void SealRecord(RecordType type, std::vector<unsigned char>& record)
{
    // The record must already have its final size, at least RecordOverhead, or this wraps. An undo
    // record of 100 bytes is 124 long, giving a payload of 108: the offset's 8 and the bytes.
    const uint64_t payload = record.size() - RecordOverhead;
    writeLe32(record.data() + TypeAt, static_cast<uint32_t>(type));
    writeLe32(record.data() + LengthAt, static_cast<uint32_t>(payload));
    writeLe32(record.data() + LengthAt + 4, static_cast<uint32_t>(payload >> 32));
    writeLe32(record.data() + PayloadAt + payload, Crc32(record.data(), PayloadAt + payload));
}

} // namespace

std::vector<unsigned char> MakeRecord(RecordType type, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> record(RecordOverhead + payload.size());
    if (!payload.empty())
        std::memcpy(record.data() + PayloadAt, payload.data(), payload.size());
    SealRecord(type, record);
    return record;
}

void SealUndoRecord(uint64_t offset, std::vector<unsigned char>& record)
{
    writeLe32(record.data() + PayloadAt, static_cast<uint32_t>(offset));
    writeLe32(record.data() + PayloadAt + 4, static_cast<uint32_t>(offset >> 32));
    SealRecord(RecordType::Undo, record);
}

size_t ReadAt(CFile& file, uint64_t offset, void* buffer, size_t n)
{
    file.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
    return file.Read(buffer, n);
}

void WriteAt(CFile& file, uint64_t offset, const void* data, size_t n)
{
    file.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
    file.Write(data, n);
}

bool CrcOfFile(CFile& file, uint64_t offset, uint64_t length, uint32_t& crc, std::vector<unsigned char>& buffer)
{
    constexpr size_t Piece = size_t(1) << 20;
    crc = 0;
    buffer.resize(static_cast<size_t>(length < Piece ? length : Piece));
    for (uint64_t at = 0; at < length;) {
        const size_t n = static_cast<size_t>(length - at < Piece ? length - at : Piece);
        if (ReadAt(file, offset + at, buffer.data(), n) != n)
            return false;
        crc = Crc32(buffer.data(), n, crc);
        at += n;
    }
    return true;
}

bool ReadPresent(CFile& file, uint64_t offset, uint64_t n, uint64_t fileLength, std::vector<unsigned char>& buffer)
{
    buffer.clear();
    if (offset >= fileLength)
        return true;
    // At offset 900 of a 1000-byte file, asking for 512 leaves 100 in buffer; its size tells the
    // caller how much was present.
    buffer.resize(static_cast<size_t>(n < fileLength - offset ? n : fileLength - offset));
    return ReadAt(file, offset, buffer.data(), buffer.size()) == buffer.size();
}

bool ReadRecord(CFile& file, uint64_t offset, uint64_t fileLength, uint32_t& type, std::vector<unsigned char>& payload)
{
    unsigned char head[PayloadAt];
    if (offset > fileLength || fileLength - offset < RecordOverhead ||
        ReadAt(file, offset, head, PayloadAt) != PayloadAt)
        return false;
    type = readLe32(head + TypeAt);
    const uint64_t length = readLe32(head + LengthAt) | uint64_t(readLe32(head + LengthAt + 4)) << 32;
    // Checked before the resize, so a damaged length cannot ask for more memory than the file has
    // bytes.
    if (length > fileLength - offset - RecordOverhead)
        return false;
    payload.resize(length);
    unsigned char crc[CrcSize];
    // These reads carry on from where ReadAt left the position, so no seek may come between. On
    // failure payload may hold unverified bytes.
    if (file.Read(payload.data(), length) != length || file.Read(crc, CrcSize) != CrcSize)
        return false;
    return Crc32(payload.data(), length, Crc32(head, PayloadAt)) == readLe32(crc);
}

} // namespace journal

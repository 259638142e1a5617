/*
 * Moves bytes between callers and a file through one buffer, or straight to and from memory. When
 * loading, m_pos and m_end bound the bytes not yet delivered; when storing, m_pos alone counts the
 * bytes waiting to be written. Those reach the file when the buffer would overflow, or at Flush or
 * Close, so a writer has to end with one of these calls.
 */
#include "platform/Archive.h"

#include "platform/Exceptions.h"
#include "platform/File.h"

#include <cstring>

CArchive::CArchive(CFile* file, Mode mode, size_t bufferSize) : m_file(file), m_mode(mode), m_bufferSize(bufferSize) {}

CArchive::CArchive(std::vector<unsigned char>& memory)
    : m_file(nullptr), m_memory(&memory), m_mode(store), m_bufferSize(0)
{
}

CArchive::CArchive(const unsigned char* data, size_t size)
    : m_file(nullptr), m_source(data), m_inMemory(true), m_mode(load), m_bufferSize(0), m_end(size)
{
}

CArchive::~CArchive() = default;

unsigned char* CArchive::Buffer()
{
    if (!m_buffer)
        m_buffer.reset(new unsigned char[m_bufferSize]);
    return m_buffer.get();
}

bool CArchive::Fill()
{
    if (m_inMemory)
        return false; // everything is in memory from the start
    // Both callers come here only when the buffer is used up, so no undelivered byte is
    // overwritten.
    m_pos = 0;
    m_end = m_file->Read(Buffer(), m_bufferSize);
    return m_end > 0;
}

size_t CArchive::Read(void* buffer, size_t n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (m_inMemory) {
        const size_t take = n < m_end - m_pos ? n : m_end - m_pos;
        // Keeps memcpy away from a null source when the memory is empty.
        if (take > 0)
            std::memcpy(out, m_source + m_pos, take);
        m_pos += take;
        return take;
    }
    size_t done = 0;
    while (done < n) {
        // With a 4096-byte buffer holding 100 bytes, a read of 10000 copies those 100 first and
        // then takes the other 9900 directly from the file.
        if (m_pos == m_end) {
            // Large reads bypass the buffer; the logical position stays the same.
            if (n - done >= m_bufferSize) {
                size_t got = m_file->Read(out + done, n - done);
                done += got;
                break;
            }
            if (!Fill())
                break;
        }
        size_t take = m_end - m_pos;
        if (take > n - done)
            take = n - done;
        std::memcpy(out + done, m_buffer.get() + m_pos, take);
        m_pos += take;
        done += take;
    }
    return done;
}

void CArchive::Write(const void* buffer, size_t n)
{
    const unsigned char* in = static_cast<const unsigned char*>(buffer);
    if (m_memory) {
        m_memory->insert(m_memory->end(), in, in + n);
        return;
    }
    // The waiting bytes go out first so that the file keeps the order of the writes. With 4000 of
    // 4096 bytes filled, a write of 200 flushes and is then buffered, while one of 5000 flushes
    // and goes directly to the file.
    if (m_pos + n > m_bufferSize) {
        Flush();
        if (n >= m_bufferSize) {
            m_file->Write(in, n);
            return;
        }
    }
    if (n > 0)
        std::memcpy(Buffer() + m_pos, in, n);
    m_pos += n;
}

void CArchive::Flush()
{
    if (m_mode == store) {
        if (m_pos > 0) {
            size_t n = m_pos;
            m_pos = 0; // a failed write is not retried by a later flush
            m_file->Write(m_buffer.get(), n);
        }
    } else if (!m_inMemory) {
        // After 10 bytes of a 4096-byte fill have been delivered, the file moves back by 4086.
        if (m_end > m_pos)
            m_file->Seek(-static_cast<int64_t>(m_end - m_pos), SeekFrom::Current);
        m_pos = m_end = 0;
    }
}

void CArchive::Close()
{
    if (m_closed)
        return;
    // Set before the flush, so that a second Close after a failed write does nothing.
    m_closed = true;
    if (m_mode == store)
        Flush();
    m_pos = m_end = 0;
}

bool CArchive::Rewind()
{
    if (!m_inMemory || m_closed)
        return false;
    // The end still holds the memory's size, so resetting the position is enough; Close and Abort
    // clear the end, hence the check above.
    m_pos = 0;
    return true;
}

void CArchive::Abort()
{
    m_closed = true;
    m_pos = m_end = 0;
}

namespace {

[[noreturn]] void LineTooLong(const CFile* file, size_t maxLength)
{
    throw CFileException("read", file ? file->GetFilePath() : std::string(),
                         "a line is longer than " + std::to_string(maxLength) + " bytes");
}

} // namespace

bool CArchive::ReadString(std::string& line, size_t maxLength)
{
    line.clear();
    bool any = false;
    // The carriage return before the line feed comes on top of the line's own bytes.
    const size_t keep = maxLength + 1;
    for (;;) {
        if (m_pos == m_end && !Fill())
            break;
        any = true;
        const unsigned char* start = (m_inMemory ? m_source : m_buffer.get()) + m_pos;
        const unsigned char* nl = static_cast<const unsigned char*>(std::memchr(start, '\n', m_end - m_pos));
        const size_t take = nl ? static_cast<size_t>(nl - start) : m_end - m_pos;
        // The line never grows past keep, so the subtraction cannot wrap. With a maxLength of 10,
        // 11 bytes are let through here; the length check after the loop then accepts them only if
        // the last was a carriage return.
        if (take > keep - line.size())
            LineTooLong(m_file, maxLength);
        line.append(reinterpret_cast<const char*>(start), take);
        m_pos += take;
        if (nl) {
            ++m_pos;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > maxLength)
        LineTooLong(m_file, maxLength);
    // Tells an empty line, which consumed a line feed, from the end of the input.
    return any;
}

/*
 * Sends each write to a target file, to scratch space, or to memory that spills into a temporary
 * file, and reads back from wherever the bytes were kept. Reading needs a Rewind after the last
 * Write, because the temporary file is written and read at one position.
 */
#include "archive/PackedOutput.h"

#include "platform/File.h"

#include <algorithm>
#include <cstring>

void CPackedOutput::Write(const void* data, size_t n)
{
    if (m_target) {
        m_target->Write(data, n);
        m_length += n;
        return;
    }
    if (m_scratch) {
        // m_length counts dropped bytes too, so this test keeps the subtraction from wrapping.
        // With m_most 100 and m_length 90, writing 30 bytes keeps 10 and leaves m_length at 120.
        if (m_length < m_most)
            m_scratch->ScratchWrite(m_scratchAt + m_length, data,
                                    static_cast<size_t>(std::min<uint64_t>(n, m_most - m_length)));
        m_length += n;
        return;
    }
    if (!m_temp && m_memory.size() + n > MemoryLimit) {
        // Too large for memory: everything so far moves to a temporary file.
        auto temp = std::make_unique<CTempFile>();
        if (!temp->Create())
            throw CPackSpillFailure();
        if (!m_memory.empty())
            temp->File().Write(m_memory.data(), m_memory.size());
        // Taken over only after the copy succeeded: if that throws, m_memory and m_length still
        // describe the output.
        m_temp = std::move(temp);
        std::vector<unsigned char>().swap(m_memory);
    }
    if (m_temp) {
        m_temp->File().Write(data, n);
    } else {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        m_memory.insert(m_memory.end(), bytes, bytes + n);
    }
    m_length += n;
}

void CPackedOutput::Rewind()
{
    m_readAt = 0;
    m_scratchRead = 0;
    if (m_temp)
        m_temp->File().Seek(0, SeekFrom::Begin);
}

size_t CPackedOutput::Read(void* data, size_t n)
{
    if (m_scratch) {
        const uint64_t kept = std::min(m_length, m_most);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kept - m_scratchRead));
        const size_t got = take > 0 ? m_scratch->ScratchRead(m_scratchAt + m_scratchRead, data, take) : 0;
        m_scratchRead += got;
        return got;
    }
    if (m_temp)
        return m_temp->File().Read(data, n);
    const size_t take = std::min(n, m_memory.size() - m_readAt);
    if (take > 0)
        std::memcpy(data, m_memory.data() + m_readAt, take);
    m_readAt += take;
    return take;
}

void CPackedOutput::Clear()
{
    // The release needs m_length before it is zeroed below. With m_scratch null, later writes go
    // to memory.
    if (m_scratch)
        m_scratch->ScratchRelease(m_scratchAt, std::min(m_length, m_most));
    m_scratch = nullptr;
    m_scratchRead = 0;
    std::vector<unsigned char>().swap(m_memory);
    m_temp.reset();
    m_length = 0;
    m_readAt = 0;
    std::vector<unsigned char>().swap(m_source);
    m_hasSource = false;
    EndState = PackState();
}

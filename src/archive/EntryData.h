// Moving entry bytes: the copy loops that both formats share (the add pipeline is
// CDatFileBase::AddFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CArchive;
class CFile;

// Data is copied, packed and moved in pieces of this size, so memory use does not depend on
// the size of an entry.
constexpr size_t CopyPieceSize = 65536;

// The output of one extraction: passes bytes on to the stream, but never more than the
// entry's real size. A corrupt entry, or a small one that unpacks without end, is stopped at
// that size instead of being written on.
class CExtractSink {
public:
    CExtractSink(CArchive& output, uint32_t realSize) : m_output(&output), m_size(realSize), m_left(realSize) {}
    // Collects the bytes in memory instead (unpacking ahead on a worker thread).
    CExtractSink(std::vector<unsigned char>& memory, uint32_t realSize)
        : m_memory(&memory), m_size(realSize), m_left(realSize)
    {
    }
    // False when the bytes would pass the real size; what fits is written. Reports the progress.
    bool Write(const void* data, size_t n);
    // True when exactly the real size has been written.
    bool Complete() const { return m_left == 0; }

private:
    CArchive* m_output = nullptr;
    std::vector<unsigned char>* m_memory = nullptr;
    uint64_t m_size;
    uint64_t m_left;
};

// Copies n bytes from the file's current position to the sink; false on a short read or
// when the sink refuses. Checks for a stop request between pieces.
bool CopyFileToSink(CFile& source, uint32_t n, CExtractSink& sink);

// Moves n bytes from src to dst inside one file, also where the two overlap; false on a short
// read.
bool MoveWithinFile(CFile& file, uint64_t src, uint64_t dst, uint64_t n, std::vector<unsigned char>& buffer);

// Cuts the file back to length after a raised error, which is the one to report: an error of
// the cut itself is dropped.
void CutBackAfterError(CFile& file, uint64_t length) noexcept;

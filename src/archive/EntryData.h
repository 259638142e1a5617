// Moving entry bytes: the copy loops and the add pipeline that both formats share.
#pragma once

#include "archive/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CArchive;
class CFile;
class CPackedOutput;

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

// Packs length bytes of the input into the output; false when the input comes short or packing
// fails.
using PackFunction = std::function<bool(CArchive& input, uint32_t length, CPackedOutput& out)>;
// Whether the archive can hold an entry whose data ends at dataEnd (formats' 4 GiB limits).
using FitsFunction = std::function<bool(uint64_t dataEnd)>;
// Whether to use the packed form a worker made ahead (taking over the state it left); when
// not, the entry is packed here with pack.
using AcceptAheadFunction = std::function<bool(CPackedOutput& packed)>;

// The shared steps of AddFile: appends the entry's bytes at the end of the file, packed when
// that saves room (level 0 never packs), and fills Packed, PackedSize and Offset of entry.
// commit runs last (the catalog insertion). When ready is given, it holds the packed form at
// this level of the input's file from its first byte, made ahead: unless acceptAhead refuses
// it, it is used instead of packing, and the input is read (from the file's first byte) only
// when packing saves nothing and ready does not hold the entry's own bytes (KeepSource).
// Returns false, with the file at its old length, when a packed form too large for memory
// finds no temporary file, the input comes short, packing fails or the archive would pass its
// size limit; raised errors also leave the file at its old length. Without acceptAhead every
// packed form made ahead is used.
bool AppendEntryData(CFile& file, CArchive& input, uint32_t length, int level, const PackFunction& pack,
                     const FitsFunction& fits, CFileDescriptorBase& entry, const std::function<void()>& commit,
                     CPackedOutput* ready = nullptr, const AcceptAheadFunction& acceptAhead = nullptr);

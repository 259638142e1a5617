#include "archive/EntryData.h"

#include "archive/Progress.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The buffer a copy to a sink starts with; it doubles while the file delivers more, up to a
// piece (CopyPieceSize).
constexpr size_t FirstCopyPiece = 4096;

} // namespace

bool CExtractSink::Write(const void* data, size_t n)
{
    size_t take = n <= m_left ? n : static_cast<size_t>(m_left);
    if (take > 0) {
        if (m_output) {
            m_output->Write(data, take);
        } else {
            const unsigned char* bytes = static_cast<const unsigned char*>(data);
            m_memory->insert(m_memory->end(), bytes, bytes + take);
        }
    }
    m_left -= take;
    ReportProgress(m_size - m_left, m_size);
    return take == n;
}

bool CopyFileToSink(CFile& source, uint32_t n, CExtractSink& sink)
{
    // A piece is passed on only when it was read whole. The buffer grows with what the file
    // delivers, from FirstCopyPiece up to a piece, so that an entry that claims more than the
    // file holds costs no more memory than the file gives; it is never cleared, as only bytes
    // read into it are passed on.
    std::unique_ptr<unsigned char[]> buffer;
    size_t capacity = 0;
    uint32_t left = n;
    while (left > 0) {
        ThrowIfInterrupted();
        const size_t piece = std::min<size_t>(left, CopyPieceSize);
        for (size_t got = 0; got < piece;) {
            if (got == capacity) {
                const size_t grown = std::min(piece, std::max(FirstCopyPiece, capacity * 2));
                std::unique_ptr<unsigned char[]> larger(new unsigned char[grown]);
                if (got > 0)
                    std::memcpy(larger.get(), buffer.get(), got);
                buffer = std::move(larger);
                capacity = grown;
            }
            const size_t want = std::min(piece, capacity) - got;
            const size_t read = source.Read(buffer.get() + got, want);
            if (read < want)
                return false;
            got += read;
        }
        if (!sink.Write(buffer.get(), piece))
            return false;
        left -= static_cast<uint32_t>(piece);
    }
    return true;
}

bool MoveWithinFile(CFile& file, uint64_t src, uint64_t dst, uint64_t n, std::vector<unsigned char>& buffer)
{
    if (buffer.size() < CopyPieceSize)
        buffer.resize(CopyPieceSize);
    // Front to back when moving down, back to front when moving up: an overlapping move reads
    // every byte before it overwrites it.
    const bool up = dst > src;
    for (uint64_t done = 0; done < n;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - done, CopyPieceSize));
        const uint64_t at = up ? n - done - piece : done;
        file.Seek(static_cast<int64_t>(src + at), SeekFrom::Begin);
        if (file.Read(buffer.data(), piece) < piece)
            return false;
        file.Seek(static_cast<int64_t>(dst + at), SeekFrom::Begin);
        file.Write(buffer.data(), piece);
        done += piece;
    }
    return true;
}

void CutBackAfterError(CFile& file, uint64_t length) noexcept
{
    try {
        file.SetLength(length);
    } catch (...) {
        // The first error is the one to report.
    }
}

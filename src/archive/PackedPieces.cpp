#include "archive/PackedPieces.h"

#include "archive/Progress.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <algorithm>

namespace {

// While an entry is not yet sure to come out packed, its pieces wait for the verdict as long as
// they hold at most this much together (pieces of incompressible data hold only their block
// headers); beyond it they are written anyway, and overwritten when the entry is stored.
constexpr size_t WaitingLimit = size_t(8) << 20;

// Copies n bytes of the source from offset to the file's position; false when the source comes
// short.
bool CopyFromSource(CFile& file, CFile& source, uint64_t offset, uint32_t n, std::vector<unsigned char>& buffer)
{
    source.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
    for (uint32_t left = n; left > 0;) {
        ThrowIfInterrupted();
        const size_t piece = std::min<size_t>(left, buffer.size());
        if (source.Read(buffer.data(), piece) < piece)
            return false;
        file.Write(buffer.data(), piece);
        left -= static_cast<uint32_t>(piece);
    }
    return true;
}

// Writes the piece at the file's position; false when the source comes short.
bool WritePiece(CFile& file, CFile& source, const CPackedPiece& piece, std::vector<unsigned char>& buffer)
{
    size_t at = 0;
    for (const CPackedPiece::Span& span : piece.Spans) {
        if (span.Held > 0)
            file.Write(piece.Bytes.data() + at, span.Held);
        at += span.Held;
        if (span.SourceCount > 0 && !CopyFromSource(file, source, span.SourceOffset, span.SourceCount, buffer))
            return false;
    }
    return true;
}

} // namespace

void CPackedPiece::Hold(const unsigned char* data, size_t n)
{
    Bytes.insert(Bytes.end(), data, data + n);
    if (Spans.empty() || Spans.back().SourceCount != 0)
        Spans.push_back({0, 0, 0});
    Spans.back().Held += n;
    Length += n;
}

void CPackedPiece::FromSource(uint64_t offset, uint32_t n)
{
    if (Spans.empty() || Spans.back().SourceCount != 0)
        Spans.push_back({0, offset, n});
    else
        Spans.back().SourceOffset = offset, Spans.back().SourceCount = n;
    Length += n;
}

void CPackedPiece::Clear()
{
    std::vector<unsigned char>().swap(Bytes);
    std::vector<Span>().swap(Spans);
    Length = 0;
    EndState = PackState();
}

bool PackPieceFromFile(const CPiecewisePacking& packer, CFile& source, uint64_t offset, uint64_t end,
                       std::vector<unsigned char>& buffer, CPackedPiece& out)
{
    buffer.resize(static_cast<size_t>(end - offset));
    source.Seek(static_cast<int64_t>(offset), SeekFrom::Begin);
    if (source.Read(buffer.data(), buffer.size()) < buffer.size())
        return false;
    packer.PackPiece(buffer.data(), buffer.size(), offset, out);
    return true;
}

bool AppendEntryPieces(CFile& file, CFile& source, uint32_t length, const std::vector<uint64_t>& pieceEnds,
                       const TakePieceFunction& take, const std::function<void(size_t k)>& release,
                       const PackedBoundFunction& bound, CFileDescriptorBase& entry)
{
    const uint64_t end = file.SeekToEnd(); // restore point and the new entry's offset
    entry.Offset = static_cast<uint32_t>(end);
    entry.RealSize = length;
    entry.Packed = 0;
    entry.PackedSize = length;

    std::vector<unsigned char> buffer(CopyPieceSize);
    std::vector<std::pair<size_t, CPackedPiece*>> waiting;
    size_t waitingHeld = 0;
    uint64_t packed = 0;  // the packed length of the pieces taken so far
    uint64_t written = 0; // bytes written behind end
    bool sure = false;    // the entry comes out packed whatever the pieces still to come hold
    auto writeOut = [&](size_t k, CPackedPiece& piece) {
        if (!WritePiece(file, source, piece, buffer))
            return false;
        written += piece.Length;
        release(k);
        return true;
    };
    auto writeWaiting = [&] {
        for (const auto& w : waiting)
            if (!writeOut(w.first, *w.second))
                return false;
        waiting.clear();
        waitingHeld = 0;
        return true;
    };
    try {
        for (size_t k = 0; k < pieceEnds.size(); ++k) {
            ThrowIfInterrupted();
            ReportProgress(k > 0 ? pieceEnds[k - 1] : 0, length);
            CPackedPiece* piece = take(k);
            if (!piece) {
                file.SetLength(end);
                return false;
            }
            packed += piece->Length;
            const uint64_t rest = length - pieceEnds[k];
            sure = sure || packed + (rest > 0 ? bound(rest) : 0) < length;
            if (!sure && waitingHeld + piece->Bytes.size() <= WaitingLimit) {
                waiting.emplace_back(k, piece);
                waitingHeld += piece->Bytes.size();
                continue;
            }
            if (!writeWaiting() || !writeOut(k, *piece)) {
                file.SetLength(end);
                return false;
            }
        }
        if (packed < length) {
            if (!writeWaiting()) {
                file.SetLength(end);
                return false;
            }
            entry.Packed = 1;
            entry.PackedSize = static_cast<uint32_t>(packed);
        } else {
            // Packing saves nothing: the entry's own bytes go over what was written.
            for (const auto& w : waiting)
                release(w.first);
            waiting.clear();
            file.Seek(static_cast<int64_t>(end), SeekFrom::Begin);
            if (!CopyFromSource(file, source, 0, length, buffer)) {
                file.SetLength(end);
                return false;
            }
            if (written > length)
                file.SetLength(end + length);
        }
    } catch (...) {
        CutBackAfterError(file, end);
        throw;
    }
    return true;
}

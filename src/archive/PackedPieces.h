// Packing one large entry in pieces. A format whose packed form is a run of blocks that code on
// their own lets workers pack the pieces of one entry at the same time; the writer puts them
// together in order, and the bytes are those of packing the entry in one go.
#pragma once

#include "archive/EntryData.h"
#include "archive/FileDescriptor.h"
#include "archive/PackedOutput.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFile;

// One piece's packed form: the bytes it made, with runs of the entry's own bytes between them
// where a block holds its contents unchanged (those are read again from the source when the
// piece is written, so that a piece of incompressible data holds next to nothing).
struct CPackedPiece {
    struct Span {
        size_t Held;           // the next Held bytes of Bytes
        uint64_t SourceOffset; // then SourceCount bytes of the source from this offset
        uint32_t SourceCount;
    };
    std::vector<unsigned char> Bytes;
    std::vector<Span> Spans;
    uint64_t Length = 0; // the packed length: Bytes and the source runs together
    // What the piece left for the next entry (used from the last piece of an entry).
    PackState EndState;

    // Appends bytes made by the packer.
    void Hold(const unsigned char* data, size_t n);
    // Appends n bytes of the source from offset.
    void FromSource(uint64_t offset, uint32_t n);
    void Clear();
};

// The writer's source of the pieces of the entry it adds: what a worker packed, or null when
// the format packs that piece itself. Pieces are taken in order, each given back once written.
class CPieceSource {
public:
    virtual ~CPieceSource() = default;
    virtual CPackedPiece* TakePiece(size_t k) = 0;
    virtual void ReleasePiece(size_t k) = 0;
};

// What a format offers that packs an entry in pieces (besides CDatFileBase).
class CPiecewisePacking {
public:
    virtual ~CPiecewisePacking() = default;
    // Where the pieces of an entry of this length end at this level, in order; empty when the
    // entry is packed in one go.
    virtual std::vector<uint64_t> PieceEnds(uint64_t length, int level) const = 0;
    // Packs the piece of bytes that starts at offset in the entry. Uses no state of the archive,
    // so workers may call it at the same time.
    virtual void PackPiece(const unsigned char* bytes, size_t n, uint64_t offset, CPackedPiece& out) const = 0;
    // AddFile of the entry from the file source (of length bytes, as PieceEnds planned them),
    // packed in pieces taken from pieces.
    virtual bool AddFileInPieces(CFile& source, uint32_t length, const std::string& name, int level,
                                 CPieceSource& pieces) = 0;
};

// Reads the piece of source from offset to end and packs it with PackPiece; false on a short read.
bool PackPieceFromFile(const CPiecewisePacking& packer, CFile& source, uint64_t offset, uint64_t end,
                       std::vector<unsigned char>& buffer, CPackedPiece& out);

// Appends the bytes of an entry packed in pieces at the end of the file, packed when that saves
// room, and fills Packed, PackedSize and Offset of entry; the caller has checked that the longest
// packed form fits, and puts the entry into the catalog afterwards (CDatFileBase::CommitEntry).
// take(k) gives piece k (pieceEnds[k] is where it ends), release(k) is called once it is no
// longer needed. bound(n) is the longest packed form of n bytes starting at a piece's start.
// Pieces are written to the archive as they come once the entry is sure to be packed; while it
// is not, they wait (as long as they hold little) or are written anyway, and when the entry ends
// up stored its own bytes replace them. Returns false, with the file at its old length, when the
// source comes short; raised errors also leave the file at its old length.
// take(k) returns null when the source came short.
using TakePieceFunction = std::function<CPackedPiece*(size_t k)>;
using PackedBoundFunction = std::function<uint64_t(uint64_t n)>;
bool AppendEntryPieces(CFile& file, CFile& source, uint32_t length, const std::vector<uint64_t>& pieceEnds,
                       const TakePieceFunction& take, const std::function<void(size_t k)>& release,
                       const PackedBoundFunction& bound, CFileDescriptorBase& entry);

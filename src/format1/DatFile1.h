// Format-1 archives: the catalog at offset 0, the entries' bytes behind it, numbers
// big-endian; compressed entries are packed streams of LZSS blocks.
//
// New data is appended at the end of the file; Flush moves the whole data area up when the
// catalog no longer fits in front of it, then writes the catalog at offset 0.
#pragma once

#include "archive/DatFileBase.h"
#include "archive/PackedPieces.h"
#include "format1/FileList1.h"

class CDatFile1 : public CDatFileBase, public CPiecewisePacking {
    VDAT_DECLARE_CLASS(CDatFile1)
public:
    CDatFile1() = default;
    ~CDatFile1() override;

    bool Open(const std::string& path, OpenMode mode) override;
    // When the catalog cannot be made room for, the file is cut back to the length it had when
    // the catalog in it was written, and the error is raised.
    void Flush() override;
    int GetFileCount() override;
    CFileDescriptorBase GetFileDescriptor(int index) override;
    int FindFile() override;
    using CDatFileBase::AddFile;
    // Refuses (FALSE, nothing written) a name whose directory or file part passes 255 bytes.
    bool AddFile(CArchive& input, uint32_t length, const std::string& name, int level, CPackedOutput* packed) override;
    bool DeleteFile() override;
    bool Shrink(ShrinkProgress progress) override;
    void SetEntryOffset(int index, uint32_t offset) override;
    bool UnpackPacked(CFile& file, uint32_t packedSize, CExtractSink& sink) const override;
    bool PackEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out, PackState& state) const override;
    // True for an entry shorter than LzssCarryFreeLength (and not empty) packed at a level above 0.
    bool PackDependsOnState(uint64_t length, int level) const override;

    // An entry of more than one piece at a level above 0 is packed in pieces of whole blocks
    // (the last one takes what is left), so that the blocks of one large file are coded on
    // several threads. Every piece starts with a block of at least LzssCarryFreeLength bytes, so
    // its bytes and what it leaves for the next entry do not depend on what came before.
    std::vector<uint64_t> PieceEnds(uint64_t length, int level) const override;
    void PackPiece(const unsigned char* bytes, size_t n, uint64_t offset, CPackedPiece& out) const override;
    bool AddFileInPieces(CFile& source, uint32_t length, const std::string& name, int level,
                         CPieceSource& pieces) override;

    // Moves the data area up so that the catalog fits in front of the lowest entry, telling
    // RoomProgress; the move ends by writing the catalog. True when it did that.
    bool FreeCatalogSpace();

    CFileList1 Catalog;

private:
    std::vector<unsigned char> CatalogImage();
    // The catalog's size bound after adding name (false: a part of it is too long to be stored).
    bool CatalogAfter(const std::string& name, uint64_t& after) const;

    uint64_t m_committedLength = 0; // file length when the catalog in it was last whole
    bool m_committedValid = false;  // false once data has moved since then
    // At least the catalog's size, kept as entries are added (each counted with a directory of
    // its own until the next flush), so that checking an add's room costs no walk of the catalog.
    uint64_t m_catalogBound = 16;
    // The encoder's leftovers after the last entry this object packed or took packed.
    PackState m_packState;
};

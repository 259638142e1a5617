// Format-1 archives: the catalog at offset 0, the entries' bytes behind it, numbers
// big-endian; compressed entries are packed streams of LZSS blocks.
//
// New data is appended at the end of the file; Flush moves the whole data area up when the
// catalog no longer fits in front of it, then writes the catalog at offset 0.
//
// A failed flush is undone by the journal when one watches the file (the driver attaches one to
// every command that changes an archive). Without one (the unit tests, the fuzz targets) this
// class stays safe by itself: the file is cut back to the length it had when the catalog in it
// was written (CDatFileBase::RestoreWholeState), unless data had moved since.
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
    // When the catalog cannot be made room for, the error is raised, the file brought back as the
    // header says.
    void Flush() override;
    int GetFileCount() override;
    CFileDescriptorBase GetFileDescriptor(int index) override;
    int FindFile() override;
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

protected:
    // An added entry is counted with a directory of its own until the next flush. Refuses a name
    // whose directory or file part passes 255 bytes.
    bool CatalogGrowth(const std::string& name, uint64_t& growth) const override;
    // After the flush the file ends at most a whole catalog further up than its data does.
    uint64_t FlushedLength(uint64_t dataEnd, uint64_t catalogBound) const override;
    void InsertEntry(const CFileDescriptorBase& entry) override;

private:
    std::vector<unsigned char> CatalogImage();
};

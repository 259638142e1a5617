// Format-2 archives: the entries' bytes from offset 0, then the catalog, then an 8-byte
// trailer (catalog size, file size), numbers little-endian.
//
// Between operations the file either holds its catalog (as Open found it or Flush wrote it)
// or is cut at the end of the data area, with the catalog in memory and Modified set.
//
// A failed flush is undone by the journal when one watches the file (the driver attaches one to
// every command that changes an archive). Without one (the unit tests, the fuzz targets) this
// class stays safe by itself: the file is cut back and the last catalog that was in it written
// again (CDatFileBase::RestoreWholeState), so a failure costs at most the changes since then.
#pragma once

#include "archive/DatFileBase.h"
#include "format2/FileList2.h"

class CDatFile2 : public CDatFileBase {
    VDAT_DECLARE_CLASS(CDatFile2)
public:
    CDatFile2() = default;
    ~CDatFile2() override;

    bool Open(const std::string& path, OpenMode mode) override;
    // Writes the catalog and trailer at the end of the data area. When that fails, the error is
    // raised, the file brought back as the header says (without a journal, the catalog in memory
    // becomes the one written back).
    void Flush() override;
    int GetFileCount() override;
    CFileDescriptorBase GetFileDescriptor(int index) override;
    int FindFile() override;
    bool DeleteFile() override;
    bool Shrink(ShrinkProgress progress) override;
    void SetEntryOffset(int index, uint32_t offset) override;
    bool UnpackPacked(CFile& file, uint32_t packedSize, CExtractSink& sink) const override;
    bool PackEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out, PackState& state) const override;

    CFileList2 Catalog;

protected:
    // A replaced entry is counted twice until the next flush.
    bool CatalogGrowth(const std::string& name, uint64_t& growth) const override;
    // The catalog and the trailer behind the data.
    uint64_t FlushedLength(uint64_t dataEnd, uint64_t catalogBound) const override;
    void InsertEntry(const CFileDescriptorBase& entry) override;
    // Takes the catalog and trailer off the file before new data is appended. A delete leaves
    // them in place until Flush writes the new catalog over them.
    void CutCatalog() override;

private:
    // End of the data area: where new data and the next catalog go.
    uint64_t DataEnd();
    // Where the data of the last whole state ends: its catalog and trailer follow.
    uint64_t CommittedDataEnd() const { return WholeLength() - WholeTail().size(); }
    // The catalog and trailer bytes now in the file at dataEnd are the last whole state.
    void RememberCommitted(uint64_t dataEnd, std::vector<unsigned char> image);
    // After RestoreWholeState: the catalog in memory becomes the one the file holds again.
    void TakeCommittedCatalog() noexcept;
    // The bytes of a catalog and the trailer written at the offset.
    static std::vector<unsigned char> CatalogImage(uint64_t at, const CFileList2& catalog);
    // Writes catalog and trailer bytes at the offset and ends the file behind them.
    void WriteCatalog(uint64_t at, const std::vector<unsigned char>& image);

    bool m_catalogOnDisk = false; // the last whole state's catalog and trailer are still in the file
};

// Format-2 archives: the entries' bytes from offset 0, then the catalog, then an 8-byte
// trailer (catalog size, file size), numbers little-endian.
//
// Between operations the file either holds its catalog (as Open found it or Flush wrote it)
// or is cut at the end of the data area, with the catalog in memory and Modified set.
#pragma once

#include "archive/DatFileBase.h"
#include "format2/FileList2.h"

class CDatFile2 : public CDatFileBase {
    VDAT_DECLARE_CLASS(CDatFile2)
public:
    CDatFile2() = default;
    ~CDatFile2() override;

    bool Open(const std::string& path, OpenMode mode) override;
    // Writes the catalog and trailer at the end of the data area. When that fails, the file is
    // cut back and the last catalog that was in the file is written again, so a failure costs
    // at most the changes since then; the error is raised either way.
    void Flush() override;
    int GetFileCount() override;
    CFileDescriptorBase GetFileDescriptor(int index) override;
    int FindFile() override;
    using CDatFileBase::AddFile;
    bool AddFile(CArchive& input, uint32_t length, const std::string& name, int level, CPackedOutput* packed) override;
    bool DeleteFile() override;
    bool Shrink(ShrinkProgress progress) override;
    void SetEntryOffset(int index, uint32_t offset) override;
    bool UnpackPacked(CFile& file, uint32_t packedSize, CExtractSink& sink) const override;
    bool PackEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out, PackState& state) const override;

    // Takes the catalog and trailer off the file before new data is appended or data moves.
    // A delete leaves them in place until Flush writes the new catalog over them.
    void CutCatalog();

    CFileList2 Catalog;

private:
    // End of the data area: where new data and the next catalog go.
    uint64_t DataEnd();
    // The catalog and trailer bytes now in the file at dataEnd are the last whole state.
    void RememberCommitted(uint64_t dataEnd, std::vector<unsigned char> image);
    // The bytes of a catalog and the trailer written at the offset.
    static std::vector<unsigned char> CatalogImage(uint64_t at, const CFileList2& catalog);
    // Writes catalog and trailer bytes at the offset and ends the file behind them.
    void WriteCatalog(uint64_t at, const std::vector<unsigned char>& image);

    // The last state that was whole on disk: its catalog and trailer bytes and where its data
    // ended.
    std::vector<unsigned char> m_committed;
    uint64_t m_committedDataEnd = 0;
    bool m_committedEmptyFile = true; // the file was zero bytes long
    bool m_committedValid = false;    // false once data has moved since that state
    bool m_catalogOnDisk = false;     // the committed catalog and trailer are still in the file
    // At least the catalog's size, kept as entries come and go (a replaced entry is counted
    // twice until the next flush) so that checking an add's room costs no walk of the catalog.
    uint64_t m_catalogBound = 4;
};

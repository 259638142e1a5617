// The format-1 catalog: a list of directories, each with the entries that lie directly in it.
// Stored at offset 0 of the archive, numbers big-endian, names as a length byte and text.
// Every change goes through the methods below, which keep the removal gap, the index and what
// the search remembers right.
#pragma once

#include "archive/FileDescriptor.h"
#include "archive/SearchResume.h"
#include "platform/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class CArchive;

// Names are stored with one length byte.
constexpr size_t LongestStoredName = 255;
// A length byte and four big-endian numbers: every entry and every block header of the catalog
// takes this many bytes besides its name.
constexpr uint64_t NumberedRecordSize = 17;

class CFileList1 : public CObject {
    VDAT_DECLARE_CLASS(CFileList1)
public:
    // One entry as the catalog holds it. Its archive path is normally its directory's name, "\"
    // and Text (Text alone in the root), so that no entry repeats its directory's name. An added
    // entry whose path is spelled otherwise (another letter case, a drive designator, a leading
    // "\") keeps the whole path in Text and stores the part from StoredFrom on.
    struct CEntry {
        std::string Text;
        uint32_t Offset = 0;
        uint32_t RealSize = 0;
        uint32_t PackedSize = 0;
        uint8_t Packed = 0;
        uint8_t WholeName = 0;
        uint16_t StoredFrom = 0;
    };
    class CFileTreeItem {
    public:
        std::string DirName; // archive path without trailing "\"; empty for the root
        std::vector<CEntry> Files;
        bool Removed = false; // emptied by RemoveAt: no longer part of the catalog
    };

    // Store mode writes the whole catalog. Load mode empties the catalog and reads one,
    // raising CUserException when the stream ends early or a count cannot fit in the bytes
    // left in the file.
    void Serialize(CArchive& ar) override;
    // Bytes that storing writes now.
    uint64_t GetCatalogSize() const;
    int GetCount() const { return static_cast<int>(m_count); }
    void Clear();

    CFileDescriptorBase GetAt(int index) const;
    // Gives the entry a new offset (its bytes have moved there).
    void SetOffset(int index, uint32_t offset);
    // The lowest offset of all entries (0 when there are none), and every offset moved up by
    // shift: the data area moves up as a whole to make room for a larger catalog.
    uint32_t LowestOffset() const;
    void ShiftOffsets(uint32_t shift);
    // Removes the entry, and its directory when that is left empty.
    void RemoveAt(int index);
    // Puts the entry at its sorted place, creating its directory when needed, or overwrites
    // the entry with the same path (compared without regard to letter case).
    void AddEntry(const CFileDescriptorBase& entry);
    // The first index behind after (-1: from the first entry) whose archive path matches the
    // mask (not case-sensitive), or -1.
    int FindNext(int after, const std::string& mask) const;

    // The directories in catalog order, and what each holds.
    int GetDirectoryCount() const;
    const std::string& GetDirectoryName(int directory) const;
    std::vector<CFileDescriptorBase> GetDirectoryEntries(int directory) const;

    // How an added entry's path is split: its directory ("\" is the only separator; a drive
    // designator in front of a directory part is left out) and the name stored inside it (the
    // text after the last "\"). A name without "\" lies in the root and is stored whole, ":"
    // included.
    static void SplitAddedName(const std::string& name, std::string& directory, std::string& stored);

private:
    // The two modes of Serialize.
    void Store(CArchive& ar);
    void Load(CArchive& ar);
    const CFileTreeItem* LiveDirectory(int directory) const;
    CEntry& EntryAt(int index);
    size_t LiveCount(size_t dir) const { return m_dirs[dir].Files.size() - (dir == m_gapDir ? m_gapLength : 0); }
    size_t Physical(size_t dir, size_t pos) const
    {
        return dir == m_gapDir && pos >= m_gapStart ? pos + m_gapLength : pos;
    }
    // The directory and the position inside it (counting present entries) of a flat index.
    void Locate(size_t index, size_t& dir, size_t& pos) const;
    void BuildIndex() const;
    void CloseGap();
    // Closes the gap and drops the directories that RemoveAt emptied.
    void Tidy();

    std::vector<CFileTreeItem> m_dirs;
    size_t m_count = 0;
    // A delete loop removes neighbours one after the other: they gather in one gap of one
    // directory, Files[m_gapStart, m_gapStart + m_gapLength) of m_dirs[m_gapDir], erased in one
    // step instead of shifting the rest of the array per entry.
    size_t m_gapDir = 0;
    size_t m_gapStart = 0;
    size_t m_gapLength = 0;
    // Flat index to directory: a binary indexed tree over the directories' entry counts, built
    // when first needed after the directories changed.
    mutable std::vector<uint32_t> m_index;
    mutable bool m_indexValid = false;
    mutable CSearchResume m_search;
};

// Big-endian numbers and length-prefixed names through a stream. The readers return the
// count obtained (ReadName: whether the whole name was obtained). Only the catalog uses them;
// they stay exported as the documented helpers of the format-1 catalog layout.
size_t ReadBigEndian32(CArchive& ar, uint32_t& value);
void WriteBigEndian32(CArchive& ar, uint32_t value);
bool ReadName(CArchive& ar, std::string& name);
void WriteName(CArchive& ar, const std::string& name);

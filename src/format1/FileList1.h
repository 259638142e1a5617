// The format-1 catalog: a list of directories, each with the entries that lie directly in it.
// Stored at offset 0 of the archive, numbers big-endian, names as a length byte and text.
#pragma once

#include "archive/FileDescriptor.h"
#include "platform/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class CArchive;

// Names are stored with one length byte.
constexpr size_t LongestStoredName = 255;

class CFileList1 : public CObject {
    VDAT_DECLARE_CLASS(CFileList1)
public:
    class CFileTreeItem {
    public:
        std::string DirName; // archive path without trailing "\"; empty for the root
        std::vector<CFileDescriptorBase> Files;
    };

    // Store mode writes the whole catalog. Load mode empties the catalog and reads one,
    // raising CUserException when the stream ends early.
    void Serialize(CArchive& ar) override;
    // Bytes that storing writes now.
    uint64_t GetCatalogSize() const;
    int GetCount() const;

    CFileDescriptorBase GetAt(int index) const;
    CFileDescriptorBase& ElementAt(int index);
    // Removes the entry, and its directory when that is left empty.
    void RemoveAt(int index);
    // Puts the entry at its sorted place, creating its directory when needed, or overwrites
    // the entry with the same path (compared without regard to letter case).
    void AddEntry(const CFileDescriptorBase& entry);

    // The directory an entry name belongs to ("\" is the only separator) and the name as
    // stored inside that directory.
    static std::string DirectoryOf(const std::string& name);
    static std::string StoredNameOf(const std::string& name);

    std::vector<CFileTreeItem> Directories;

private:
    const CFileDescriptorBase* Find(int index, size_t& dir, size_t& pos) const;
};

// Big-endian numbers and length-prefixed names through a stream. The readers return the
// count obtained (ReadName: whether the whole name was obtained).
size_t ReadBigEndian32(CArchive& ar, uint32_t& value);
void WriteBigEndian32(CArchive& ar, uint32_t value);
bool ReadName(CArchive& ar, std::string& name);
void WriteName(CArchive& ar, const std::string& name);

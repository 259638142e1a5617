#include "format1/FileList1.h"

#include "archive/ByteOrder.h"
#include "archive/Match.h"
#include "archive/SortedPlace.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

VDAT_IMPLEMENT_CLASS(CFileList1, CObject)

namespace {

constexpr uint32_t BlockWord3 = 16;         // written in every directory block header
constexpr uint32_t AttributePacked = 0x40;  // a compressed entry
constexpr uint32_t AttributeStored = 0x20;  // a stored entry
constexpr uint64_t HeaderSize = 16;         // the catalog header: four numbers
constexpr uint64_t NumberedRecordSize = 17; // a length byte and four numbers (entries, block headers)
const char* const RootName = ".";

// The part of an entry's name inside its directory: what the catalog stores for it.
std::string StoredPart(const CFileList1::CFileTreeItem& d, const CFileDescriptorBase& e)
{
    if (d.DirName.empty())
        return e.Name;
    if (e.Name.size() <= d.DirName.size())
        return CFileList1::StoredNameOf(e.Name);
    return e.Name.substr(d.DirName.size() + 1);
}

void Require(bool ok)
{
    if (!ok)
        throw CUserException();
}

} // namespace

size_t ReadBigEndian32(CArchive& ar, uint32_t& value)
{
    unsigned char raw[4];
    size_t got = ar.Read(raw, 4);
    if (got == 4)
        value = readBe32(raw);
    return got;
}

void WriteBigEndian32(CArchive& ar, uint32_t value)
{
    unsigned char raw[4];
    writeBe32(raw, value);
    ar.Write(raw, 4);
}

bool ReadName(CArchive& ar, std::string& name)
{
    unsigned char length;
    if (ar.Read(&length, 1) != 1)
        return false;
    std::string text(length, '\0');
    size_t got = ar.Read(&text[0], length);
    text.resize(got);
    name = std::move(text);
    return got == length;
}

void WriteName(CArchive& ar, const std::string& name)
{
    unsigned char length = static_cast<unsigned char>(name.size());
    ar.Write(&length, 1);
    ar.Write(name.data(), length);
}

std::string CFileList1::DirectoryOf(const std::string& name)
{
    size_t last = name.rfind('\\');
    return last == std::string::npos ? std::string() : name.substr(0, last);
}

std::string CFileList1::StoredNameOf(const std::string& name)
{
    size_t last = name.rfind('\\');
    return last == std::string::npos ? name : name.substr(last + 1);
}

void CFileList1::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        const uint32_t dirs = static_cast<uint32_t>(Directories.size());
        WriteBigEndian32(ar, dirs);
        WriteBigEndian32(ar, dirs);
        WriteBigEndian32(ar, 0);
        WriteBigEndian32(ar, 0);
        for (const CFileTreeItem& d : Directories)
            WriteName(ar, d.DirName.empty() ? RootName : d.DirName);
        for (const CFileTreeItem& d : Directories) {
            const uint32_t count = static_cast<uint32_t>(d.Files.size());
            WriteBigEndian32(ar, count);
            WriteBigEndian32(ar, count);
            WriteBigEndian32(ar, BlockWord3);
            WriteBigEndian32(ar, 0);
            // An entry is stored under the part of its name inside its directory, so that a
            // name read from a file is written back unchanged.
            for (const CFileDescriptorBase& e : d.Files) {
                WriteName(ar, StoredPart(d, e));
                WriteBigEndian32(ar, e.Packed ? AttributePacked : AttributeStored);
                WriteBigEndian32(ar, e.Offset);
                WriteBigEndian32(ar, e.RealSize);
                WriteBigEndian32(ar, e.Packed ? e.PackedSize : 0);
            }
        }
        return;
    }

    Directories.clear();
    uint32_t dirs, ignored;
    Require(ReadBigEndian32(ar, dirs) == 4);
    for (int i = 0; i < 3; ++i)
        Require(ReadBigEndian32(ar, ignored) == 4);
    // Every item read takes bytes of the file, so a hostile count ends at the end of the file.
    for (uint32_t i = 0; i < dirs; ++i) {
        CFileTreeItem d;
        Require(ReadName(ar, d.DirName));
        if (d.DirName == RootName)
            d.DirName.clear();
        Directories.push_back(std::move(d));
    }
    for (CFileTreeItem& d : Directories) {
        uint32_t count;
        Require(ReadBigEndian32(ar, count) == 4);
        for (int i = 0; i < 3; ++i)
            Require(ReadBigEndian32(ar, ignored) == 4);
        for (uint32_t i = 0; i < count; ++i) {
            CFileDescriptorBase e;
            uint32_t attributes;
            Require(ReadName(ar, e.Name));
            Require(ReadBigEndian32(ar, attributes) == 4);
            Require(ReadBigEndian32(ar, e.Offset) == 4);
            Require(ReadBigEndian32(ar, e.RealSize) == 4);
            Require(ReadBigEndian32(ar, e.PackedSize) == 4);
            e.Packed = attributes == AttributePacked ? 1 : 0;
            if (!e.Packed)
                e.PackedSize = e.RealSize;
            if (!d.DirName.empty())
                e.Name = d.DirName + "\\" + e.Name;
            d.Files.push_back(std::move(e));
        }
    }
}

uint64_t CFileList1::GetCatalogSize() const
{
    uint64_t size = HeaderSize;
    for (const CFileTreeItem& d : Directories) {
        size += NumberedRecordSize + (d.DirName.empty() ? 1 : d.DirName.size());
        for (const CFileDescriptorBase& e : d.Files)
            size += NumberedRecordSize + StoredPart(d, e).size();
    }
    return size;
}

int CFileList1::GetCount() const
{
    size_t count = 0;
    for (const CFileTreeItem& d : Directories)
        count += d.Files.size();
    return static_cast<int>(count);
}

const CFileDescriptorBase* CFileList1::Find(int index, size_t& dir, size_t& pos) const
{
    if (index < 0)
        throw CInvalidArgException("catalog index " + std::to_string(index));
    size_t left = static_cast<size_t>(index);
    for (dir = 0; dir < Directories.size(); ++dir) {
        const std::vector<CFileDescriptorBase>& files = Directories[dir].Files;
        if (left < files.size()) {
            pos = left;
            return &files[left];
        }
        left -= files.size();
    }
    return nullptr;
}

CFileDescriptorBase CFileList1::GetAt(int index) const
{
    size_t dir, pos;
    const CFileDescriptorBase* e = Find(index, dir, pos);
    if (!e)
        throw CInvalidArgException("catalog index " + std::to_string(index));
    return *e;
}

CFileDescriptorBase& CFileList1::ElementAt(int index)
{
    size_t dir, pos;
    const CFileDescriptorBase* e = Find(index, dir, pos);
    if (!e)
        throw CInvalidArgException("catalog index " + std::to_string(index));
    return const_cast<CFileDescriptorBase&>(*e);
}

void CFileList1::RemoveAt(int index)
{
    size_t dir, pos;
    if (!Find(index, dir, pos))
        return;
    std::vector<CFileDescriptorBase>& files = Directories[dir].Files;
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(pos));
    if (files.empty())
        Directories.erase(Directories.begin() + static_cast<std::ptrdiff_t>(dir));
}

void CFileList1::AddEntry(const CFileDescriptorBase& entry)
{
    const std::string dirName = DirectoryOf(entry.Name);
    SortedPlace d = FindSortedPlace(static_cast<int>(Directories.size()),
                                    [&](int i) { return CompareFolded(dirName, Directories[i].DirName); });
    if (!d.Found) {
        CFileTreeItem item;
        item.DirName = dirName;
        Directories.insert(Directories.begin() + d.Index, std::move(item));
    }
    std::vector<CFileDescriptorBase>& files = Directories[d.Index].Files;
    SortedPlace f = FindSortedPlace(static_cast<int>(files.size()),
                                    [&](int i) { return CompareFolded(entry.Name, files[i].Name); });
    if (f.Found)
        files[f.Index] = entry;
    else
        files.insert(files.begin() + f.Index, entry);
}

/*
 * Reads, writes and edits the catalog, which is held as a list of directories with their entries
 * but addressed from outside by one flat index. Locate turns a flat index into a directory and a
 * position among its present entries, and Physical then steps over the entries RemoveAt has taken
 * out but not yet erased. RemoveAt defers its erasing, while AddEntry and Store call Tidy first
 * and so work on arrays without leftovers. Changes to the number of entries must keep m_count, the
 * index and the remembered search in step. Load checks the counts it reads against the bytes left
 * in the file and raises an exception on a catalog that ends early.
 */
#include "format1/FileList1.h"

#include "archive/ByteOrder.h"
#include "archive/Match.h"
#include "archive/SortedPlace.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

#include <algorithm>

VDAT_IMPLEMENT_CLASS(CFileList1, CObject)

namespace {

constexpr uint32_t BlockWord3 = 16;        // written in every directory block header
constexpr uint32_t AttributePacked = 0x40; // a compressed entry
constexpr uint32_t AttributeStored = 0x20; // a stored entry
constexpr uint64_t HeaderSize = 16;        // the catalog header: four numbers
const char* const RootName = ".";

// The archive path of an entry of the directory.
void PathOf(const CFileList1::CFileTreeItem& d, const CFileList1::CEntry& e, std::string& path)
{
    // The text is built in the caller's string, so loops over many entries can reuse its storage.
    // Directory "docs" with Text "a.txt" gives "docs\a.txt"; in the root the Text is already the
    // path.
    if (e.WholeName || d.DirName.empty()) {
        path = e.Text;
    } else {
        path.assign(d.DirName);
        path += '\\';
        path += e.Text;
    }
}

CFileDescriptorBase Descriptor(const CFileList1::CFileTreeItem& d, const CFileList1::CEntry& e)
{
    CFileDescriptorBase out;
    PathOf(d, e, out.Name);
    out.Packed = e.Packed;
    out.RealSize = e.RealSize;
    out.PackedSize = e.PackedSize;
    out.Offset = e.Offset;
    return out;
}

// The length of the name the catalog stores for the entry.
size_t StoredLength(const CFileList1::CEntry& e) { return e.WholeName ? e.Text.size() - e.StoredFrom : e.Text.size(); }

void Require(bool ok)
{
    if (!ok)
        throw CUserException();
}

} // namespace

size_t ReadBigEndian32(CArchive& ar, uint32_t& value)
{
    // On a short read value is left untouched, so a caller has to compare the result with 4 before
    // using it.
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
    // The string is sized for the full name first and cut back to what arrived. A length of 0 is
    // valid and gives an empty name.
    name.resize(length);
    const size_t got = ar.Read(&name[0], length);
    name.resize(got);
    return got == length;
}

void WriteName(CArchive& ar, const std::string& name)
{
    // The length has to fit in one byte, so the name may be at most LongestStoredName bytes long.
    unsigned char length = static_cast<unsigned char>(name.size());
    ar.Write(&length, 1);
    ar.Write(name.data(), length);
}

void CFileList1::SplitAddedName(const std::string& name, std::string& directory, std::string& stored)
{
    const size_t last = name.rfind('\\');
    if (last == std::string::npos) {
        directory.clear();
        stored = name;
        return;
    }
    // Skips a drive designator: "C:docs\a.txt" gives directory "docs" and stored name "a.txt", and
    // "C:\docs\a.txt" gives "\docs", with its leading separator. The test on last covers a name
    // such as "\:x", whose only separator is at 0; starting at 2 would make last - start wrap
    // around.
    const size_t start = name.size() >= 2 && name[1] == ':' && last >= 2 ? 2 : 0;
    directory = name.substr(start, last - start);
    stored = name.substr(last + 1);
}

void CFileList1::Clear()
{
    m_dirs.clear();
    m_count = 0;
    // A zero length is enough to cancel the gap: LiveCount then subtracts nothing and Physical
    // adds nothing, whatever m_gapDir and m_gapStart still hold.
    m_gapLength = 0;
    m_indexValid = false;
    m_search.Forget();
}

void CFileList1::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar);
}

namespace {

// The catalog header and every directory block header: a count twice, a third word and zero.
void WriteHeader(CArchive& ar, uint32_t count, uint32_t third)
{
    WriteBigEndian32(ar, count);
    WriteBigEndian32(ar, count);
    WriteBigEndian32(ar, third);
    WriteBigEndian32(ar, 0);
}

void WriteEntry(CArchive& ar, const CFileList1::CEntry& e)
{
    if (e.WholeName)
        WriteName(ar, e.Text.substr(e.StoredFrom));
    else
        WriteName(ar, e.Text);
    WriteBigEndian32(ar, e.Packed ? AttributePacked : AttributeStored);
    WriteBigEndian32(ar, e.Offset);
    WriteBigEndian32(ar, e.RealSize);
    // A stored entry gets 0 here; ReadEntry puts its packed size back from the real size.
    WriteBigEndian32(ar, e.Packed ? e.PackedSize : 0);
}

// The bytes of the file that the catalog being loaded may still take. Every directory takes at
// least a name's length byte and a block header, every entry a length byte and four numbers: a
// count is checked against the bytes left before anything is allocated for it, so that the
// catalog's memory stays a small multiple of its bytes.
class CBytesLeft {
public:
    explicit CBytesLeft(CArchive& ar)
    {
        ar.Flush(); // the file stands at the stream's position
        CFile* file = ar.GetFile();
        const uint64_t length = file->GetLength();
        const uint64_t position = file->GetPosition();
        m_left = length > position ? length - position : 0;
    }
    uint64_t Get() const { return m_left; }
    void Consume(uint64_t n) { m_left = m_left > n ? m_left - n : 0; }

private:
    uint64_t m_left;
};

// Reads a header (see WriteHeader) and gives its count; the other words are not checked.
uint32_t ReadHeader(CArchive& ar, CBytesLeft& left)
{
    uint32_t count, ignored;
    Require(ReadBigEndian32(ar, count) == 4);
    for (int i = 0; i < 3; ++i)
        Require(ReadBigEndian32(ar, ignored) == 4);
    left.Consume(HeaderSize);
    return count;
}

CFileList1::CEntry ReadEntry(CArchive& ar, CBytesLeft& left)
{
    CFileList1::CEntry e;
    uint32_t attributes;
    Require(ReadName(ar, e.Text));
    Require(ReadBigEndian32(ar, attributes) == 4);
    Require(ReadBigEndian32(ar, e.Offset) == 4);
    Require(ReadBigEndian32(ar, e.RealSize) == 4);
    Require(ReadBigEndian32(ar, e.PackedSize) == 4);
    left.Consume(NumberedRecordSize + e.Text.size());
    // The whole word is compared, not one bit, so any value other than 0x40 makes a stored entry.
    e.Packed = attributes == AttributePacked ? 1 : 0;
    if (!e.Packed)
        e.PackedSize = e.RealSize;
    // The name read stays whole after its directory's name, "\" inside it included.
    return e;
}

} // namespace

void CFileList1::Store(CArchive& ar)
{
    // Must come first: afterwards no gap and no emptied directory is left, so the sizes of m_dirs
    // and Files are the true counts and the arrays can be written straight through.
    Tidy();
    WriteHeader(ar, static_cast<uint32_t>(m_dirs.size()), 0);
    for (const CFileTreeItem& d : m_dirs)
        WriteName(ar, d.DirName.empty() ? RootName : d.DirName);
    // The blocks follow in the same order as the names above; Load pairs them by position alone.
    for (const CFileTreeItem& d : m_dirs) {
        WriteHeader(ar, static_cast<uint32_t>(d.Files.size()), BlockWord3);
        for (const CEntry& e : d.Files)
            WriteEntry(ar, e);
    }
}

void CFileList1::Load(CArchive& ar)
{
    Clear();
    CBytesLeft left(ar);
    const uint32_t dirs = ReadHeader(ar, left);
    Require(dirs <= left.Get() / NumberedRecordSize);
    m_dirs.reserve(dirs);
    for (uint32_t i = 0; i < dirs; ++i) {
        CFileTreeItem d;
        Require(ReadName(ar, d.DirName));
        left.Consume(1 + d.DirName.size());
        if (d.DirName == RootName)
            d.DirName.clear();
        m_dirs.push_back(std::move(d));
    }
    for (size_t k = 0; k < m_dirs.size(); ++k) {
        CFileTreeItem& d = m_dirs[k];
        const uint32_t count = ReadHeader(ar, left);
        // The headers of the directories still to come are set aside before the entry count is
        // judged. With three directories, 32 bytes are kept back at the first; if 100 bytes are
        // left, at most (100 - 32) / 17 = 4 entries are accepted. The first half of the check
        // keeps the subtraction from wrapping.
        const uint64_t laterHeaders = HeaderSize * (m_dirs.size() - 1 - k);
        Require(left.Get() >= laterHeaders && count <= (left.Get() - laterHeaders) / NumberedRecordSize);
        d.Files.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            d.Files.push_back(ReadEntry(ar, left));
        m_count += count;
    }
}

uint64_t CFileList1::GetCatalogSize() const
{
    // Has to agree with Store byte for byte, yet changes nothing, so removed directories and the
    // gap are skipped here instead of tidied away. A root holding only "a.txt" takes 16 for the
    // header, 17 + 1 for the directory stored as ".", and 17 + 5 for the entry: 56 bytes.
    uint64_t size = HeaderSize;
    for (size_t k = 0; k < m_dirs.size(); ++k) {
        const CFileTreeItem& d = m_dirs[k];
        if (d.Removed)
            continue;
        size += NumberedRecordSize + (d.DirName.empty() ? 1 : d.DirName.size());
        const size_t live = LiveCount(k);
        for (size_t pos = 0; pos < live; ++pos)
            size += NumberedRecordSize + StoredLength(d.Files[Physical(k, pos)]);
    }
    return size;
}

void CFileList1::BuildIndex() const
{
    const size_t n = m_dirs.size();
    m_index.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        m_index[i] += static_cast<uint32_t>(LiveCount(i - 1));
        // i & (~i + 1) is the lowest set bit of i. Each slot is complete when reached and passes
        // its sum to the next slot covering it, so one pass builds the tree. Directories of 3, 1,
        // 4 and 2 entries give slots 3, 4, 4 and 10; slot 0 stays unused.
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_index[parent] += m_index[i];
    }
    m_indexValid = true;
}

void CFileList1::Locate(size_t index, size_t& dir, size_t& pos) const
{
    if (!m_indexValid)
        BuildIndex();
    const size_t n = m_dirs.size();
    size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    // The last directory whose entries in front of it number at most index holds it.
    size_t at = 0, rest = index;
    // Takes the largest steps first and subtracts the entries passed. With counts 3, 1, 4, 2 and
    // index 5, step 4 fails (10 > 5), step 2 passes 4 entries and leaves 1, and step 1 fails (4 >
    // 1): directory 2, position 1. The <= also carries the search past directories with no entries
    // left. The index must be below m_count, or the result lies behind the last directory.
    for (; step > 0; step /= 2)
        if (at + step <= n && m_index[at + step] <= rest) {
            at += step;
            rest -= m_index[at];
        }
    dir = at;
    pos = rest;
}

CFileDescriptorBase CFileList1::GetAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_count)
        throw CInvalidArgException("catalog index " + std::to_string(index));
    size_t dir, pos;
    Locate(static_cast<size_t>(index), dir, pos);
    const CFileTreeItem& d = m_dirs[dir];
    const CEntry& e = d.Files[Physical(dir, pos)];
    return Descriptor(d, e);
}

CFileList1::CEntry& CFileList1::EntryAt(int index)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one. The
    // reference returned holds only until the entry arrays change.
    if (index < 0 || static_cast<size_t>(index) >= m_count)
        throw CInvalidArgException("catalog index " + std::to_string(index));
    size_t dir, pos;
    Locate(static_cast<size_t>(index), dir, pos);
    return m_dirs[dir].Files[Physical(dir, pos)];
}

// Neither the index nor the sort order depends on offsets, so nothing else needs updating.
void CFileList1::SetOffset(int index, uint32_t offset) { EntryAt(index).Offset = offset; }

uint32_t CFileList1::LowestOffset() const
{
    // Marks whether an offset has been seen, since 0 could be a real offset as well as the result
    // for an empty catalog.
    bool any = false;
    uint32_t lowest = 0;
    for (size_t k = 0; k < m_dirs.size(); ++k) {
        const size_t live = LiveCount(k);
        for (size_t pos = 0; pos < live; ++pos) {
            const uint32_t offset = m_dirs[k].Files[Physical(k, pos)].Offset;
            if (!any || offset < lowest)
                lowest = offset;
            any = true;
        }
    }
    return lowest;
}

void CFileList1::ShiftOffsets(uint32_t shift)
{
    // Entries in the removal gap move too; nothing reads them again.
    for (CFileTreeItem& d : m_dirs)
        for (CEntry& e : d.Files)
            e.Offset += shift;
}

void CFileList1::RemoveAt(int index)
{
    if (index < 0)
        throw CInvalidArgException("catalog index " + std::to_string(index));
    // An index past the end is ignored, unlike a negative one, which throws.
    if (static_cast<size_t>(index) >= m_count)
        return;
    size_t dir, pos;
    Locate(static_cast<size_t>(index), dir, pos);
    // pos counts present entries only, so the entry right behind the gap has the position where
    // the gap starts. Removing position 5 three times gives one gap with start 5 and length 3;
    // removing position 4 next moves the start to 4 and makes the length 4.
    if (m_gapLength != 0 && dir == m_gapDir && pos == m_gapStart) {
        ++m_gapLength; // the entry just behind the gap
    } else if (m_gapLength != 0 && dir == m_gapDir && pos + 1 == m_gapStart) {
        --m_gapStart; // the entry just in front of it
        ++m_gapLength;
    } else {
        // Only one gap can exist, so the old one is erased before a new one opens. pos stays
        // right, because it never counted the erased entries, and is now also the place in the
        // array.
        CloseGap();
        m_gapDir = dir;
        m_gapStart = pos;
        m_gapLength = 1;
    }
    --m_count;
    m_search.Removed(index);
    if (m_indexValid) {
        const size_t n = m_dirs.size();
        // Lowers just the slots that cover this directory, so a delete loop need not rebuild the
        // index. For directory 0 of four these are slots 1, 2 and 4.
        for (size_t i = dir + 1; i <= n; i += i & (~i + 1))
            --m_index[i];
    }
    // Emptied, the directory leaves the catalog; it is dropped from the array at the next change.
    if (LiveCount(dir) == 0)
        m_dirs[dir].Removed = true;
}

void CFileList1::CloseGap()
{
    if (m_gapLength == 0)
        return;
    std::vector<CEntry>& files = m_dirs[m_gapDir].Files;
    const auto first = files.begin() + static_cast<std::ptrdiff_t>(m_gapStart);
    files.erase(first, first + static_cast<std::ptrdiff_t>(m_gapLength));
    // The index stays valid, since LiveCount had already left these entries out.
    m_gapLength = 0;
}

void CFileList1::Tidy()
{
    // The gap goes first because m_gapDir is a place in m_dirs, which erasing directories would
    // shift.
    CloseGap();
    const auto removed = std::remove_if(m_dirs.begin(), m_dirs.end(), [](const CFileTreeItem& d) { return d.Removed; });
    if (removed != m_dirs.end()) {
        m_dirs.erase(removed, m_dirs.end());
        // The slots are numbered by place in m_dirs, so they no longer fit once directories have
        // moved.
        m_indexValid = false;
    }
}

void CFileList1::AddEntry(const CFileDescriptorBase& entry)
{
    // With the leftovers gone, places found below are places in the arrays, and an emptied
    // directory cannot be found and filled again while still marked Removed.
    Tidy();
    m_search.Forget();
    std::string dirName, stored;
    SplitAddedName(entry.Name, dirName, stored);
    SortedPlace d = FindSortedPlace(static_cast<int>(m_dirs.size()),
                                    [&](int i) { return CompareFolded(dirName, m_dirs[i].DirName); });
    if (!d.Found) {
        CFileTreeItem item;
        item.DirName = dirName;
        m_dirs.insert(m_dirs.begin() + d.Index, std::move(item));
        m_indexValid = false;
    }
    // Taken only after the possible insertion above, which may move the directories in memory.
    CFileTreeItem& dir = m_dirs[d.Index];
    std::string path;
    // Whole paths are compared, not the stored names: "C:docs\a.txt" and "docs\a.txt" lie in the
    // same directory with the same stored name but are different entries.
    SortedPlace f = FindSortedPlace(static_cast<int>(dir.Files.size()), [&](int i) {
        PathOf(dir, dir.Files[i], path);
        return CompareFolded(entry.Name, path);
    });

    CEntry e;
    e.Offset = entry.Offset;
    e.RealSize = entry.RealSize;
    e.PackedSize = entry.PackedSize;
    e.Packed = entry.Packed;
    const size_t prefix = dir.DirName.size();
    // Tests whether directory, separator and stored name reproduce the given path exactly. If
    // "docs" exists and "Docs\a.txt" is added, the directory is found without regard to case but
    // the spelling differs, so the whole path is kept with StoredFrom 10 - 5 = 5.
    const bool plain = prefix == 0 ? entry.Name == stored
                                   : entry.Name.size() == prefix + 1 + stored.size() &&
                                         entry.Name.compare(0, prefix, dir.DirName) == 0 && entry.Name[prefix] == '\\';
    if (plain) {
        e.Text = stored;
    } else {
        // Spelled otherwise than its directory: the path is kept as it was given.
        if (entry.Name.size() - stored.size() > UINT16_MAX)
            throw CInvalidArgException("entry name of " + std::to_string(entry.Name.size()) + " bytes");
        e.WholeName = 1;
        e.StoredFrom = static_cast<uint16_t>(entry.Name.size() - stored.size());
        e.Text = entry.Name;
    }
    if (f.Found) {
        // Overwriting takes over the new spelling too; no count changes, so the index can stay.
        dir.Files[f.Index] = std::move(e);
    } else {
        dir.Files.insert(dir.Files.begin() + f.Index, std::move(e));
        ++m_count;
        m_indexValid = false;
    }
}

int CFileList1::FindNext(int after, const std::string& mask) const
{
    const size_t start = static_cast<size_t>(m_search.Begin(after, mask));
    int found = -1;
    if (start < m_count && MaskMatchesEverything(mask)) {
        found = static_cast<int>(start); // the first entry searched matches
    } else if (start < m_count) {
        size_t dir, pos;
        Locate(start, dir, pos);
        std::string path;
        size_t index = start;
        // Only the first directory is entered part way; later ones start at position 0, while
        // index keeps counting across them. Emptied directories have a live count of 0 and are
        // passed without a test of their own.
        for (; dir < m_dirs.size() && found == -1; ++dir, pos = 0) {
            const CFileTreeItem& d = m_dirs[dir];
            const size_t live = LiveCount(dir);
            for (; pos < live; ++pos, ++index) {
                PathOf(d, d.Files[Physical(dir, pos)], path);
                if (::MatchMask(path, mask, false)) {
                    found = static_cast<int>(index);
                    break;
                }
            }
        }
    }
    m_search.End(found, GetCount());
    return found;
}

const CFileList1::CFileTreeItem* CFileList1::LiveDirectory(int directory) const
{
    int seen = 0;
    // seen advances on live directories only, so with the second of three removed, number 1 means
    // the third. A negative or too large number matches none and ends in the exception.
    for (const CFileTreeItem& d : m_dirs)
        if (!d.Removed && seen++ == directory)
            return &d;
    throw CInvalidArgException("directory index " + std::to_string(directory));
}

int CFileList1::GetDirectoryCount() const
{
    return static_cast<int>(
        std::count_if(m_dirs.begin(), m_dirs.end(), [](const CFileTreeItem& d) { return !d.Removed; }));
}

const std::string& CFileList1::GetDirectoryName(int directory) const { return LiveDirectory(directory)->DirName; }

std::vector<CFileDescriptorBase> CFileList1::GetDirectoryEntries(int directory) const
{
    const CFileTreeItem* d = LiveDirectory(directory);
    // LiveCount and Physical need the place in m_dirs, which differs from the directory number
    // once a removed directory lies in front.
    const size_t k = static_cast<size_t>(d - m_dirs.data());
    std::vector<CFileDescriptorBase> entries;
    for (size_t pos = 0; pos < LiveCount(k); ++pos) {
        const CEntry& e = d->Files[Physical(k, pos)];
        entries.push_back(Descriptor(*d, e));
    }
    return entries;
}

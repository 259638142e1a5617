#include "format2/DatFile2.h"

#include "archive/ByteOrder.h"
#include "archive/PackedOutput.h"
#include "format2/Zlib.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/Interrupt.h"

namespace {

constexpr uint32_t TrailerSize = 8;
constexpr uint64_t SmallestArchive = 12; // an empty catalog (4) and the trailer (8)

struct Trailer {
    uint32_t CatalogSize;
    uint32_t FileSize;
};

Trailer ReadTrailer(CFile& file)
{
    unsigned char raw[TrailerSize];
    file.Seek(-static_cast<int64_t>(TrailerSize), SeekFrom::End);
    if (file.Read(raw, TrailerSize) != TrailerSize)
        throw CFileException("read", file.GetFilePath(), "the file is shorter than its trailer says");
    return {readLe32(raw), readLe32(raw + 4)};
}

} // namespace

VDAT_IMPLEMENT_CLASS(CDatFile2, CDatFileBase)

CDatFile2::~CDatFile2() { FlushAndCloseAtExit(); }

void CDatFile2::RememberCommitted(uint64_t dataEnd, std::vector<unsigned char> image)
{
    const uint64_t length = dataEnd + image.size();
    RememberWholeState(length, std::move(image));
    m_catalogOnDisk = true;
    m_catalogBound = Catalog.GetCatalogSize();
}

void CDatFile2::TakeCommittedCatalog() noexcept
{
    const std::vector<unsigned char>& image = WholeTail();
    try {
        CFileList2 committed;
        if (!image.empty()) {
            // The bytes were read or written as a catalog: they load.
            CArchive ar(image.data(), image.size());
            if (!committed.Load(ar, static_cast<uint32_t>(image.size() - TrailerSize)))
                throw CUserException();
        }
        Catalog = std::move(committed);
    } catch (...) {
        // Should they not, the catalog in memory no longer describes the file, and nothing may
        // write it there.
        try {
            Discard();
        } catch (...) {
        }
        return;
    }
    m_catalogBound = Catalog.GetCatalogSize();
    m_catalogOnDisk = !image.empty();
    Modified = 0;
}

bool CDatFile2::Open(const std::string& path, OpenMode mode)
{
    if (!File.Open(path, mode))
        return false;
    uint64_t length = File.GetLength();
    if (length == 0) {
        Catalog = CFileList2();
        RememberWholeState(0);
        m_catalogOnDisk = false;
        m_catalogBound = Catalog.GetCatalogSize();
        return true;
    }
    if (length >= SmallestArchive && length < SizeLimit) {
        Trailer t = ReadTrailer(File);
        // The file size must be the file's length; the catalog must lie inside the file.
        if (t.FileSize >= SmallestArchive && t.FileSize == length && t.CatalogSize >= 4 &&
            t.CatalogSize <= t.FileSize - TrailerSize) {
            uint64_t start = t.FileSize - t.CatalogSize - TrailerSize;
            // Catalog and trailer in one read; the bytes are kept as the committed state.
            std::vector<unsigned char> image(static_cast<size_t>(t.CatalogSize) + TrailerSize);
            File.Seek(static_cast<int64_t>(start), SeekFrom::Begin);
            CArchive ar(image.data(), File.Read(image.data(), image.size()));
            CFileList2 loaded;
            if (loaded.Load(ar, t.CatalogSize)) {
                Catalog = std::move(loaded);
                RememberCommitted(start, std::move(image));
                return true;
            }
        }
    }
    File.Close();
    return false;
}

uint64_t CDatFile2::DataEnd() { return m_catalogOnDisk ? CommittedDataEnd() : File.GetLength(); }

void CDatFile2::CutCatalog()
{
    if (m_catalogOnDisk) {
        // The catalog is written back over the data end if anything fails later, so the
        // whole of the old file must lie within what may be written.
        File.RequireWritable(File.GetLength());
        File.SetLength(CommittedDataEnd());
        m_catalogOnDisk = false;
        Modified = 1;
    }
}

std::vector<unsigned char> CDatFile2::CatalogImage(uint64_t at, const CFileList2& catalog)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(catalog.GetCatalogSize() + TrailerSize);
    CArchive ar(bytes);
    catalog.Store(ar);
    ar.Close();
    unsigned char size[4];
    writeLe32(size, static_cast<uint32_t>(at + bytes.size() + 4));
    bytes.insert(bytes.end(), size, size + 4);
    return bytes;
}

void CDatFile2::WriteCatalog(uint64_t at, const std::vector<unsigned char>& bytes)
{
    File.RequireWritable(at + bytes.size());
    File.Seek(static_cast<int64_t>(at), SeekFrom::Begin);
    File.Write(bytes.data(), bytes.size());
    // A catalog written over a longer one leaves that one's tail behind.
    File.SetLength(File.GetPosition());
}

void CDatFile2::Flush()
{
    if (!Modified || !File.IsOpen())
        return;
    const uint64_t dataEnd = DataEnd();
    if (m_catalogOnDisk) {
        // Only entries were deleted: the new catalog, never longer than the old one, goes over
        // it, and is written only when all of it can be; otherwise the old one stays untouched.
        std::vector<unsigned char> image = CatalogImage(dataEnd, Catalog);
        WriteCatalog(dataEnd, image);
        Modified = 0;
        RememberCommitted(dataEnd, std::move(image));
        return;
    }
    try {
        std::vector<unsigned char> image = CatalogImage(dataEnd, Catalog);
        WriteCatalog(dataEnd, image);
        Modified = 0;
        RememberCommitted(dataEnd, std::move(image));
    } catch (...) {
        if (RestoreWholeState(dataEnd))
            TakeCommittedCatalog();
        throw;
    }
}

int CDatFile2::GetFileCount() { return Catalog.GetCount(); }

CFileDescriptorBase CDatFile2::GetFileDescriptor(int index) { return Catalog.GetAt(index); }

int CDatFile2::FindFile() { return CurrentIndex = Catalog.FindNext(CurrentIndex, Mask); }

bool CDatFile2::UnpackPacked(CFile& file, uint32_t packedSize, CExtractSink& sink) const
{
    return InflateEntry(file, packedSize, sink);
}

bool CDatFile2::CatalogGrowth(const std::string& name, uint64_t& growth) const
{
    growth = RecordFixedSize + name.size();
    return true;
}

uint64_t CDatFile2::FlushedLength(uint64_t dataEnd, uint64_t catalogBound) const
{
    return dataEnd + catalogBound + TrailerSize;
}

void CDatFile2::InsertEntry(const CFileDescriptorBase& entry) { Catalog.AddEntry(entry); }

bool CDatFile2::DeleteFile()
{
    if (CurrentIndex == -1)
        return false;
    m_catalogBound -= Catalog.At(CurrentIndex).RecordSize();
    Catalog.RemoveAt(CurrentIndex);
    CurrentIndex = -1;
    Modified = 1;
    return true;
}

bool CDatFile2::Shrink(ShrinkProgress progress)
{
    const uint64_t length = File.GetLength();
    if (length == 0)
        return false;
    std::vector<int> order;
    const uint64_t dataEnd = DataEnd();
    if (!PlanCompaction(order, 0, dataEnd))
        return false;
    // Compacting overwrites data in place: it starts only when every byte it may write lies
    // within what may be written.
    File.RequireWritable(length);
    uint64_t end = 0; // end of the compacted data
    const bool complete = CompactEntries(
        order, 0, progress,
        [&](bool early, uint64_t compacted, bool) {
            // Stopped early, the catalog goes where the old one was, over the data it describes.
            JournalFinish finish;
            const uint64_t at = early ? dataEnd : compacted;
            finish.Writes.push_back({at, CatalogImage(at, Catalog)});
            finish.Length = at + finish.Writes.back().Bytes.size();
            return finish;
        },
        end);
    const uint64_t committedEnd = complete ? end : dataEnd;
    RememberCommitted(committedEnd, CatalogImage(committedEnd, Catalog));
    Modified = 0;
    if (!complete)
        throw CInterruptException(InterruptSignal());
    return true;
}

bool CDatFile2::PackEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out, PackState&) const
{
    // Every entry deflates on its own: nothing is carried to the next.
    return DeflateEntry(input, length, level, out);
}

void CDatFile2::SetEntryOffset(int index, uint32_t offset) { Catalog.SetOffset(index, offset); }

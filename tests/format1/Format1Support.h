// Helpers of the format-1 catalog and archive tests: catalogs built byte by byte, catalogs
// stored and loaded through a temporary file, entries added and extracted through disk files,
// and standard output captured around a call.
#pragma once

#include "format1/DatFile1.h"
#include "format1/FileList1.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/TempFile.h"
#include "support/ArchiveAccess.h"
#include "support/Endian.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace f1test {

using test::Bytes;
using test::GetBe32;
using test::PutBe32;

inline void AppendName(Bytes& out, const std::string& name)
{
    out.push_back(uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

// One entry record as it lies in the file.
struct RawEntry {
    std::string Name;
    uint32_t Attributes;
    uint32_t Offset;
    uint32_t RealSize;
    uint32_t PackedSize;
};

// One directory: its name as written and its entry records.
struct RawDir {
    std::string Name;
    std::vector<RawEntry> Entries;
};

// A catalog in the file layout, with the words that loading ignores written as storing writes them.
inline Bytes CatalogBytes(const std::vector<RawDir>& dirs)
{
    Bytes out;
    PutBe32(out, uint32_t(dirs.size()));
    PutBe32(out, uint32_t(dirs.size()));
    PutBe32(out, 0);
    PutBe32(out, 0);
    for (const RawDir& d : dirs)
        AppendName(out, d.Name);
    for (const RawDir& d : dirs) {
        PutBe32(out, uint32_t(d.Entries.size()));
        PutBe32(out, uint32_t(d.Entries.size()));
        PutBe32(out, 16);
        PutBe32(out, 0);
        for (const RawEntry& e : d.Entries) {
            AppendName(out, e.Name);
            PutBe32(out, e.Attributes);
            PutBe32(out, e.Offset);
            PutBe32(out, e.RealSize);
            PutBe32(out, e.PackedSize);
        }
    }
    return out;
}

// A catalog of two directories: root holds the stored a.txt (10 bytes at 98), gfx holds
// the compressed gfx\x.img (300 bytes packed into 120 at 108).
inline Bytes TwoDirectoryCatalog()
{
    return test::Hex("00 00 00 02 00 00 00 02 00 00 00 00 00 00 00 00"
                     "01 2e 03 67 66 78"
                     "00 00 00 01 00 00 00 01 00 00 00 10 00 00 00 00"
                     "05 61 2e 74 78 74 00 00 00 20 00 00 00 62 00 00 00 0a 00 00 00 00"
                     "00 00 00 01 00 00 00 01 00 00 00 10 00 00 00 00"
                     "05 78 2e 69 6d 67 00 00 00 40 00 00 00 6c 00 00 01 2c 00 00 00 78");
}

inline CFileDescriptorBase Entry(const std::string& name, uint8_t packed, uint32_t realSize, uint32_t packedSize,
                                 uint32_t offset)
{
    CFileDescriptorBase e;
    e.Name = name;
    e.Packed = packed;
    e.RealSize = realSize;
    e.PackedSize = packedSize;
    e.Offset = offset;
    return e;
}

// What storing the catalog writes.
inline Bytes StoreCatalog(CFileList1& list)
{
    CTempFile temp;
    if (!temp.Create())
        throw std::runtime_error("cannot create a temporary file");
    CArchive ar(&temp.File(), CArchive::store);
    list.Serialize(ar);
    ar.Close();
    temp.File().Seek(0, SeekFrom::Begin);
    Bytes out(temp.File().GetLength());
    temp.File().Read(out.data(), out.size());
    return out;
}

// Loads the catalog from the bytes; raises what loading raises.
inline void LoadCatalog(CFileList1& list, const Bytes& bytes)
{
    CTempFile temp;
    if (!temp.Create())
        throw std::runtime_error("cannot create a temporary file");
    temp.File().Write(bytes.data(), bytes.size());
    temp.File().Seek(0, SeekFrom::Begin);
    CArchive ar(&temp.File(), CArchive::load);
    list.Serialize(ar);
}

inline std::string Describe(const CFileDescriptorBase& e)
{
    return e.Name + " packed=" + std::to_string(e.Packed) + " real=" + std::to_string(e.RealSize) +
           " size=" + std::to_string(e.PackedSize) + " at=" + std::to_string(e.Offset);
}

// Every directory and entry, one per line, for comparing whole catalogs.
inline std::string Describe(const CFileList1& list)
{
    std::string out;
    for (int d = 0; d < list.GetDirectoryCount(); ++d) {
        out += "[" + list.GetDirectoryName(d) + "]\n";
        for (const CFileDescriptorBase& e : list.GetDirectoryEntries(d))
            out += "  " + Describe(e) + "\n";
    }
    return out;
}

inline std::vector<std::string> DirNames(const CFileList1& list)
{
    std::vector<std::string> names;
    for (int d = 0; d < list.GetDirectoryCount(); ++d)
        names.push_back(list.GetDirectoryName(d));
    return names;
}

inline std::vector<std::string> EntryNames(const CFileList1& list)
{
    std::vector<std::string> names;
    for (int d = 0; d < list.GetDirectoryCount(); ++d)
        for (const CFileDescriptorBase& e : list.GetDirectoryEntries(d))
            names.push_back(e.Name);
    return names;
}

using test::EntryNames; // the archive's names in catalog order

inline int IndexOf(CDatFileBase& archive, const std::string& name)
{
    for (int i = 0; i < archive.GetFileCount(); ++i)
        if (archive.GetFileDescriptor(i).Name == name)
            return i;
    return -1;
}

inline Bytes Slice(const Bytes& b, size_t at, size_t n)
{
    if (at > b.size() || n > b.size() - at)
        throw std::out_of_range("slice past the end");
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// Adds the bytes as the entry name: they are written to sourcePath and read from there, with
// length as the declared size (the bytes' size when length is -1).
inline bool AddBytes(CDatFileBase& archive, const std::string& sourcePath, const std::string& name, const Bytes& data,
                     int level, int64_t length = -1)
{
    test::WriteFile(sourcePath, data);
    CFile source;
    if (!source.Open(sourcePath, OpenMode::SourceRead))
        throw std::runtime_error("cannot open " + sourcePath);
    CArchive input(&source, CArchive::load);
    bool ok = archive.AddFile(input, uint32_t(length < 0 ? int64_t(data.size()) : length), name, level);
    input.Close();
    return ok;
}

// Extracts the current entry into outputPath and returns the result; out gets what was written.
inline bool ExtractBytes(CDatFileBase& archive, const std::string& outputPath, Bytes& out)
{
    CFile output;
    if (!output.Open(outputPath, OpenMode::ExtractWrite))
        throw std::runtime_error("cannot open " + outputPath);
    CArchive stream(&output, CArchive::store);
    bool ok = archive.ExtractFile(stream);
    stream.Close();
    output.Close();
    out = test::ReadFile(outputPath);
    return ok;
}

// Runs f with standard output going to a temporary file and returns what was printed.
template <typename F>
std::string CaptureStdout(F f)
{
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (!sink)
        throw std::runtime_error("cannot create a temporary file");
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(sink), STDOUT_FILENO);
    auto restore = [&] {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    };
    try {
        f();
    } catch (...) {
        restore();
        std::fclose(sink);
        throw;
    }
    restore();
    std::string text;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;)
        text += char(c);
    std::fclose(sink);
    return text;
}

// Runs f and drops what it prints.
template <typename F>
void Quietly(F f)
{
    CaptureStdout(f);
}

// Runs f with the archive's reports of making room for its catalog written as the program
// prints them, and returns that text.
template <typename F>
std::string ReportedRoom(CDatFile1& archive, F f)
{
    std::string text;
    archive.RoomProgress.Start = [&] { text += "Freeing space for catalog...\n"; };
    archive.RoomProgress.Moved = [&](uint32_t moved, uint32_t total) {
        text += "Moved: " + std::to_string(moved) + " of " + std::to_string(total) + " byte(s)\r";
    };
    archive.RoomProgress.Done = [&] { text += "\nSpace are freed.\n"; };
    f();
    archive.RoomProgress = CatalogRoomProgress();
    return text;
}

// An archive whose closing flush, at destruction, prints nothing.
class QuietDatFile1 : public CDatFile1 {
public:
    ~QuietDatFile1() override
    {
        try {
            Quietly([this] { Close(); });
        } catch (...) {
        }
    }
};

} // namespace f1test

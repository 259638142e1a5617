// Shared pieces of the format-2 tests: archive bytes made by hand from entry records, and a
// fixture that adds and extracts through the same streams the commands use.
#pragma once

#include "format2/DatFile2.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/ArchiveAccess.h"
#include "support/Format2Image.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

namespace format2test {

using test::Bytes;

// One entry record as it stands in the catalog.
struct Record {
    std::string Name;
    uint8_t Packed;
    uint32_t RealSize;
    uint32_t PackedSize;
    uint32_t Offset;
};

using test::GetLe32;
using test::PutLe32;

// The data area, then the entry count, the records in the order given, the catalog size and
// the file size.
inline Bytes ArchiveBytes(const Bytes& data, const std::vector<Record>& records)
{
    return test::Format2Image(data, records);
}

// A zlib stream of the data made in one call, independent of the archive's own packing loop.
inline Bytes ZlibStream(const Bytes& data, int level = 6)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        ADD_FAILURE() << "compress2 failed";
    out.resize(size);
    return out;
}

// The 1 MiB input whose streams at levels 1, 6 and 9 are known exactly.
inline Bytes CongruentialLetters()
{
    Bytes out(1048576);
    uint32_t x = 1;
    for (unsigned char& b : out) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        b = static_cast<unsigned char>('a' + ((x >> 16) % 8));
    }
    return out;
}

// An archive of two entries: readme.txt stored ('hello' at 0) and gfx\x.img packed
// (300 bytes in 120, at 5), 190 bytes. The 120 bytes of gfx\x.img are filler.
inline Bytes PackedEntryFiller()
{
    Bytes filler(120);
    for (size_t i = 0; i < filler.size(); ++i)
        filler[i] = static_cast<unsigned char>(0x80 + i);
    return filler;
}

inline Bytes TwoEntryArchive()
{
    Bytes out = test::ToBytes("hello");
    Bytes filler = PackedEntryFiller();
    out.insert(out.end(), filler.begin(), filler.end());
    Bytes catalog = test::Hex("02 00 00 00"
                              "09 00 00 00 67 66 78 5c 78 2e 69 6d 67 01 2c 01 00 00 78 00 00 00 05 00 00 00"
                              "0a 00 00 00 72 65 61 64 6d 65 2e 74 78 74 00 05 00 00 00 05 00 00 00 00 00 00 00"
                              "39 00 00 00 be 00 00 00");
    out.insert(out.end(), catalog.begin(), catalog.end());
    return out;
}

inline const Bytes EmptyArchive = test::Hex("00 00 00 00 04 00 00 00 0c 00 00 00");

struct Extracted {
    bool Result;
    Bytes Data;
};

class Format2Test : public ::testing::Test {
protected:
    std::string ArchivePath() const { return Dir / "test.dat"; }

    // Writes the bytes as the archive file.
    void WriteArchive(const Bytes& bytes) const { test::WriteFile(ArchivePath(), bytes); }
    Bytes ArchiveFile() const { return test::ReadFile(ArchivePath()); }

    // Adds the bytes as the entry name through a load stream over a new source file (see
    // test::AddThroughFile).
    bool Add(CDatFileBase& dat, const std::string& name, const Bytes& data, int level, int64_t length = -1,
             size_t skip = 0)
    {
        return test::AddThroughFile(dat, Dir / ("source" + std::to_string(m_sources++)), name, data, level, length,
                                    skip);
    }

    // Extracts the entry at CurrentIndex into a file through a store stream, then reads the file.
    Extracted Extract(CDatFileBase& dat)
    {
        const std::string out = Dir / "extracted";
        CFile file;
        EXPECT_TRUE(file.Open(out, OpenMode::ExtractWrite));
        CArchive ar(&file, CArchive::store);
        bool ok = dat.ExtractFile(ar);
        ar.Close();
        file.Close();
        return {ok, test::ReadFile(out)};
    }

    // Selects the entry of that name (no wildcards in it) and extracts it.
    Extracted ExtractNamed(CDatFileBase& dat, const std::string& name)
    {
        if (dat.FindFirst(name) == -1) {
            ADD_FAILURE() << "no entry " << name;
            return {false, {}};
        }
        return Extract(dat);
    }

    static std::vector<std::string> Names(CDatFileBase& dat)
    {
        std::vector<std::string> names;
        for (int i = 0; i < dat.GetFileCount(); ++i)
            names.push_back(dat.GetFileDescriptor(i).Name);
        return names;
    }

    static std::vector<CFileDescriptorBase> Entries(CDatFileBase& dat)
    {
        std::vector<CFileDescriptorBase> entries;
        for (int i = 0; i < dat.GetFileCount(); ++i)
            entries.push_back(dat.GetFileDescriptor(i));
        return entries;
    }

    // The bytes an entry occupies in the archive file as it is on disk now.
    Bytes StoredBytes(const CFileDescriptorBase& e) const
    {
        Bytes file = ArchiveFile();
        if (uint64_t(e.Offset) + e.PackedSize > file.size()) {
            ADD_FAILURE() << e.Name << " runs past the end of the file";
            return {};
        }
        return Bytes(file.begin() + e.Offset, file.begin() + e.Offset + e.PackedSize);
    }

    test::ScratchDir Dir;

private:
    int m_sources = 0;
};

inline void ExpectEntry(const CFileDescriptorBase& e, const Record& r)
{
    EXPECT_EQ(e.Name, r.Name);
    EXPECT_EQ(e.Packed, r.Packed) << r.Name;
    EXPECT_EQ(e.RealSize, r.RealSize) << r.Name;
    EXPECT_EQ(e.PackedSize, r.PackedSize) << r.Name;
    EXPECT_EQ(e.Offset, r.Offset) << r.Name;
}

} // namespace format2test

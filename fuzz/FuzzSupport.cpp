#include "FuzzSupport.h"

#include "format1/DatFile1.h"
#include "format2/DatFile2.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <cstdio>
#include <unistd.h>

std::string WriteScratch(const uint8_t* data, size_t size, const char* tag)
{
    std::string path = "/tmp/vdat-fuzz-" + std::to_string(::getpid()) + "-" + tag;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

std::unique_ptr<CDatFileBase> OpenAsDriverDoes(const std::string& path)
{
    auto f2 = std::make_unique<CDatFile2>();
    if (f2->Open(path, OpenMode::ArchiveRead))
        return f2;
    auto f1 = std::make_unique<CDatFile1>();
    if (f1->Open(path, OpenMode::ArchiveRead))
        return f1;
    return nullptr;
}

void ListAll(CDatFileBase& archive)
{
    volatile uint32_t total = 0;
    for (int i = 0; i < archive.GetFileCount(); ++i) {
        CFileDescriptorBase e = archive.GetFileDescriptor(i);
        total = total + e.RealSize + static_cast<uint32_t>(e.Name.size());
    }
}

void ExtractAll(CDatFileBase& archive, const std::string& sinkPath)
{
    for (int i = archive.FindFirst("*"); i != -1; i = archive.FindFile()) {
        CFile out;
        if (!out.Open(sinkPath, OpenMode::ExtractWrite))
            std::abort();
        CArchive stream(&out, CArchive::store);
        archive.ExtractFile(stream);
        stream.Close();
        // What an extraction writes is bounded by the entry's real size.
        if (out.GetLength() > archive.GetFileDescriptor(i).RealSize)
            std::abort();
    }
}

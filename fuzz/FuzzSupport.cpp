/*
 * Gives the fuzz targets their files, archive handling and a memory meter. Input bytes become a
 * file whose path is handed to the archive opener, and the archive it returns goes to the list and
 * extract loops. One of two file backends is chosen at build time by VDAT_MEMORY_FILES. The meter
 * keeps two process-wide atomic counters fed by allocation hooks, so a target calls ResetPeak
 * before the work it measures and PeakBytes after it.
 */
#include "FuzzSupport.h"

#include "format1/DatFile1.h"
#include "format2/DatFile2.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/allocator_interface.h>

#ifdef VDAT_MEMORY_FILES
#include "platform/MemoryFiles.h"

// Paths short enough to be kept inside a string object: a file object keeps its path, and an
// extraction makes one per entry.
std::string PlaceInput(const uint8_t* data, size_t size, const char* tag)
{
    std::string path = std::string("/f/") + tag;
    MemoryFiles::Put(path, data, size);
    return path;
}

std::string SinkPath(const char* tag)
{
    std::string path = std::string("/f/") + tag;
    MemoryFiles::KeepLengthOnly(path);
    return path;
}

bool ReadBack(const std::string& path, std::vector<uint8_t>& bytes)
{
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!MemoryFiles::View(path, data, size))
        return false;
    bytes.assign(data, data + size);
    return true;
}
#else
#include <unistd.h>

namespace {

// The process id keeps fuzzers running side by side apart; within one process the same tag names
// the same file again.
std::string ScratchPath(const char* tag) { return "/tmp/vdat-fuzz-" + std::to_string(::getpid()) + "-" + tag; }

} // namespace

std::string PlaceInput(const uint8_t* data, size_t size, const char* tag)
{
    std::string path = ScratchPath(tag);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    // An empty input skips the write, but the open has already left an empty file.
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

std::string SinkPath(const char* tag) { return ScratchPath(tag); }

bool ReadBack(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    unsigned char piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(f);
    return true;
}
#endif

std::unique_ptr<CDatFileBase> OpenAsDriverDoes(const std::string& path)
{
    // Each format gets its own object. The format 2 object lives until return, so what it still
    // holds counts towards the peak while format 1 is tried.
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
    // Volatile keeps the compiler from dropping the reads as unused.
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
        // No index is passed: the entry is the one the search stands at.
        archive.ExtractFile(stream);
        // Closed before the length is taken, so that buffered bytes count too.
        stream.Close();
        // What an extraction writes is bounded by the entry's real size.
        if (out.GetLength() > archive.GetFileDescriptor(i).RealSize)
            std::abort();
    }
}

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void OnMalloc(const volatile void*, size_t size)
{
    // fetch_add returns the old value, so size is added again: 100 live plus 50 gives 150. A
    // failed exchange reloads peak, and the loop ends once another thread has stored as much or
    // more.
    const int64_t live = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

void OnFree(const volatile void* p)
{
    // Blocks from before a reset may be freed after it, taking the signed count below zero.
    if (p != nullptr)
        g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

} // namespace

void ResetPeak()
{
    static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    if (!installed)
        std::abort();
    g_live = 0;
    g_peak = 0;
}

uint64_t PeakBytes() { return static_cast<uint64_t>(g_peak.load()); }

#include "app/Commands.h"

#include "app/PackAheadPool.h"
#include "app/Paths.h"
#include "app/UnpackAheadPool.h"
#include "archive/DatFileBase.h"
#include "platform/Archive.h"
#include "platform/Console.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace {

bool g_entryLineOpen = false;

} // namespace

std::string Displayed(const std::string& text)
{
    static const bool terminal = StandardOutputIsTerminal();
    if (!terminal)
        return text;
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

void BeginEntryLine(const char* verb, const std::string& name)
{
    std::printf("%s: %s", verb, Displayed(name).c_str());
    g_entryLineOpen = true;
}

void EndEntryLine(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout); // progress shows as it happens, also when the output goes to a file or pipe
    g_entryLineOpen = false;
}

bool EntryLineOpen() { return g_entryLineOpen; }

int FailureStatus(int command)
{
    switch (command) {
    case Add:
        return 4;
    case Extract:
        return 3;
    case Delete:
        return 2;
    case Shrink:
        return 5;
    }
    return 1;
}

// ---- List

int ListCommand(const OptionRecord&, CDatFileBase& archive)
{
    std::printf("   Length      Packed     Type   Name\n");
    std::printf(" ---------- ----------- -------- ---------------\n");
    uint32_t total = 0; // wraps around like the 32-bit sizes it adds
    for (int i = 0; i < archive.GetFileCount(); ++i) {
        CFileDescriptorBase e = archive.GetFileDescriptor(i);
        total += e.RealSize;
        std::printf("%11u %11u  %s  %s\n", e.RealSize, e.PackedSize, e.Packed ? "Packed" : "Stored",
                    Displayed(e.Name).c_str());
    }
    std::printf(" ----------                      ---------------\n");
    std::printf("%11u                        %u file(s)\n", total, static_cast<unsigned>(archive.GetFileCount()));
    return 0;
}

// ---- Add

namespace {

constexpr uint64_t EntrySizeLimit = uint64_t(1) << 32; // entry sizes are 32-bit

// Called for each file a mask finds, with its disk path and entry name; false stops the
// enumeration of that directory.
using FoundFile = std::function<bool(const std::string& diskPath, const std::string& name)>;

// Walks what one disk mask matches, entering subdirectories whose names match the file mask
// when recursing. A failure inside a subdirectory ends that subdirectory only. False when the
// mask finds nothing or a file stops the walk.
bool WalkMask(const std::string& diskMask, const std::string& archiveDir, bool recurse, const FoundFile& found)
{
    const std::string diskDir = GetDirectoryPart(diskMask, true);
    const std::string fileMask = GetFileNamePart(diskMask);
    CDirectoryEnumerator items;
    if (!items.FindFirst(diskMask))
        return false;
    do {
        ThrowIfInterrupted();
        const std::string name = items.GetName();
        if (name == "." || name == "..")
            continue;
        if (items.IsDirectory()) {
            if (recurse)
                WalkMask(diskDir + name + "\\" + fileMask, archiveDir.empty() ? name : archiveDir + "\\" + name, recurse,
                         found);
            continue;
        }
        if (!found(diskDir + name, archiveDir.empty() ? name : archiveDir + "\\" + name))
            return false;
    } while (items.FindNext());
    return true;
}

// Adds one found file; false (after its line) when it cannot be read or stored.
bool AddOne(const OptionRecord& options, CDatFileBase& archive, const std::string& diskPath, const std::string& name,
            uint32_t& count)
{
    CFile file;
    if (!file.Open(diskPath, OpenMode::SourceRead))
        return false;
    CArchive input(&file, CArchive::load);
    const std::string entryName = options.TargetDir + name;
    BeginEntryLine("Adding", entryName);
    const uint64_t length = file.GetLength();
    // A file of 4 GiB or more cannot be an entry: its size does not fit the catalog.
    if (length >= EntrySizeLimit ||
        !archive.AddFile(input, static_cast<uint32_t>(length), entryName, options.CompressionLevel)) {
        EndEntryLine(" Error!!!\n");
        return false;
    }
    EndEntryLine("\n");
    ++count;
    return true;
}

// Installs a pool as the provider for the life of this object.
template <typename Pool, void (*Install)(typename Pool::Provider*)>
class AheadScope {
public:
    explicit AheadScope(std::unique_ptr<Pool> pool) : m_pool(std::move(pool)) { Install(m_pool.get()); }
    ~AheadScope()
    {
        Install(nullptr);
        m_pool.reset(); // stops and joins the workers
    }

private:
    std::unique_ptr<Pool> m_pool;
};
using PackAheadScope = AheadScope<CPackAheadPool, SetPackAheadProvider>;

} // namespace

int AddCommand(const OptionRecord& options, CDatFileBase& archive)
{
    if (!archive.Open(options.ArchivePath, OpenMode::ArchiveAdd)) {
        std::printf("Error: Unable open file %s\n", options.ArchivePath.c_str());
        return 1;
    }
    // With more than one thread, workers pack the files the masks find ahead of the writer;
    // everything the user sees and the archive's bytes come from this thread alone.
    std::unique_ptr<PackAheadScope> ahead;
    const unsigned threads = PackThreadCount();
    if (threads > 1 && options.CompressionLevel != 0) {
        std::vector<std::string> paths;
        for (const std::string& mask : options.FileList)
            WalkMask(mask, ArchiveDirectoryOfMask(mask), options.Recurse, [&](const std::string& path, const std::string&) {
                paths.push_back(path);
                return true;
            });
        if (paths.size() > 1)
            ahead = std::make_unique<PackAheadScope>(
                std::make_unique<CPackAheadPool>(archive, options.CompressionLevel, std::move(paths), threads));
    }
    uint32_t count = 0;
    for (const std::string& mask : options.FileList)
        if (!WalkMask(mask, ArchiveDirectoryOfMask(mask), options.Recurse,
                      [&](const std::string& path, const std::string& name) {
                          return AddOne(options, archive, path, name, count);
                      }))
            return 4;
    std::printf("----------\n");
    std::printf("%u file(s) added\n", count);
    return 0;
}

// ---- Extract

namespace {

using UnpackAheadScope = AheadScope<CUnpackAheadPool, SetUnpackAheadProvider>;

// With more than one thread, workers unpack the entries the masks find ahead of the writer.
std::unique_ptr<UnpackAheadScope> StartUnpackAhead(const OptionRecord& options, CDatFileBase& archive)
{
    const unsigned threads = PackThreadCount();
    if (threads <= 1)
        return nullptr;
    std::vector<int> indices;
    std::vector<CFileDescriptorBase> entries;
    for (const std::string& mask : options.FileList)
        for (int index = archive.FindFirst(mask); index != -1; index = archive.FindFile()) {
            indices.push_back(index);
            entries.push_back(archive.GetFileDescriptor(index));
        }
    if (indices.size() < 2)
        return nullptr;
    return std::make_unique<UnpackAheadScope>(
        std::make_unique<CUnpackAheadPool>(archive, archive.File.GetFilePath(), indices, entries, threads));
}

} // namespace

int ExtractCommand(const OptionRecord& options, CDatFileBase& archive)
{
    uint32_t count = 0;
    if (!options.OutputDir.empty() && !CreatePath(options.OutputDir)) {
        std::printf("Error: Unable create output directory\n");
        return 3;
    }
    const std::unique_ptr<UnpackAheadScope> ahead = StartUnpackAhead(options, archive);
    std::string madeDirectory = options.OutputDir; // created above, or the current directory
    for (const std::string& mask : options.FileList) {
        for (int index = archive.FindFirst(mask); index != -1; index = archive.FindFile()) {
            CFileDescriptorBase e = archive.GetFileDescriptor(archive.GetCurrentIndex());
            BeginEntryLine("Extracting", e.Name);
            std::string directory, file;
            SplitEntryName(e.Name, directory, file);
            const std::string outputPath = options.OutputDir + (options.NoPaths ? file : directory + file);
            if (LeavesOutputDirectory(options.NoPaths ? file : e.Name)) {
                EndEntryLine("");
                std::printf(" Error!!! Unable open out file %s\n", Displayed(outputPath).c_str());
                return 3;
            }
            // Entries of one directory come together; its path is made sure of once for them.
            if (!options.NoPaths && options.OutputDir + directory != madeDirectory) {
                if (!CreatePathBelow(options.OutputDir, directory))
                    return 3; // the line stays open; the driver's "\n" ends it
                madeDirectory = options.OutputDir + directory;
            }
            // No link below the output directory is followed, and the file at the path is
            // replaced when the new one is complete (at Close), never written through.
            CFile out;
            if (!out.Open(options.OutputDir, options.NoPaths ? file : directory + file, OpenMode::ExtractWrite)) {
                EndEntryLine("");
                std::printf(" Error!!! Unable open out file %s\n", Displayed(outputPath).c_str());
                return 3;
            }
            CArchive stream(&out, CArchive::store);
            if (!archive.ExtractFile(stream)) {
                EndEntryLine(" Error!!!\n");
                stream.Close();
                out.Close();
                return 3;
            }
            ++count;
            EndEntryLine("\n");
            stream.Close();
            out.Close();
        }
    }
    std::printf("----------\n");
    std::printf("%u file(s) extracted\n", count);
    return 0;
}

// ---- Delete

int DeleteCommand(const OptionRecord& options, CDatFileBase& archive)
{
    uint32_t count = 0;
    for (const std::string& mask : options.FileList) {
        for (int index = archive.FindFirst(mask); index != -1; index = archive.FindFile()) {
            ThrowIfInterrupted();
            CFileDescriptorBase e = archive.GetFileDescriptor(archive.GetCurrentIndex());
            BeginEntryLine("Deleting", e.Name);
            if (!archive.DeleteFile()) {
                EndEntryLine(" Error!!!\n");
                return 2;
            }
            ++count;
            EndEntryLine("\n");
        }
    }
    std::printf("----------\n");
    std::printf("%u file(s) deleted\n", count);
    return 0;
}

// ---- Shrink

namespace {

CDatFileBase* g_shrinking = nullptr;
uint32_t g_moved = 0;

void ReportMove(int index)
{
    CFileDescriptorBase e = g_shrinking->GetFileDescriptor(index);
    ++g_moved;
    std::printf("Moving: %s\n", Displayed(e.Name).c_str());
    std::fflush(stdout);
}

} // namespace

int ShrinkCommand(const OptionRecord&, CDatFileBase& archive)
{
    const uint32_t oldSize = static_cast<uint32_t>(archive.GetArchiveLength());
    g_shrinking = &archive;
    if (!archive.Shrink(ReportMove)) {
        std::printf("Error: Unable shrink file\n");
        return 5;
    }
    std::printf("----------\n");
    std::printf("%u file(s) moved. Old size: %u bytes. New size: %u bytes \n", g_moved, oldSize,
                static_cast<uint32_t>(archive.GetArchiveLength()));
    return 0;
}

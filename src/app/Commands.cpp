#include "app/Commands.h"

#include "app/ExtractAhead.h"
#include "app/PackAhead.h"
#include "app/Paths.h"
#include "app/SourceWalk.h"
#include "app/WorkPool.h"
#include "archive/DatFileBase.h"
#include "archive/PackedPieces.h"
#include "archive/Progress.h"
#include "platform/Archive.h"
#include "platform/Console.h"
#include "platform/DirectoryHandle.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The per-entry line that is open: its text, and since when. On a terminal, an entry that takes
// longer than ProgressDelay shows how far it is behind its name, rewritten in place ("\r"), and
// the line is put back as it was before it is completed.
// While the writer waits for a worker to pack a file, the file's line may show on a terminal
// before it is begun (Pending): the line then continues from there, or is wiped when the file
// turns out to have no line (it cannot be opened).
struct EntryLine {
    bool Open = false;
    bool Pending = false;
    std::string Text;
    std::chrono::steady_clock::time_point Start;
    int Shown = -1; // the percentage shown, -1: none
};
EntryLine g_line;
constexpr size_t ProgressWidth = 6; // "  100%"

// One second, or VDAT_PROGRESS_DELAY_MS (the tests show progress at once with 0).
std::chrono::milliseconds ProgressDelay()
{
    static const std::chrono::milliseconds delay = [] {
        if (const char* env = std::getenv("VDAT_PROGRESS_DELAY_MS")) {
            char* end = nullptr;
            const long ms = std::strtol(env, &end, 10);
            if (end != env && *end == '\0' && ms >= 0)
                return std::chrono::milliseconds(ms);
        }
        return std::chrono::milliseconds(1000);
    }();
    return delay;
}

bool OnTerminal()
{
    static const bool terminal = StandardOutputIsTerminal();
    return terminal;
}

void ShowEntryProgress(uint64_t done, uint64_t total)
{
    if (!OnTerminal() || !(g_line.Open || g_line.Pending) || total == 0 ||
        std::chrono::steady_clock::now() - g_line.Start < ProgressDelay())
        return;
    const int percent = static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    if (percent <= g_line.Shown)
        return; // never backwards: storing after packing copies the bytes once more
    g_line.Shown = percent;
    std::printf("\r%s  %d%%", g_line.Text.c_str(), percent);
    std::fflush(stdout);
}

// What a worker reports while the writer waits for it: shown as the writer's own progress.
void ShowWorkerProgress(int percent)
{
    if (percent >= 0)
        ShowEntryProgress(static_cast<uint64_t>(percent), 100);
}

// The line of a file that the writer waits for, before it is begun.
void ShowPendingLine(const char* verb, const std::string& name, int percent)
{
    if (!OnTerminal() || percent < 0)
        return;
    if (!g_line.Pending) {
        g_line.Pending = true;
        g_line.Text = std::string(verb) + ": " + Displayed(name);
        g_line.Start = std::chrono::steady_clock::now();
        g_line.Shown = -1;
    }
    ShowEntryProgress(static_cast<uint64_t>(percent), 100);
}

// The pending line does not become a line: what it showed is wiped.
void DropPendingLine()
{
    if (g_line.Pending && g_line.Shown >= 0) {
        std::printf("\r%*s\r", static_cast<int>(g_line.Text.size() + ProgressWidth), "");
        std::fflush(stdout);
    }
    g_line.Pending = false;
    g_line.Shown = -1;
}

// The length of the valid UTF-8 sequence at text[i] (shortest form, no surrogate, at most
// U+10FFFF), 0 when none starts there.
size_t Utf8SequenceAt(const std::string& text, size_t i)
{
    auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    auto within = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The range of the second byte after each lead byte; the bytes after it are 0x80-0xBF.
    unsigned low = 0x80, high = 0xBF;
    size_t length;
    if (within(lead, 0xC2, 0xDF))
        length = 2;
    else if (within(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (within(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (!within(byte(1), low, high))
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (!within(byte(k), 0x80, 0xBF))
            return 0;
    return length;
}

} // namespace

std::string ShownOnTerminal(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceAt(text, i);
        if (length == 0) {
            // A byte of no valid sequence: 0x80-0x9F is a control character of 8-bit terminals;
            // the bytes above are letters of 8-bit code pages.
            shown += c <= 0x9F ? '?' : static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
            // C0, DEL, and the C1 controls U+0080-U+009F, which some UTF-8 terminals act on.
            shown += '?';
            i += length;
        } else {
            shown.append(text, i, length);
            i += length;
        }
    }
    return shown;
}

std::string Displayed(const std::string& text) { return OnTerminal() ? ShownOnTerminal(text) : text; }

void BeginEntryLine(const char* verb, const std::string& name)
{
    const std::string text = std::string(verb) + ": " + Displayed(name);
    if (g_line.Pending && g_line.Shown >= 0 && g_line.Text == text) {
        // Shown already, with its progress: the line goes on from there.
        g_line.Pending = false;
        g_line.Open = true;
        return;
    }
    DropPendingLine();
    g_line.Text = text;
    std::fputs(g_line.Text.c_str(), stdout);
    g_line.Open = true;
    g_line.Start = std::chrono::steady_clock::now();
    g_line.Shown = -1;
}

void EndEntryLine(const char* text)
{
    if (g_line.Shown >= 0)
        std::printf("\r%s%*s\r%s", g_line.Text.c_str(), static_cast<int>(ProgressWidth), "", g_line.Text.c_str());
    std::fputs(text, stdout);
    std::fflush(stdout); // progress shows as it happens, also when the output goes to a file or pipe
    g_line.Open = false;
    g_line.Shown = -1;
}

bool EntryLineOpen() { return g_line.Open; }

namespace {

// The entry lines of the thread that calls it show their progress while the result lives, when
// the output is a terminal.
std::optional<CProgressScope> EntryProgressOnTerminal()
{
    if (!OnTerminal())
        return std::nullopt;
    return std::optional<CProgressScope>(std::in_place, ShowEntryProgress);
}

} // namespace

void PrintCatalogRoom(CDatFileBase& archive)
{
    // A shrink's last "Moving:" line may still be open: it ends first.
    auto endLine = [] {
        if (EntryLineOpen())
            EndEntryLine("\n");
    };
    archive.RoomProgress.Start = [endLine] {
        endLine();
        std::printf("Freeing space for catalog...\n");
    };
    archive.RoomProgress.Moved = [](uint32_t moved, uint32_t total) {
        std::printf("Moved: %u of %u byte(s)\r", moved, total);
        std::fflush(stdout); // the line ends in "\r": nothing else would show it
    };
    archive.RoomProgress.Done = [endLine] {
        endLine();
        std::printf("\nSpace are freed.\n");
    };
}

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

// Releases the writer's turn at a file of the walk however AddOne ends.
class FinishGuard {
public:
    FinishGuard(CPackAhead* ahead, size_t i) : m_ahead(ahead), m_i(i) {}
    ~FinishGuard()
    {
        if (m_ahead)
            m_ahead->Finish(m_i);
    }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

private:
    CPackAhead* m_ahead;
    size_t m_i;
};

// Adds one found file, from what a worker packed when there is such; false (after its line)
// when it cannot be read or stored.
bool AddOne(const OptionRecord& options, CDatFileBase& archive, const CSourceWalk::File& found, CPackAhead* ahead,
            size_t i, uint32_t& count)
{
    const FinishGuard finish(ahead, i);
    // A line shown while waiting that does not become the file's line goes, also on an error.
    struct PendingGuard {
        ~PendingGuard() { DropPendingLine(); }
    } pending;
    const std::string entryName = options.TargetDir + found.Name;
    CPackAhead::Packed* packed =
        ahead ? ahead->Take(i, [&](int percent) { ShowPendingLine("Adding", entryName, percent); }) : nullptr;
    if (packed && archive.PackDependsOnState(packed->Length, options.CompressionLevel))
        packed = nullptr; // packed from the wrong state: the writer packs it in its turn
    CFile own;
    CFile* file = &own;
    if (packed)
        file = &packed->Source; // read again, from its first byte, only when packing saves nothing
    else if (!own.Open(found.DiskPath, OpenMode::SourceRead)) {
        DropPendingLine();
        return false;
    }
    BeginEntryLine("Adding", entryName);
    const uint64_t length = packed ? packed->Length : file->GetLength();
    // A large file that workers pack in pieces, when it still has the length they planned for.
    CPieceSource* pieces = ahead && !packed ? ahead->Pieces(i) : nullptr;
    if (pieces && length == found.Length) {
        auto& piecewise = dynamic_cast<CPiecewisePacking&>(archive);
        if (!piecewise.AddFileInPieces(own, static_cast<uint32_t>(length), entryName, options.CompressionLevel,
                                       *pieces)) {
            EndEntryLine(" Error!!!\n");
            return false;
        }
        EndEntryLine("\n");
        ++count;
        return true;
    }
    // A small file the writer packs itself is read whole, once (fewer bytes when it shrank:
    // then the entry fails as a short read from the file would).
    std::vector<unsigned char> whole;
    std::optional<CArchive> input;
    if (!packed && length <= WholeReadLimit) {
        whole.resize(static_cast<size_t>(length));
        whole.resize(own.Read(whole.data(), whole.size()));
        input.emplace(whole.data(), whole.size());
    } else {
        input.emplace(file, CArchive::load);
    }
    // A file of 4 GiB or more cannot be an entry: its size does not fit the catalog.
    if (length >= SizeLimit || !archive.AddFile(*input, static_cast<uint32_t>(length), entryName,
                                                options.CompressionLevel, packed ? &packed->Output : nullptr)) {
        EndEntryLine(" Error!!!\n");
        return false;
    }
    EndEntryLine("\n");
    ++count;
    return true;
}

} // namespace

int AddCommand(const OptionRecord& options, CDatFileBase& archive)
{
    if (!archive.Open(options.ArchivePath, OpenMode::ArchiveAdd)) {
        std::printf("Error: Unable open file %s\n", Displayed(options.ArchivePath).c_str());
        return 1;
    }
    // The masks are walked once; the files are then added in that order. With more than one
    // thread, workers pack them ahead of the writer; everything the user sees and the
    // archive's bytes come from this thread alone.
    const unsigned threads = WorkerThreadCount();
    const CSourceWalk walk(options.FileList, options.Recurse, threads);
    std::unique_ptr<CPackAhead> ahead;
    if (threads > 1 && options.CompressionLevel != 0 && WorthPackingAhead(archive, options.CompressionLevel, walk))
        ahead = std::make_unique<CPackAhead>(archive, options.CompressionLevel, walk, threads);
    const std::optional<CProgressScope> progress = EntryProgressOnTerminal();
    uint32_t count = 0;
    for (size_t m = 0; m < options.FileList.size(); ++m)
        if (!walk.Replay(m, [&](size_t i) { return AddOne(options, archive, walk.Files()[i], ahead.get(), i, count); }))
            return 4;
    if (ahead)
        ahead->Close();
    std::printf("----------\n");
    std::printf("%u file(s) added\n", count);
    return 0;
}

// ---- Extract

namespace {

// The output path of an entry, and the part of its name that the path is built from.
struct OutputOf {
    std::string Directory; // the entry's directory below the output folder ("" with -p)
    std::string Below;     // the output path below the output folder
    std::string Path;
    std::string Part;
};

OutputOf OutputPathOf(const OptionRecord& options, const std::string& name)
{
    std::string directory, file;
    SplitEntryName(name, directory, file);
    if (options.NoPaths)
        return {std::string(), file, options.OutputDir + file, file};
    return {directory, directory + file, options.OutputDir + directory + file, name};
}

// With more than one thread, workers extract the entries the masks find ahead of the writer,
// into the output folder held by folder.
std::unique_ptr<CExtractAhead> StartExtractAhead(const OptionRecord& options, CDatFileBase& archive,
                                                 const CDirectoryHandle& folder)
{
    const unsigned threads = WorkerThreadCount();
    if (threads <= 1)
        return nullptr;
    std::vector<CExtractAhead::Job> jobs;
    for (const std::string& mask : options.FileList)
        for (int index = archive.FindFirst(mask); index != -1; index = archive.FindFile()) {
            CExtractAhead::Job job;
            job.Entry = archive.GetFileDescriptor(index);
            const OutputOf out = OutputPathOf(options, job.Entry.Name);
            job.OutputPath = out.Path;
            job.Base = options.OutputDir;
            job.Directory = out.Directory;
            job.Below = out.Below;
            job.Eligible = !LeavesOutputDirectory(out.Part);
            jobs.push_back(std::move(job));
        }
    if (jobs.size() < 2)
        return nullptr;
    MarkEligibleJobs(jobs);
    return std::make_unique<CExtractAhead>(archive, archive.File.GetFilePath(), folder, std::move(jobs), threads);
}

// The directories an extraction writes into, as handles: the output folder, held from the
// start, and the directory of the entries being extracted. Before the program writes a file
// into that directory itself, the directory is found again from the output folder (one call
// where the system has it; made when missing) unless it was just made sure of: a directory that
// another process moved away meanwhile, with a link put in its place, is then refused, where a
// handle kept from an earlier entry would still lead to the moved directory.
class COutputDirectories {
public:
    // The output folder (made before, or the current directory when empty); a link is followed.
    void Open(const std::string& outputDir) { m_folder.Open(outputDir); }
    const CDirectoryHandle& Folder() const { return m_folder; }
    // True when the directory below the output folder ("": the folder itself) is the one held.
    bool Holds(const std::string& directory) const { return directory == m_directory; }
    // Makes sure of the directory below the output folder, never through a link, and holds it;
    // asks nothing when it was made sure of and no file has been opened in it since.
    BelowResult Enter(const std::string& directory)
    {
        if (directory.empty() || (m_fresh && directory == m_directory)) {
            m_directory = directory;
            return BelowResult::Made;
        }
        m_directory.clear();
        const BelowResult result = m_current.MakeBelow(m_folder, directory);
        if (result == BelowResult::Made) {
            m_directory = directory;
            m_fresh = true;
        }
        return result;
    }
    // Opens the entry's file below the directory held. The file keeps the entry's directory (to
    // name the file at Close); it is found again before the next file is opened in it.
    bool OpenFile(CFile& file, const std::string& below, OpenMode mode)
    {
        m_fresh = false;
        return m_directory.empty() ? file.Open(m_folder, below, mode) : file.Open(std::move(m_current), below, mode);
    }

private:
    CDirectoryHandle m_folder;
    CDirectoryHandle m_current;
    std::string m_directory; // the one held ("": the folder; also after a failure)
    bool m_fresh = false;
};

// An extract command's state while it goes through the entries.
struct ExtractRun {
    const OptionRecord& Options;
    CDatFileBase& Archive;
    COutputDirectories Directories;
    std::unique_ptr<CExtractAhead> Ahead;
    std::string NotedDirectory; // the entry directory the workers were last told of
    uint32_t Count = 0;
};

void PrintUnableToOpen(const std::string& outputPath, const char* reason = "")
{
    EndEntryLine("");
    std::printf(" Error!!! Unable open out file %s%s\n", Displayed(outputPath).c_str(), reason);
}

// Makes sure of the entry's directory; false (after its message, if any) when the entry cannot
// go there.
bool EnterDirectoryOf(ExtractRun& run, const OutputOf& out)
{
    switch (run.Directories.Enter(out.Directory)) {
    case BelowResult::Made:
        break;
    case BelowResult::LinkFound:
        PrintUnableToOpen(out.Path, ": a link in its path is not followed");
        return false;
    case BelowResult::Failed:
        return false; // the line stays open; the driver's "\n" ends it
    }
    // Entries of one directory come together; the workers are told of it once for them.
    if (run.Ahead && out.Directory != run.NotedDirectory) {
        run.Ahead->NoteDirectory(run.Options.OutputDir, out.Directory);
        run.NotedDirectory = out.Directory;
    }
    return true;
}

// Writes the entry's file itself (no worker has); false after its message when it cannot.
bool WriteEntry(ExtractRun& run, const OutputOf& out, size_t job)
{
    struct Release {
        CExtractAhead* Ahead;
        size_t Job;
        ~Release()
        {
            if (Ahead)
                Ahead->Finish(Job);
        }
    } release{run.Ahead.get(), job};
    if (!EnterDirectoryOf(run, out))
        return false;
    // No link below the output directory is followed, and the file at the path is replaced
    // when the new one is complete (at Close), never written through. A directory that only a
    // worker has made for a later entry is not there yet.
    CFile outFile;
    if ((run.Ahead && run.Ahead->PassesUnmadeDirectory(job)) ||
        !run.Directories.OpenFile(outFile, out.Below.substr(out.Directory.size()), OpenMode::ExtractWrite)) {
        PrintUnableToOpen(out.Path);
        return false;
    }
    CArchive stream(&outFile, CArchive::store);
    const bool ok = run.Archive.ExtractFile(stream);
    if (ok)
        ++run.Count;
    EndEntryLine(ok ? "\n" : " Error!!!\n");
    stream.Close();
    outFile.Close();
    return ok;
}

// Extracts the search's current entry, the job-th of the command; false after its message
// when it fails, which ends the command.
bool ExtractOne(ExtractRun& run, size_t job)
{
    const CFileDescriptorBase e = run.Archive.GetFileDescriptor(run.Archive.GetCurrentIndex());
    BeginEntryLine("Extracting", e.Name);
    const OutputOf out = OutputPathOf(run.Options, e.Name);
    if (LeavesOutputDirectory(out.Part)) {
        PrintUnableToOpen(out.Path);
        return false;
    }
    // Entries of one directory come together: it is made sure of at the first of them, also when
    // a worker writes that one.
    if (!run.Directories.Holds(out.Directory) && !EnterDirectoryOf(run, out))
        return false;
    bool ok = false;
    if (!run.Ahead || !run.Ahead->Take(job, ok, ShowWorkerProgress))
        return WriteEntry(run, out, job);
    // A worker has written the file; a stop request is seen here as it would be while writing it.
    run.Ahead->Finish(job);
    ThrowIfInterrupted();
    if (ok)
        ++run.Count;
    EndEntryLine(ok ? "\n" : " Error!!!\n");
    return ok;
}

} // namespace

int ExtractCommand(const OptionRecord& options, CDatFileBase& archive)
{
    if (!options.OutputDir.empty() && !CreatePath(options.OutputDir)) {
        std::printf("Error: Unable create output directory\n");
        return 3;
    }
    ExtractRun run{options, archive, {}, nullptr, std::string(), 0};
    run.Directories.Open(options.OutputDir); // created above, or the current directory
    run.Ahead = StartExtractAhead(options, archive, run.Directories.Folder());
    const std::optional<CProgressScope> progress = EntryProgressOnTerminal();
    if (run.Ahead)
        run.Ahead->NoteDirectory(options.OutputDir, std::string());
    size_t job = 0; // the cursor over what the workers were given: the same search, in order
    for (const std::string& mask : options.FileList)
        for (int index = archive.FindFirst(mask); index != -1; index = archive.FindFile(), ++job)
            if (!ExtractOne(run, job))
                return 3;
    std::printf("----------\n");
    std::printf("%u file(s) extracted\n", run.Count);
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

// An entry's line stays open until the next one begins, so that a long move shows its progress
// on a terminal behind it; the bytes printed are those of whole lines.
void ReportMove(int index)
{
    CFileDescriptorBase e = g_shrinking->GetFileDescriptor(index);
    ++g_moved;
    if (EntryLineOpen())
        EndEntryLine("\n");
    BeginEntryLine("Moving", e.Name);
    std::fflush(stdout);
}

} // namespace

int ShrinkCommand(const OptionRecord&, CDatFileBase& archive)
{
    const uint32_t oldSize = static_cast<uint32_t>(archive.GetArchiveLength());
    g_shrinking = &archive;
    bool shrunk;
    {
        const std::optional<CProgressScope> progress = EntryProgressOnTerminal();
        try {
            shrunk = archive.Shrink(ReportMove);
        } catch (...) {
            if (EntryLineOpen())
                EndEntryLine("\n");
            throw;
        }
        if (EntryLineOpen())
            EndEntryLine("\n");
    }
    if (!shrunk) {
        std::printf("Error: Unable shrink file\n");
        return 5;
    }
    std::printf("----------\n");
    std::printf("%u file(s) moved. Old size: %u bytes. New size: %u bytes \n", g_moved, oldSize,
                static_cast<uint32_t>(archive.GetArchiveLength()));
    return 0;
}

#include "app/Driver.h"

#include "app/Commands.h"
#include "app/JournalSession.h"
#include "app/Options.h"
#include "archive/DatFileBase.h"
#include "platform/Exceptions.h"
#include "platform/Interrupt.h"
#include "platform/Memory.h"

#include <cstdio>
#include <new>
#include <string>

namespace {

void PrintBanner()
{
    std::printf("Vextral DAT file packer/unpacker, version 2.33a\n");
    std::printf("Copyright (C) 2026 The vdat developers\n");
    std::printf("Contact: vdat developers <vdat@example.org>\n");
    std::printf("\n");
}

void ReportError(const std::string& what)
{
    if (EntryLineOpen())
        EndEntryLine(" Error!!!\n");
    std::printf("Error: %s\n", Displayed(what).c_str());
}

// Runs f; an error raised by the file layer or the allocator is reported as one "Error: "
// line. Returns false when one was raised.
template <typename F>
bool Guarded(F f)
{
    try {
        f();
        return true;
    } catch (const CException& e) {
        ReportError(e.Describe());
    } catch (const std::bad_alloc&) {
        ReportError("Out of memory");
    }
    return false;
}

int RunCommand(const OptionRecord& options, CDatFileBase& archive)
{
    switch (options.Command) {
    case Add:
        return AddCommand(options, archive);
    case Extract:
        return ExtractCommand(options, archive);
    case Delete:
        return DeleteCommand(options, archive);
    case List:
        return ListCommand(options, archive);
    case Shrink:
        return ShrinkCommand(options, archive);
    }
    return 1;
}

} // namespace

void PrintUsage(const char* program)
{
    std::printf("Usage: %s <command> [options] [-t dir] [-d dir] DAT_file [list | @response_file]\n",
                Displayed(program).c_str());
    std::printf("\n");
    std::printf("Commands\n");
    std::printf("  a: Add files to DAT file. Create new if DAT file does not exist\n");
    std::printf("  x: Extract files from DAT file\n");
    std::printf("  d: Delete files from DAT file (only info about files)\n");
    std::printf("  l: List files in DAt file\n");
    std::printf("  k: Shrink DAT file\n");
    std::printf("\n");
    std::printf("Options\n");
    std::printf("  -s: create Vextral 1 DAT file\n");
    std::printf("  -r: recurse into subdirectories\n");
    std::printf("  -0..9: Compression method\n");
    std::printf("         (Vextral1: 0 - store, other numbers - compress (default))\n");
    std::printf("         (Vextral2: 0 - store, 1 - best speed, 9 - best compression (default))\n");
    std::printf("  -p: extract without paths\n");
    std::printf("  -d: extract files into specified directory\n");
    std::printf("  -t: add files to specified directory of DAT file\n");
    std::printf("  --: end of options\n");
    std::printf("\n");
}

int RunDriver(int argc, const char* const* argv, CDatFileBase& format1, CDatFileBase& format2)
{
    InstallInterruptHandlers();
    PrintCatalogRoom(format1);
    PrintCatalogRoom(format2);
    ReturnLargeBuffersToTheSystem();
    PrintBanner();
    if (argc < 3) {
        PrintUsage(argc > 0 ? argv[0] : "vdat");
        return 0;
    }
    OptionRecord options;
    int parsed = 0;
    // A response file that opens but cannot be read fails like the other files of the
    // command line: one "Error: " line and status 1.
    if (!Guarded([&] { parsed = ParseCommandLine(argc, argv, options); }))
        return 1;
    if (parsed < 0) {
        std::fputs(ParseMessage(parsed), stdout);
        return 1;
    }

    // A journal left by an interrupted run is applied before anything reads the archive: a
    // half-changed file must never be taken for the other format or listed as it is.
    CJournalSession journal(options.ArchivePath);
    {
        std::string said, refused;
        bool proceed = false;
        if (!Guarded([&] { proceed = journal.RecoverLeftover(said, refused); }))
            return 1;
        if (!said.empty())
            std::printf("%s\n", Displayed(said).c_str());
        if (!proceed) {
            ReportError(refused);
            return 1;
        }
    }
    // The commands that change the archive do it through the journal.
    const bool journaled = options.Command == Add || options.Command == Delete || options.Command == Shrink;

    CDatFileBase* archive = nullptr;
    int status = 1;
    if (options.Command == Add) {
        archive = options.CreateFormat1 ? &format1 : &format2;
        // A format-2 archive is never taken for format 1: its first bytes may happen to read
        // as a format-1 catalog, which would then be written over its data.
        bool isFormat2 = false;
        if (options.CreateFormat1 && !Guarded([&] {
                isFormat2 = format2.Open(options.ArchivePath, OpenMode::ArchiveRead) && format2.GetArchiveLength() > 0;
                format2.Close();
            }))
            return 1;
        journal.Attach(*archive);
        if (isFormat2) {
            std::printf("Error: Unable open file %s\n", Displayed(options.ArchivePath).c_str());
            status = 1;
        } else if (!Guarded([&] { status = RunCommand(options, *archive); })) {
            status = FailureStatus(options.Command);
        }
    } else {
        const OpenMode mode =
            options.Command == Extract || options.Command == List ? OpenMode::ArchiveRead : OpenMode::ArchiveReadWrite;
        if (!Guarded([&] {
                if (format2.Open(options.ArchivePath, mode))
                    archive = &format2;
                else if (format1.Open(options.ArchivePath, mode))
                    archive = &format1;
            }))
            return 1;
        if (archive == nullptr) {
            std::printf("Error: Unable open file %s\n", Displayed(options.ArchivePath).c_str());
            return 1;
        }
        if (journaled)
            journal.Attach(*archive);
        if (!Guarded([&] { status = RunCommand(options, *archive); }))
            status = FailureStatus(options.Command);
    }

    std::printf("\n");
    std::printf("Flushing buffers...\n");
    const bool flushed = Guarded([&] { archive->Flush(); });
    if (!Guarded([&] { journal.Finish(flushed); }) && status == 0)
        status = FailureStatus(options.Command);
    if (!flushed) {
        archive->Discard(); // the catalog could not be written; no later flush tries again
        if (status == 0)
            status = FailureStatus(options.Command);
    }
    if (status == 0 && InterruptSignal() != 0) {
        // The stop came after the command's last check: everything is written, but the run
        // did not end as asked, and says why.
        ReportError(CInterruptException(InterruptSignal()).Describe());
        status = FailureStatus(options.Command);
    }
    std::fflush(stdout);
    return status;
}

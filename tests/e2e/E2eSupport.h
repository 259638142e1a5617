// Helpers of the end-to-end tests: running the binary, the texts it prints, archive images
// built byte by byte, disk trees.
#pragma once

#include "support/TestSupport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

using test::Bytes;

// The binary under test, as the tests pass it to exec (and so as argv[0]).
extern const std::string Binary;
// The program's name as its usage text shows it: argv[0] here; the Windows program, run
// through a wrapper, names itself by the path that its command line gives.
extern const std::string UsageName;

// True when the binary under test is the Windows program (run under wine). A few behaviours
// are the system's own there; the tests that meet them say which and why beside the check.
#ifdef VDAT_WINDOWS_BINARY
constexpr bool WindowsBinary = true;
#else
constexpr bool WindowsBinary = false;
#endif

// Runs the binary; environment assignments ("NAME=value") are added to the test's own. The
// Windows program writes its standard output in text mode, each "\n" as "\r\n": the result
// holds the text as the program printed it, after a check that every "\n" came as "\r\n".
test::RunResult Vdat(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& environment = {});

// Expects the exit status, the whole standard output and an empty standard error.
void ExpectRun(const test::RunResult& r, int status, const std::string& output);

// Banner, then what the command prints, then the driver's closing lines, then what the
// format prints while it flushes.
std::string Framed(const std::string& body, const std::string& afterFlush = "");
// What a format-1 flush prints while it moves total bytes of data behind a catalog that grew:
// a progress line after each piece the program moves.
std::string FreeingSpace(size_t total);
// Banner and the message of a run that stops before a command runs (no flushing lines).
std::string Refused(const std::string& message);
// The usage text for an invocation name.
std::string Usage(const std::string& program);

// One catalog entry as the archive files hold it.
struct Entry {
    std::string Name;
    bool Packed = false;
    uint32_t RealSize = 0;
    uint32_t PackedSize = 0;
    uint32_t Offset = 0;
};

// The listing table of the entries, in the order given.
std::string Listing(const std::vector<Entry>& entries);
// Lines "Verb: name\n" for each name.
std::string Lines(const std::string& verb, const std::vector<std::string>& names);

// ASCII lower case, as the catalogs fold names.
std::string Fold(const std::string& s);

// A format-2 file from its data area and its catalog records (written in the order given).
Bytes Format2File(const Bytes& data, const std::vector<Entry>& catalog);
// The catalog of a format-2 file; fails the test on a file that does not hold one.
std::vector<Entry> ReadFormat2(const Bytes& file);
// The catalog of a format-1 file in catalog order, with full names; fails the test on a
// malformed one.
std::vector<Entry> ReadFormat1(const Bytes& file);
// The bytes of an entry as they lie in the archive file.
Bytes EntryBytes(const Bytes& file, const Entry& e);

// A file as the add command meets it: its archive name, its contents, the level used.
struct Source {
    std::string Name;
    Bytes Content;
    int Level = 9;
};

// zlib stream of the contents as format 2 packs them at a level: input pieces of 65536 bytes,
// each but the last with a sync flush, through an output buffer of 65536 bytes.
Bytes Deflate(const Bytes& content, int level);
// The format-2 archive that adding the sources in this order to a new archive must give.
Bytes Format2Archive(const std::vector<Source>& sources);
// The catalog of that archive, in catalog order.
std::vector<Entry> Format2Catalog(const std::vector<Source>& sources);
// Size of the format-1 catalog that holds these archive names.
uint32_t Format1CatalogSize(const std::vector<std::string>& names);
// The format-1 archive that adding these stored files (level 0) in this order to a new
// archive must give, and its catalog.
Bytes Format1StoredArchive(const std::vector<Source>& sources);
std::vector<Entry> Format1Catalog(const std::vector<Source>& sources);

// The whole file, read in one piece: for archives of tens of MiB.
Bytes ReadLarge(const std::string& path);

// Runs the binary with VDAT_THREADS set to the number of threads.
test::RunResult WithThreads(unsigned threads, const std::vector<std::string>& args, const std::string& cwd);

// The add command in a format: "a", "-s" for format 1, the options, the archive, the names.
std::vector<std::string> AddCommand(bool format1, const std::vector<std::string>& options, const std::string& archive,
                                    const std::vector<std::string>& names);

// The cases of a randomized test: body(format1, seed) for each seed from 1 to seeds, in format 2
// and then in format 1, each traced with its format and seed (the seed that draws the case).
void ForEachFormatAndSeed(uint32_t seeds, const std::function<void(bool format1, uint32_t seed)>& body);

// Everything below a folder: files with their bytes, folders as "name/" with no bytes.
std::map<std::string, Bytes> TreeContents(const std::string& root);
// The first item at which two such trees differ, named with the side that holds it ("" when
// they are alike): for messages such as "x (only at one thread)".
std::string FirstDifference(const std::map<std::string, Bytes>& a, const std::map<std::string, Bytes>& b,
                            const std::string& aSide, const std::string& bSide);

// Every regular file below a folder, by path relative to it with "/" between levels.
std::map<std::string, Bytes> ReadTree(const std::string& root);
// Every file and folder below a folder, relative paths, folders ending in "/".
std::vector<std::string> ListTree(const std::string& root);
void WriteTree(const std::string& root, const std::map<std::string, Bytes>& files);

// The archive names that 'a -r ARCHIVE <dir>/*' gives for the tree below root/dir, in the
// order the add command meets the files (byte order of names, folders where they come).
std::vector<std::string> AddOrder(const std::string& root, const std::string& dir);

// Keeps the program from opening a file for the lifetime of the object: an exclusive flock,
// or for the Windows program, which takes no notice of flocks (its locks are the sharing modes
// of its opens), a Windows process that holds the file open without sharing.
class HeldLock {
public:
    explicit HeldLock(const std::string& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
    pid_t m_holder = -1;
    std::string m_release; // the holder lets go once this file exists
    std::string m_report;  // where the holder says that it holds the file
};

// The binary started in the background with its output going to files, for tests that
// act on it while it runs.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& cwd, const std::string& outPath);
    // The same with its standard output going to the descriptor out (the write end of a pipe that
    // the test reads, say); Wait() then gives no output, and only the errors go to errPath.
    // setup, when given, runs in the child just before exec.
    Background(const std::vector<std::string>& args, const std::string& cwd, int out, const std::string& errPath,
               const std::function<void()>& setup = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    void Signal(int signal);
    // True while the process has not ended (it is reaped by Wait only).
    bool Running();
    // Waits until the process ends or the seconds have passed; then it is killed. True when it
    // ended by itself.
    bool EndsWithin(int seconds);
    test::RunResult Wait();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
    std::string m_outPath;
    std::string m_errPath;
};

// The kernel function in which each thread of a running process waits, by thread id: its wchan
// under /proc ("0" or empty while it runs). Empty when the process has no such entries.
std::map<pid_t, std::string> WaitChannels(pid_t pid);

// Looks at the condition until it holds (true) or the patience runs out (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds patience);

} // namespace e2e

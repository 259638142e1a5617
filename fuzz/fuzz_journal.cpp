// A journal of arbitrary bytes beside an archive: recovering never crashes, hangs or holds more
// memory than a bound of the input, and never changes an archive it refuses. The input is an
// archive and a journal: the archive's length (8 bytes, little-endian), its bytes, then the
// journal's. The archive is rewritten in place each run, so that it stays the same file; a
// journal that begins with a head record is given that file's device and inode (and its CRC made
// again), so that the fuzzer reaches past the identity check.
#include "FuzzSupport.h"

#include "archive/ByteOrder.h"
#include "archive/Journal.h"
#include "archive/JournalRecord.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Recovery holds the journal's records (a few times their bytes as parsed), a plan's pieces and
// one slot, and reads the archive in pieces of 1 MiB.
constexpr uint64_t PeakPerInputByte = 8;
constexpr uint64_t PeakBase = uint64_t(3) << 20;

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void OnMalloc(const volatile void*, size_t size)
{
    const int64_t live = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

void OnFree(const volatile void* p)
{
    if (p != nullptr)
        g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

// Rewrites the file in place (the same inode every run).
void WriteInPlace(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0)
            std::abort();
        at += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Where the head record's identity lies: type (4), length (8), magic (8), version (4), old length (8).
constexpr size_t IdentityAt = journal::PayloadAt + 20;

void GiveIdentity(std::vector<uint8_t>& j, const std::string& archivePath)
{
    if (j.size() < journal::RecordOverhead + 40 ||
        readLe32(j.data()) != static_cast<uint32_t>(journal::RecordType::Head))
        return;
    const uint64_t payload =
        readLe32(j.data() + journal::LengthAt) | uint64_t(readLe32(j.data() + journal::LengthAt + 4)) << 32;
    if (payload < 40 || payload > j.size() - journal::RecordOverhead)
        return;
    struct stat st;
    if (::stat(archivePath.c_str(), &st) != 0)
        return;
    const uint64_t device = static_cast<uint64_t>(st.st_dev), index = static_cast<uint64_t>(st.st_ino);
    for (int i = 0; i < 8; ++i) {
        j[IdentityAt + i] = static_cast<uint8_t>(device >> (8 * i));
        j[IdentityAt + 8 + i] = static_cast<uint8_t>(index >> (8 * i));
    }
    writeLe32(j.data() + journal::PayloadAt + payload, journal::Crc32(j.data(), journal::PayloadAt + payload));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_hooksInstalled)
        std::abort();
    if (size < 8)
        return 0;
    uint64_t archiveLength = 0;
    for (int i = 7; i >= 0; --i)
        archiveLength = archiveLength << 8 | data[i];
    if (archiveLength > size - 8)
        return 0;
    // Memory-backed where the system has it: recovery syncs what it writes.
    static const std::string archivePath =
        (::access("/dev/shm", W_OK) == 0 ? "/dev/shm/vdat-fuzz-" : "/tmp/vdat-fuzz-") + std::to_string(::getpid()) +
        "-journal.dat";
    const std::string journalPath = archivePath + ".journal";
    WriteInPlace(archivePath, data + 8, archiveLength);
    std::vector<uint8_t> j(data + 8 + archiveLength, data + size);
    GiveIdentity(j, archivePath);
    WriteInPlace(journalPath, j.data(), j.size());
    const std::vector<uint8_t> before(data + 8, data + 8 + archiveLength);

    g_live = 0;
    g_peak = 0;
    JournalRecovery r;
    try {
        r = CJournal::RecoverArchive(archivePath);
    } catch (const CException&) {
        // A journal whose change cannot be made (a length the file may not have, a full disk)
        // stays for the next run, as the driver reports it; what was written may stay too.
        std::remove(journalPath.c_str());
        return 0;
    }
    using Result = JournalRecovery::Result;
    const bool applied = r.What == Result::Undone || r.What == Result::Finished;
    // A refused journal stays, and so does every byte of the archive.
    if (!applied && ReadAll(archivePath) != before)
        std::abort();
    if ((r.What == Result::Foreign || r.What == Result::Damaged) && ReadAll(journalPath) != j)
        std::abort();
    const uint64_t limit = PeakPerInputByte * size + PeakBase;
    if (static_cast<uint64_t>(g_peak.load()) > limit) {
        std::fprintf(stderr, "peak memory %lld bytes for an input of %zu bytes (limit %llu)\n",
                     static_cast<long long>(g_peak.load()), size, static_cast<unsigned long long>(limit));
        std::abort();
    }
    std::remove(journalPath.c_str());
    return 0;
}

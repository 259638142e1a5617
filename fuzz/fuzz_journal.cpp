// A journal of arbitrary bytes beside an archive: recovering never crashes, hangs or holds more
// memory than a bound of the input, and never changes an archive it refuses. The input is an
// archive and a journal: the archive's length (8 bytes, little-endian), its bytes, then the
// journal's. A journal that begins with a head record is given the archive's identity (and its
// CRC made again), so that the fuzzer reaches past the identity check.
#include "FuzzSupport.h"

#include "archive/ByteOrder.h"
#include "archive/Journal.h"
#include "archive/JournalRecord.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Recovery holds the journal's records (a few times their bytes as parsed), a plan's pieces and
// one slot, and reads the archive in pieces of 1 MiB.
constexpr uint64_t PeakPerInputByte = 8;
constexpr uint64_t PeakBase = uint64_t(3) << 20;

// Where the head record's identity lies: type (4), length (8), magic (8), version (4), old length (8).
constexpr size_t IdentityAt = journal::PayloadAt + 20;

void GiveIdentity(std::vector<uint8_t>& j, const FileIdentity& id)
{
    if (j.size() < journal::RecordOverhead + 40 ||
        readLe32(j.data()) != static_cast<uint32_t>(journal::RecordType::Head))
        return;
    const uint64_t payload =
        readLe32(j.data() + journal::LengthAt) | uint64_t(readLe32(j.data() + journal::LengthAt + 4)) << 32;
    if (payload < 40 || payload > j.size() - journal::RecordOverhead)
        return;
    const uint64_t device = id.Device, index = id.Number;
    for (int i = 0; i < 8; ++i) {
        j[IdentityAt + i] = static_cast<uint8_t>(device >> (8 * i));
        j[IdentityAt + 8 + i] = static_cast<uint8_t>(index >> (8 * i));
    }
    writeLe32(j.data() + journal::PayloadAt + payload, journal::Crc32(j.data(), journal::PayloadAt + payload));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    uint64_t archiveLength = 0;
    for (int i = 7; i >= 0; --i)
        archiveLength = archiveLength << 8 | data[i];
    if (archiveLength > size - 8)
        return 0;
    const std::string archivePath = PlaceInput(data + 8, archiveLength, "journal-archive.dat");
    FileIdentity id;
    {
        CFile archive;
        if (!archive.Open(archivePath, OpenMode::ArchiveRead) || !archive.GetIdentity(id))
            std::abort();
    }
    std::vector<uint8_t> j(data + 8 + archiveLength, data + size);
    GiveIdentity(j, id);
    const std::string journalPath = PlaceInput(j.data(), j.size(), "journal-archive.dat.journal");
    const std::vector<uint8_t> before(data + 8, data + 8 + archiveLength);

    ResetPeak();
    JournalRecovery r;
    try {
        r = CJournal::RecoverArchive(archivePath);
    } catch (const CException&) {
        // A journal whose change cannot be made (a length the file may not have, a full disk)
        // stays for the next run, as the driver reports it; what was written may stay too.
        CFile::Remove(journalPath);
        return 0;
    }
    using Result = JournalRecovery::Result;
    const bool applied = r.What == Result::Undone || r.What == Result::Finished;
    // A refused journal stays, and so does every byte of the archive.
    std::vector<uint8_t> now;
    if (!applied && (!ReadBack(archivePath, now) || now != before))
        std::abort();
    if ((r.What == Result::Foreign || r.What == Result::Damaged) && (!ReadBack(journalPath, now) || now != j))
        std::abort();
    const uint64_t limit = PeakPerInputByte * size + PeakBase;
    if (PeakBytes() > limit) {
        std::fprintf(stderr, "peak memory %lld bytes for an input of %zu bytes (limit %llu)\n",
                     static_cast<long long>(PeakBytes()), size, static_cast<unsigned long long>(limit));
        std::abort();
    }
    CFile::Remove(journalPath);
    return 0;
}

#include "archive/Journal.h"

#include "archive/JournalRecord.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace journal;

namespace {

constexpr char Magic[8] = {'V', 'D', 'A', 'T', 'J', 'R', 'N', 'L'};
constexpr uint32_t Version = 2;
constexpr uint64_t HeadFixedSize = 40; // magic (8), version (4), old length, device, index (8 each), samples (4)
constexpr uint64_t HeadLeast = RecordOverhead + HeadFixedSize; // a head record without samples
constexpr uint64_t SampleRecordSize = 16;                      // offset (8), length (4), CRC (4)
constexpr uint64_t IntentChunkSize = 16;                       // offset (8), bytes there (4), CRC (4)
// Samples of the archive taken when the journal is made: a region the command never changed
// must still read the same, or the journal belongs to another file. The first and the last
// window are always among them, where the formats keep their catalogs.
constexpr int SampleCount = 16;
constexpr uint32_t SampleSize = 64;
// A plan moves at most this many bytes a batch, so that its copies stay bounded and a stop
// request is seen often; where the journal may not grow that large (a file-size limit, a full
// disk), batches get smaller, down to the least.
constexpr uint64_t MostBatchBytes = uint64_t(8) << 20;
constexpr uint64_t LeastBatchBytes = 4096;

uint64_t FirstBatchBytes()
{
#ifdef VDAT_CRASH_TEST
    // The crash tests reach many batches with small archives, and one case the real size.
    if (const char* bytes = std::getenv("VDAT_CRASH_BATCH_BYTES"))
        return std::min<uint64_t>(MostBatchBytes,
                                  std::max<uint64_t>(LeastBatchBytes, std::strtoull(bytes, nullptr, 10)));
    return 65536;
#else
    return MostBatchBytes;
#endif
}

struct Sample {
    uint64_t Offset;
    uint32_t Length;
    uint32_t Crc;
};

// Bytes a kept write puts into one sector of a copied region: [offset, offset + Length).
struct IntentChunk {
    uint32_t Length;
    uint32_t Crc;
};

// A journal as read back from its file.
struct JournalContents {
    bool HeadFound = false;
    bool TailDamaged = false; // bytes after the last whole record that are not a plan's slots
    uint64_t OldLength = 0;
    FileIdentity Identity;
    std::vector<Sample> Samples;
    std::vector<JournalWrite> Undo;
    std::map<uint64_t, IntentChunk> Intent; // by chunk start
    // What lies beyond the old length once the kept writes are made (synced before the record).
    bool IntentFound = false;
    uint64_t Appended = 0;
    uint32_t AppendedCrc = 0;
    bool MovePlanFound = false;
    Plan MovePlan;
    bool SlotFound = false;
    Slot LastSlot;
};

JournalContents ReadJournal(CFile& journal)
{
    JournalContents f;
    const uint64_t length = journal.GetLength();
    uint64_t at = 0;
    uint32_t type;
    std::vector<unsigned char> payload;
    f.TailDamaged = length > 0;
    if (!ReadRecord(journal, at, length, type, payload) || type != static_cast<uint32_t>(RecordType::Head))
        return f;
    Reader head(payload.data(), payload.size());
    if (!head.Has(HeadFixedSize) || std::memcmp(head.Take(8), Magic, 8) != 0 || head.U32() != Version)
        return f;
    f.OldLength = head.U64();
    f.Identity.Device = head.U64();
    f.Identity.Number = head.U64();
    const uint32_t samples = head.U32();
    if (!head.Has(uint64_t(samples) * SampleRecordSize))
        return f;
    for (uint32_t i = 0; i < samples; ++i) {
        Sample s;
        s.Offset = head.U64();
        s.Length = head.U32();
        s.Crc = head.U32();
        if (s.Length > SampleSize || s.Offset > f.OldLength || f.OldLength - s.Offset < s.Length)
            return f;
        f.Samples.push_back(s);
    }
    // The last bytes of the old archive are always sampled: a journal's old length is the one it
    // sampled.
    if (f.OldLength > 0 && (f.Samples.empty() || f.Samples.back().Offset + f.Samples.back().Length != f.OldLength))
        return f;
    f.HeadFound = true;
    at += RecordOverhead + payload.size();
    while (ReadRecord(journal, at, length, type, payload)) {
        at += RecordOverhead + payload.size();
        Reader r(payload.data(), payload.size());
        if (type == static_cast<uint32_t>(RecordType::Undo) && r.Has(8)) {
            JournalWrite w;
            w.Offset = r.U64();
            if (w.Offset > ~uint64_t(0) - r.Left())
                break;
            w.Bytes.assign(payload.begin() + 8, payload.end());
            f.Undo.push_back(std::move(w));
        } else if (type == static_cast<uint32_t>(RecordType::Intent) && r.Has(20)) {
            f.IntentFound = true;
            f.Appended = r.U64();
            f.AppendedCrc = r.U32();
            const uint64_t count = r.U64();
            if (count > r.Left() / IntentChunkSize)
                break;
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t offset = r.U64();
                IntentChunk c;
                c.Length = r.U32();
                c.Crc = r.U32();
                if (c.Length == 0 || c.Length > Sector || offset > ~uint64_t(0) - c.Length)
                    break;
                f.Intent[offset] = c;
            }
        } else if (type == static_cast<uint32_t>(RecordType::Plan) && DecodePlan(payload, f.MovePlan)) {
            f.MovePlanFound = true;
            break;
        } else {
            break;
        }
    }
    // Bytes after the last whole record: a record cut short or damaged, unless they are zeros (the
    // room a plan claimed before its record was written).
    f.TailDamaged = false;
    std::vector<unsigned char> rest;
    for (uint64_t from = at; !f.MovePlanFound && from < length && !f.TailDamaged;) {
        rest.resize(static_cast<size_t>(std::min<uint64_t>(length - from, uint64_t(1) << 16)));
        f.TailDamaged =
            ReadAt(journal, from, rest.data(), rest.size()) != rest.size() || !AllZero(rest.data(), rest.size());
        from += rest.size();
    }
    if (f.MovePlanFound && f.MovePlan.SlotOffset >= at) {
        // The newer of the two slots that read whole; a torn one leaves the older.
        for (int k = 0; k < 2; ++k) {
            Slot s;
            if (ReadRecord(journal, f.MovePlan.SlotOffset + k * f.MovePlan.SlotCapacity, length, type, payload) &&
                RecordOverhead + payload.size() <= f.MovePlan.SlotCapacity &&
                type == static_cast<uint32_t>(RecordType::Slot) && DecodeSlot(payload, s) &&
                (!f.SlotFound || s.Sequence > f.LastSlot.Sequence)) {
                f.LastSlot = std::move(s);
                f.SlotFound = true;
            }
        }
    } else if (f.MovePlanFound) {
        f.MovePlanFound = false; // slots inside the plan's own record: not a journal of ours
        f.TailDamaged = true;
    }
    return f;
}

bool Meets(uint64_t a, uint64_t n, uint64_t b, uint64_t m) { return a < b + m && b < a + n; }

// Whether the file's bytes in a chunk (within one sector) of an undo region may stand there.
// Before the kept writes are made, the file changes below the old length only by cuts and by
// growth, so each byte is the old one, zero, or gone; a kept write made since puts its bytes
// there whole or not at all (a sector is written whole), and they must be what it recorded.
bool UndoChunkMayStand(CFile& archive, uint64_t offset, const unsigned char* old, uint64_t n, uint64_t fileLength,
                       const std::map<uint64_t, IntentChunk>& intent, std::vector<unsigned char>& buffer)
{
    if (!ReadPresent(archive, offset, n, fileLength, buffer))
        return false;
    const uint64_t present = buffer.size();
    std::vector<bool> written(buffer.size(), false);
    for (auto it = intent.lower_bound(offset); it != intent.end() && it->first < offset + n; ++it) {
        const uint64_t from = it->first - offset;
        if (from + it->second.Length <= present && Crc32(buffer.data() + from, it->second.Length) == it->second.Crc)
            std::fill(written.begin() + static_cast<long>(from),
                      written.begin() + static_cast<long>(from + it->second.Length), true);
    }
    for (size_t i = 0; i < buffer.size(); ++i)
        if (!written[i] && buffer[i] != old[i] && buffer[i] != 0)
            return false;
    return true;
}

// Whether the journal can be applied to the archive as it is now.
bool Matches(CFile& archive, const JournalContents& f)
{
    FileIdentity id;
    if (!archive.GetIdentity(id) || !(id == f.Identity))
        return false;
    const uint64_t length = archive.GetLength();
    std::vector<unsigned char> buffer;
    // Bytes that nothing of the journal covers were never changed.
    for (const Sample& s : f.Samples) {
        bool covered = f.MovePlanFound && PlanTouches(f.MovePlan, s.Offset, s.Length);
        for (const JournalWrite& w : f.Undo)
            covered = covered || Meets(w.Offset, w.Bytes.size(), s.Offset, s.Length);
        if (covered)
            continue;
        buffer.resize(s.Length);
        if (s.Offset > length || length - s.Offset < s.Length ||
            ReadAt(archive, s.Offset, buffer.data(), s.Length) != s.Length || Crc32(buffer.data(), s.Length) != s.Crc)
            return false;
    }
    if (f.MovePlanFound)
        return PlanMatches(archive, f.MovePlan, f.SlotFound ? &f.LastSlot : nullptr);
    if (f.IntentFound) {
        // Once the kept writes were announced, the file beyond the old length is what was synced
        // before: of that length, with that CRC.
        const uint64_t appended = length > f.OldLength ? length - f.OldLength : 0;
        uint32_t crc = 0;
        if (appended != f.Appended || !CrcOfFile(archive, f.OldLength, appended, crc, buffer) || crc != f.AppendedCrc)
            return false;
    }
    for (const JournalWrite& w : f.Undo) {
        const uint64_t end = w.Offset + w.Bytes.size();
        for (uint64_t at = w.Offset; at < end;) {
            const uint64_t next = std::min(end, (at / Sector + 1) * Sector);
            if (!UndoChunkMayStand(archive, at, w.Bytes.data() + (at - w.Offset), next - at, length, f.Intent, buffer))
                return false;
            at = next;
        }
    }
    return true;
}

// Brings the archive to a whole state with what the journal says.
JournalRecovery::Result Apply(CFile& archive, CFile& journal, const JournalContents& f)
{
    if (f.MovePlanFound) {
        ResumePlan(archive, journal, f.MovePlan, f.SlotFound ? &f.LastSlot : nullptr);
        return JournalRecovery::Result::Finished;
    }
    // Only what differs is written, so that an archive the command never got to change is left
    // alone (also where it may not be written, beyond a size limit).
    if (archive.GetLength() != f.OldLength)
        archive.SetLength(f.OldLength);
    std::vector<unsigned char> current;
    for (const JournalWrite& w : f.Undo) {
        current.resize(w.Bytes.size());
        if (ReadAt(archive, w.Offset, current.data(), current.size()) != current.size() || current != w.Bytes)
            WriteAt(archive, w.Offset, w.Bytes.data(), w.Bytes.size());
    }
    archive.Sync();
    return JournalRecovery::Result::Undone;
}

// Removes the journal's name; where that cannot be done, empties the journal durably, so that
// it can no longer apply. False when it still could.
bool RemoveOrEmpty(const std::string& path, JournalRecovery& r)
{
    std::error_code error;
    if (CFile::Remove(path, &error)) {
        CFile::SyncDirectoryOf(path); // a journal that comes back after a power loss would undo the command
        return true;
    }
    r.NotRemoved = true;
    r.Error = error;
    CFile journal;
    try {
        if (journal.Open(path, OpenMode::ArchiveReadWrite)) {
            journal.SetLength(0);
            journal.Sync();
            r.Emptied = true;
        }
    } catch (const CFileException&) {
    }
    return r.Emptied;
}

} // namespace

CJournal::CJournal(const std::string& archivePath) : m_path(PathFor(archivePath)) {}

CJournal::~CJournal() { Unwatch(); }

std::string CJournal::PathFor(const std::string& archivePath) { return CFile::FollowLink(archivePath) + ".journal"; }

void CJournal::Watch(CFile& archive)
{
    m_archive = &archive;
    archive.SetChangeObserver(this);
}

void CJournal::Unwatch()
{
    if (m_archive)
        m_archive->SetChangeObserver(nullptr);
    m_archive = nullptr;
}

void CJournal::OpenJournalFile()
{
    std::error_code error;
    if (m_file.Open(m_path, OpenMode::JournalWrite, &error))
        return;
    // An emptied journal whose name could not be removed is used again: it holds nothing.
    if (error == std::errc::file_exists && m_file.Open(m_path, OpenMode::ArchiveReadWrite)) {
        if (m_file.GetLength() == 0)
            return;
        m_file.Close();
    }
    throw CFileException("create", m_path, error);
}

void CJournal::Begin(CFile& archive)
{
    m_oldLength = archive.GetLength();
    FileIdentity id;
    if (!archive.GetIdentity(id))
        throw CFileException("read", archive.GetFilePath(), std::make_error_code(std::errc::io_error));
    Writer w;
    w.Bytes(reinterpret_cast<const unsigned char*>(Magic), 8);
    w.U32(Version);
    w.U64(m_oldLength);
    w.U64(id.Device);
    w.U64(id.Number);
    std::vector<uint64_t> starts;
    if (m_oldLength > 0) {
        for (int i = 0; i < SampleCount - 1; ++i)
            starts.push_back(m_oldLength / (SampleCount - 1) * i);
        starts.push_back(m_oldLength - std::min<uint64_t>(SampleSize, m_oldLength));
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    w.U32(static_cast<uint32_t>(starts.size()));
    const uint64_t position = archive.GetPosition();
    std::vector<unsigned char> bytes(SampleSize);
    for (uint64_t at : starts) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(SampleSize, m_oldLength - at));
        const size_t got = ReadAt(archive, at, bytes.data(), n);
        w.U64(at);
        w.U32(static_cast<uint32_t>(got));
        w.U32(Crc32(bytes.data(), got));
    }
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
    OpenJournalFile();
    const std::vector<unsigned char> record = MakeRecord(RecordType::Head, w.Data());
    try {
        m_file.Write(record.data(), record.size());
    } catch (...) {
        // Nothing has changed yet: the journal that could not be written goes.
        m_file.Close();
        CFile::Remove(m_path);
        throw;
    }
    m_end = record.size();
    m_appendEnd = m_oldLength;
    m_appendCrc = 0;
    m_appendTracked = true;
    m_state = State::Recording;
    m_synced = false;
    m_nameSynced = false;
    m_copied.clear();
    m_held.clear();
}

void CJournal::MakeDurable()
{
    if (!m_synced)
        m_file.Sync();
    m_synced = true;
    if (!m_nameSynced)
        CFile::SyncDirectoryOf(m_path); // the journal's name must survive as well as its bytes
    m_nameSynced = true;
}

void CJournal::Append(const std::vector<unsigned char>& record)
{
    WriteAt(m_file, m_end, record.data(), record.size());
    m_end += record.size();
    m_synced = false;
}

void CJournal::Copy(uint64_t offset, uint64_t end)
{
    end = std::min(end, m_oldLength);
    if (offset >= end)
        return;
    std::vector<std::pair<uint64_t, uint64_t>> missing;
    uint64_t at = offset;
    for (const auto& [s, e] : m_copied) {
        if (e <= at)
            continue;
        if (s >= end)
            break;
        if (s > at)
            missing.push_back({at, s});
        at = std::max(at, e);
    }
    if (at < end)
        missing.push_back({at, end});
    if (missing.empty())
        return;
    CFile& archive = *m_archive;
    const uint64_t position = archive.GetPosition();
    for (const auto& [s, e] : missing) {
        // Below the old length the file holds its old bytes wherever no record holds them: writes
        // there are kept, and a cut copies first. Those past the file's end were not there to lose.
        std::vector<unsigned char> record(UndoRecordSize(e - s));
        const size_t got = ReadAt(archive, s, record.data() + UndoBytesAt, e - s);
        record.resize(UndoRecordSize(got));
        SealUndoRecord(s, record);
        Append(record);
        m_copied.push_back({s, e});
    }
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
    std::sort(m_copied.begin(), m_copied.end());
}

void CJournal::Hold(uint64_t offset, const unsigned char* data, size_t n)
{
    const uint64_t end = offset + n;
    // A write that goes on where the last kept one ends (the common case) extends it.
    if (!m_held.empty()) {
        auto last = std::prev(m_held.end());
        if (last->first + last->second.size() == offset) {
            last->second.insert(last->second.end(), data, data + n);
            return;
        }
    }
    // Otherwise the parts of kept writes that it overlaps give way.
    auto it = m_held.lower_bound(offset);
    if (it != m_held.begin()) {
        auto before = std::prev(it);
        const uint64_t beforeEnd = before->first + before->second.size();
        if (beforeEnd > offset) {
            if (beforeEnd > end)
                m_held[end].assign(before->second.begin() + static_cast<long>(end - before->first),
                                   before->second.end());
            before->second.resize(offset - before->first);
        }
    }
    it = m_held.lower_bound(offset);
    while (it != m_held.end() && it->first < end) {
        const uint64_t itEnd = it->first + it->second.size();
        if (itEnd > end)
            m_held[end].assign(it->second.begin() + static_cast<long>(end - it->first), it->second.end());
        it = m_held.erase(it);
    }
    m_held[offset].assign(data, data + n);
}

void CJournal::DropHeldFrom(uint64_t n)
{
    for (auto it = m_held.lower_bound(n); it != m_held.end();)
        it = m_held.erase(it);
    if (!m_held.empty()) {
        auto last = std::prev(m_held.end());
        if (last->first + last->second.size() > n)
            last->second.resize(n - last->first);
    }
}

size_t CJournal::BeforeWrite(CFile& file, uint64_t offset, const void* data, size_t n)
{
    if (m_releasing || m_state == State::Moving || m_state == State::Unfinished)
        return 0;
    if (m_state == State::Idle)
        Begin(file);
    const size_t kept = offset < m_oldLength ? static_cast<size_t>(std::min<uint64_t>(n, m_oldLength - offset)) : 0;
    // Bytes beyond the old length reach the file now, and so does the growth that covers kept
    // bytes past the file's end: recovery must know to cut them.
    if (kept < n || offset + kept > file.GetLength())
        MakeDurable();
    if (kept > 0)
        Hold(offset, static_cast<const unsigned char*>(data), kept);
    // The CRC of what lies beyond the old length is taken as it is written, while it is written
    // in order; otherwise it is read back at the commit.
    if (kept < n) {
        if (offset + kept == m_appendEnd) {
            m_appendCrc = Crc32(static_cast<const unsigned char*>(data) + kept, n - kept, m_appendCrc);
            m_appendEnd += n - kept;
        } else {
            m_appendTracked = false;
        }
    }
    return kept;
}

void CJournal::BeforeLength(CFile& file, uint64_t old, uint64_t n)
{
    if (m_releasing || m_state == State::Moving || m_state == State::Unfinished)
        return;
    if (m_state == State::Idle)
        Begin(file);
    if (n < old) {
        DropHeldFrom(n);
        Copy(n, old);
    }
    if (n <= m_oldLength) {
        // Nothing is left beyond the old length: the CRC starts again.
        m_appendEnd = m_oldLength;
        m_appendCrc = 0;
        m_appendTracked = true;
    } else if (n != m_appendEnd) {
        m_appendTracked = false;
    }
    MakeDurable();
}

void CJournal::BeforeScratch(CFile& file)
{
    if (m_releasing || m_state == State::Moving || m_state == State::Unfinished)
        return;
    if (m_state == State::Idle)
        Begin(file);
    // Scratch bytes past the end reach the file from now on: a recovery must know to cut them.
    MakeDurable();
}

void CJournal::Release()
{
    if (m_held.empty())
        return;
    for (const auto& [offset, bytes] : m_held)
        Copy(offset, offset + bytes.size());
    CFile& archive = *m_archive;
    const uint64_t position = archive.GetPosition();
    // What lies beyond the old length is made durable first and recorded: once the kept writes
    // are announced, recovery knows every byte the file may hold.
    archive.Sync();
    const uint64_t length = archive.GetLength();
    const uint64_t appended = length > m_oldLength ? length - m_oldLength : 0;
    uint32_t appendedCrc = m_appendCrc;
    if (!m_appendTracked || m_appendEnd != m_oldLength + appended) {
        std::vector<unsigned char> buffer;
        if (!CrcOfFile(archive, m_oldLength, appended, appendedCrc, buffer))
            throw CFileException("read", archive.GetFilePath(), "the file is shorter than its entries claim");
    }
    // What the kept writes put into each sector of the copied regions (all of them are copied
    // by now), as a CRC of their bytes there.
    Writer w;
    uint64_t count = 0;
    w.U64(appended);
    w.U32(appendedCrc);
    const size_t countAt = w.Data().size();
    w.U64(0);
    for (const auto& [offset, bytes] : m_held) {
        const uint64_t end = offset + bytes.size();
        for (uint64_t at = offset; at < end;) {
            uint64_t next = std::min(end, (at / Sector + 1) * Sector);
            // Chunks end where copied regions end, as the undo records that recovery checks do.
            auto region = std::upper_bound(m_copied.begin(), m_copied.end(), std::make_pair(at, ~uint64_t(0)));
            if (region != m_copied.begin() && std::prev(region)->second > at)
                next = std::min(next, std::prev(region)->second);
            if (region != m_copied.end())
                next = std::min(next, region->first);
            w.U64(at);
            w.U32(static_cast<uint32_t>(next - at));
            w.U32(Crc32(bytes.data() + (at - offset), next - at));
            ++count;
            at = next;
        }
    }
    std::vector<unsigned char>& payload = w.Data();
    for (int i = 0; i < 8; ++i)
        payload[countAt + i] = static_cast<unsigned char>(count >> (8 * i));
    Append(MakeRecord(RecordType::Intent, payload));
    MakeDurable();
    m_releasing = true;
    try {
        for (const auto& [offset, bytes] : m_held)
            WriteAt(archive, offset, bytes.data(), bytes.size());
    } catch (...) {
        m_releasing = false;
        throw;
    }
    m_releasing = false;
    m_held.clear();
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
}

void CJournal::Reset()
{
    m_state = State::Idle;
    m_copied.clear();
    m_held.clear();
}

void CJournal::Retire()
{
    m_file.Close();
    JournalRecovery r;
    const bool gone = RemoveOrEmpty(m_path, r);
    Reset();
    if (!gone)
        throw CFileException("remove", m_path, r.Error);
}

bool CJournal::RunMoves(const std::vector<JournalMove>& moves, const JournalFinish& finish,
                        const JournalMoveHooks& hooks)
{
    CFile& archive = *m_archive;
    if (m_state == State::Idle)
        Begin(archive);
    // Everything changed so far must be in the file before the plan counts on it.
    Release();
    archive.Sync();
    const uint64_t position = archive.GetPosition();
    Plan plan;
    for (uint64_t batch = std::max(LeastBatchBytes, std::min(m_batchLimit, FirstBatchBytes()));; batch /= 2) {
        plan = MakePlan(archive, moves, finish, batch, m_end, true);
        // The journal's room is claimed before anything moves: when the disk or a size limit
        // cannot give it, smaller batches are tried, and at the smallest the step stops here.
        try {
            m_file.Reserve(plan.SlotOffset + 2 * plan.SlotCapacity);
            break;
        } catch (const CFileException&) {
            if (batch / 2 < LeastBatchBytes)
                throw;
        }
    }
    Append(EncodePlan(plan));
    MakeDurable();
    m_state = State::Moving;
    bool complete;
    try {
        complete = RunPlan(archive, &m_file, plan, 0, 0, &hooks);
    } catch (...) {
        m_state = State::Unfinished;
        throw;
    }
    archive.Seek(static_cast<int64_t>(position), SeekFrom::Begin);
    // The step is whole in the file: what follows starts a journal of its own.
    Retire();
    return complete;
}

bool CJournal::RunMovesUnjournaled(CFile& file, const std::vector<JournalMove>& moves, const JournalFinish& finish,
                                   const JournalMoveHooks& hooks)
{
    const Plan plan = MakePlan(file, moves, finish, FirstBatchBytes(), 0, false);
    return RunPlan(file, nullptr, plan, 0, 0, &hooks);
}

void CJournal::Commit()
{
    if (m_state == State::Idle)
        return;
    Release();
    m_archive->Sync();
    Retire();
}

void CJournal::Recover()
{
    if (m_state == State::Idle)
        return;
    CFile& archive = *m_archive;
    archive.SetChangeObserver(nullptr);
    m_held.clear(); // never made: nothing to undo of them
    try {
        const JournalContents f = ReadJournal(m_file);
        if (f.HeadFound)
            Apply(archive, m_file, f);
        Retire();
    } catch (...) {
        archive.SetChangeObserver(this);
        throw;
    }
    archive.SetChangeObserver(this);
}

JournalRecovery CJournal::RecoverArchive(const std::string& archivePath)
{
    JournalRecovery r;
    r.ArchivePath = archivePath;
    r.JournalPath = PathFor(archivePath);
    const std::string& path = r.JournalPath;
    if (!CFile::Exists(path))
        return r;
    if (!CFile::Exists(archivePath)) {
        // A journal cut short before it covered anything, or one of an archive that was new or
        // empty before its change (a power loss took back the file made): nothing to bring back.
        CFile journal;
        if (journal.Open(path, OpenMode::ArchiveReadWrite)) {
            const JournalContents f = ReadJournal(journal);
            journal.Close();
            if (!f.HeadFound || (f.OldLength == 0 && !f.MovePlanFound)) {
                r.What = JournalRecovery::Result::RemovedIncomplete;
                RemoveOrEmpty(path, r);
                return r;
            }
        }
        r.What = JournalRecovery::Result::NoArchive;
        return r;
    }
    CFile archive;
    if (!archive.Open(archivePath, OpenMode::ArchiveReadWrite)) {
        // Another run that holds the archive owns the journal too: the command goes on and meets
        // that run's lock like any other. A half-changed archive that this run may read but not
        // write is not read.
        r.What = archive.Open(archivePath, OpenMode::ArchiveRead) ? JournalRecovery::Result::NotWritable
                                                                  : JournalRecovery::Result::Busy;
        return r;
    }
    // Looked at again under the lock: a run that held it may have finished meanwhile.
    CFile journal;
    std::error_code error;
    if (!journal.Open(path, OpenMode::ArchiveReadWrite, &error)) {
        if (CFile::Exists(path)) {
            r.What = JournalRecovery::Result::JournalUnreadable;
            r.Error = error;
        }
        return r;
    }
    const uint64_t journalLength = journal.GetLength();
    const JournalContents f = ReadJournal(journal);
    if (!f.HeadFound) {
        std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(journalLength, HeadLeast)));
        const bool zeros =
            ReadAt(journal, 0, head.data(), head.size()) == head.size() && AllZero(head.data(), head.size());
        journal.Close();
        if (journalLength == 0) {
            // An emptied journal, or one made just before a kill: it holds nothing. One whose
            // name cannot be removed stays, and is used again by the next change.
            std::error_code ignored;
            if (CFile::Remove(path, &ignored)) {
                CFile::SyncDirectoryOf(path);
                r.What = JournalRecovery::Result::RemovedIncomplete;
            }
            return r;
        }
        // Its first record is not whole. Written in one piece within the journal's first sector and
        // synced before anything changed, it is either all there or, where a power loss took that
        // sector, zeros: then nothing it was to cover happened. Anything else is a journal cut or
        // damaged after its change began, and the only one there is: it is kept.
        if (!zeros) {
            r.What = JournalRecovery::Result::Damaged;
            return r;
        }
        r.What = JournalRecovery::Result::RemovedIncomplete;
        RemoveOrEmpty(path, r);
        return r;
    }
    if (!Matches(archive, f)) {
        r.What = f.TailDamaged ? JournalRecovery::Result::Damaged : JournalRecovery::Result::Foreign;
        return r;
    }
    r.What = Apply(archive, journal, f);
    journal.Close();
    archive.Close();
    RemoveOrEmpty(path, r);
    return r;
}

#include "format1/DatFile1.h"

#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "format1/Lzss.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <memory>

VDAT_IMPLEMENT_CLASS(CDatFile1, CDatFileBase)

CDatFile1::~CDatFile1() { FlushAndCloseAtExit(); }

bool CDatFile1::Open(const std::string& path, OpenMode mode)
{
    if (!File.Open(path, mode))
        return false;
    const uint64_t length = File.GetLength();
    RememberWholeState(length);
    if (length == 0) {
        Catalog.Clear();
        m_catalogBound = Catalog.GetCatalogSize();
        return true;
    }
    CArchive ar(&File, CArchive::load);
    try {
        Catalog.Serialize(ar);
    } catch (const CUserException&) {
        Catalog.Clear();
        File.Close();
        return false;
    }
    m_catalogBound = Catalog.GetCatalogSize();
    return true;
}

std::vector<unsigned char> CDatFile1::CatalogImage()
{
    std::vector<unsigned char> bytes;
    CArchive ar(bytes);
    Catalog.Serialize(ar);
    ar.Close();
    return bytes;
}

bool CDatFile1::FreeCatalogSpace()
{
    const int count = GetFileCount();
    if (count == 0)
        return false;
    const uint64_t need = Catalog.GetCatalogSize();
    const uint32_t lowest = Catalog.LowestOffset();
    if (lowest >= need) {
        if (RoomProgress.Done)
            RoomProgress.Done();
        return false;
    }
    if (RoomProgress.Start)
        RoomProgress.Start();
    const uint64_t shift = need - lowest;
    const uint64_t length = File.GetLength();
    if (length < lowest)
        throw CFileException("read", File.GetFilePath(), "the file is shorter than its entries claim");
    const uint32_t total = static_cast<uint32_t>(length) - lowest;
    // Claim the room first: when the disk or a size limit is full, nothing has moved yet.
    File.Reserve(length + shift);
    // From the end towards the start: every piece is read before a write can reach it.
    std::vector<JournalMove> moves;
    for (uint64_t end = length; end > lowest;) {
        const uint64_t piece = std::min<uint64_t>(end - lowest, CopyPieceSize);
        end -= piece;
        moves.push_back({end, end + shift, piece});
    }
    Catalog.ShiftOffsets(static_cast<uint32_t>(shift));
    JournalFinish finish;
    finish.Writes.push_back({0, CatalogImage()});
    finish.Length = length + shift;
    auto moved = [this, total](uint64_t bytes) {
        if (RoomProgress.Moved)
            RoomProgress.Moved(static_cast<uint32_t>(bytes), total);
    };
    if (HasWholeState() && WholeLength() == 0) {
        // The first flush of a new archive: the file held nothing when this run began with it, so
        // every byte the move reads and writes, the catalog's too, lies behind what a crash or a
        // failure goes back to (an empty file), and needs no saving. The pieces move by plain
        // writes; a failure cuts the file back to empty.
        std::vector<unsigned char> buffer;
        uint64_t done = 0;
        for (const JournalMove& m : moves) {
            if (!MoveWithinFile(File, m.Source, m.Destination, m.Length, buffer))
                throw CFileException("read", File.GetFilePath(), "the file is shorter than its entries claim");
            done += m.Length;
            moved(done);
        }
        File.Seek(0, SeekFrom::Begin);
        File.Write(finish.Writes[0].Bytes.data(), finish.Writes[0].Bytes.size());
        File.SetLength(finish.Length);
    } else {
        ForgetWholeState();
        JournalMoveHooks hooks;
        hooks.Moved = moved;
        RunMoves(moves, finish, hooks);
    }
    if (RoomProgress.Done)
        RoomProgress.Done();
    return true;
}

void CDatFile1::Flush()
{
    if (!Modified || !File.IsOpen())
        return;
    const uint64_t before = File.GetLength();
    try {
        // Moving the data area up writes the catalog as its last step.
        if (!FreeCatalogSpace()) {
            // The catalog goes over the old one: it is written only when all of it can be.
            const std::vector<unsigned char> bytes = CatalogImage();
            File.RequireWritable(bytes.size());
            File.Seek(0, SeekFrom::Begin);
            File.Write(bytes.data(), bytes.size());
        }
        Modified = 0;
        RememberWholeState(File.GetLength());
        m_catalogBound = Catalog.GetCatalogSize();
    } catch (...) {
        // Unless data has moved, the catalog in the file still describes what it held before, and
        // the data appended since then goes.
        RestoreWholeState(before);
        throw;
    }
}

int CDatFile1::GetFileCount() { return Catalog.GetCount(); }

CFileDescriptorBase CDatFile1::GetFileDescriptor(int index) { return Catalog.GetAt(index); }

int CDatFile1::FindFile() { return CurrentIndex = Catalog.FindNext(CurrentIndex, Mask); }

bool CDatFile1::UnpackPacked(CFile& file, uint32_t packedSize, CExtractSink& sink) const
{
    return ReadPackedStream(file, packedSize, sink);
}

bool CDatFile1::CatalogGrowth(const std::string& name, uint64_t& growth) const
{
    std::string dirName, storedName;
    CFileList1::SplitAddedName(name, dirName, storedName);
    if (dirName.size() > LongestStoredName || storedName.size() > LongestStoredName)
        return false;
    growth = 2 * NumberedRecordSize + dirName.size() + storedName.size();
    return true;
}

uint64_t CDatFile1::FlushedLength(uint64_t dataEnd, uint64_t catalogBound) const { return dataEnd + catalogBound; }

void CDatFile1::InsertEntry(const CFileDescriptorBase& entry) { Catalog.AddEntry(entry); }

namespace {

// The blocks of one piece of an entry packed in pieces: enough work to be worth a thread's
// turn, little enough memory per piece.
constexpr uint64_t PieceSize = 64 * uint64_t(LzssChunkSize);

} // namespace

std::vector<uint64_t> CDatFile1::PieceEnds(uint64_t length, int level) const
{
    std::vector<uint64_t> ends;
    if (level == 0 || length <= PieceSize || length >= SizeLimit)
        return ends;
    for (uint64_t end = PieceSize; end < length; end += PieceSize)
        ends.push_back(end);
    // The last piece holds the rest, and also the piece before when the rest is too short to
    // start a piece with a block that depends on nothing before it.
    if (length - ends.back() < LzssCarryFreeLength)
        ends.pop_back();
    ends.push_back(length);
    if (ends.size() == 1)
        ends.clear();
    return ends;
}

void CDatFile1::PackPiece(const unsigned char* bytes, size_t n, uint64_t offset, CPackedPiece& out) const
{
    // The piece's first block writes every carried position before it reads one: any start
    // carry gives the same bytes.
    LzssCarry carry{};
    std::vector<unsigned char> block;
    for (size_t at = 0; at < n; at += LzssChunkSize) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n - at, LzssChunkSize));
        const bool stored = PackChunk(bytes + at, chunk, carry, block);
        out.Hold(block.data(), block.size());
        if (stored)
            out.FromSource(offset + at, chunk);
    }
    out.EndState.Bytes.assign(carry.begin(), carry.end());
}

bool CDatFile1::AddFileInPieces(CFile& source, uint32_t length, const std::string& name, int level,
                                CPieceSource& pieces)
{
    uint64_t growth = 0;
    if (!CatalogGrowth(name, growth))
        return false;
    const uint64_t catalogAfter = m_catalogBound + growth;
    const std::vector<uint64_t> ends = PieceEnds(length, level);
    // Pieces may be written before the entry is known to come out packed, so the longest
    // packed form must fit; when it does not (close to a size limit), the entry is packed in one go.
    bool room = false;
    try {
        room = !ends.empty() && FitsWith(File.GetLength() + PackedStreamBound(length), catalogAfter);
    } catch (const CFileException&) {
    }
    if (!room) {
        source.Seek(0, SeekFrom::Begin);
        CArchive input(&source, CArchive::load);
        return AddFile(input, length, name, level, nullptr);
    }
    CFileDescriptorBase entry;
    entry.Name = name;
    std::vector<std::unique_ptr<CPackedPiece>> own(ends.size());
    std::vector<unsigned char> buffer;
    PackState endState; // what the last piece leaves for the next entry
    auto take = [&](size_t k) -> CPackedPiece* {
        CPackedPiece* piece = pieces.TakePiece(k);
        if (!piece) {
            own[k] = std::make_unique<CPackedPiece>();
            if (!PackPieceFromFile(*this, source, k > 0 ? ends[k - 1] : 0, ends[k], buffer, *own[k]))
                return nullptr;
            piece = own[k].get();
        }
        if (k + 1 == ends.size())
            endState = piece->EndState;
        return piece;
    };
    auto release = [&](size_t k) {
        own[k].reset();
        pieces.ReleasePiece(k);
    };
    if (!AppendEntryPieces(File, source, length, ends, take, release, PackedStreamBound, entry))
        return false;
    CommitEntry(entry, catalogAfter);
    m_packState = std::move(endState);
    return true;
}

bool CDatFile1::DeleteFile()
{
    if (CurrentIndex == -1)
        return false;
    Catalog.RemoveAt(CurrentIndex);
    CurrentIndex = -1;
    Modified = 1;
    return true;
}

bool CDatFile1::Shrink(ShrinkProgress progress)
{
    const uint64_t length = File.GetLength();
    if (length == 0)
        return false;
    std::vector<int> order;
    uint64_t next = Catalog.GetCatalogSize(); // the first byte behind the catalog as it will be written
    if (!PlanCompaction(order, next, length))
        return false;
    // Compacting overwrites data in place: it starts only when every byte it may write lies
    // within what may be written.
    File.RequireWritable(length);
    bool moves = false;
    const bool complete = CompactEntries(
        order, next, progress,
        [&](bool early, uint64_t end, bool anyMoves) {
            // When nothing moves and nothing changed, the catalog in the file stays as it is; only
            // the end is cut.
            moves = anyMoves || Modified;
            JournalFinish finish;
            if (moves)
                finish.Writes.push_back({0, CatalogImage()});
            finish.Length = early ? length : end;
            return finish;
        },
        next);
    Modified = 0;
    RememberWholeState(File.GetLength());
    m_catalogBound = Catalog.GetCatalogSize();
    if (!complete) {
        // The flush after the stop writes this catalog once more, as it would have anyway.
        Modified = 1;
        throw CInterruptException(InterruptSignal());
    }
    if (moves)
        FreeCatalogSpace(); // nothing to move: reports the room as the flush of a compacted archive does
    return true;
}

bool CDatFile1::PackEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out, PackState& state) const
{
    (void)level; // every level packs alike
    LzssCarry carry{};
    if (state.Bytes.size() == carry.size())
        std::copy(state.Bytes.begin(), state.Bytes.end(), carry.begin());
    const bool ok = WritePackedStream(input, length, out, carry);
    state.Bytes.assign(carry.begin(), carry.end());
    return ok;
}

bool CDatFile1::PackDependsOnState(uint64_t length, int level) const
{
    return level != 0 && length > 0 && length < LzssCarryFreeLength;
}

void CDatFile1::SetEntryOffset(int index, uint32_t offset) { Catalog.SetOffset(index, offset); }

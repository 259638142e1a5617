#include "app/PackAhead.h"

#include "archive/DatFileBase.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

#include <algorithm>

namespace {

// Packed forms waiting for the writer, in memory and temporary files together, stay within
// this: a file is taken on while its size fits beside what is held (a larger one when nothing
// else is), and once packed it holds its packed form only (a larger file is still packed when
// nothing else waits).
constexpr uint64_t AheadByteBudget = uint64_t(192) << 20;
// Files being packed, and packed files that keep their source open for the writer, are at most
// this many; packed files that keep nothing open count against the bytes only, so that workers
// go on far ahead while the writer waits for one large file.
constexpr size_t AheadItemsPerThread = 16;
constexpr size_t MostAheadItems = 512;
// A file whose packed form would outgrow memory (and go to a temporary file) is packed into the
// archive's scratch space instead, where it holds neither. Its bytes there count against the
// budget at a fraction of its length, at most this one: disk space ahead of the writer is
// cheaper than memory, and the workers may then pack many large files at once (at most 8 × the
// budget ahead, on the archive's own disk, and only as much as its free space leaves beside
// everything the add may write).
constexpr uint64_t MostScratchShare = 8;
constexpr uint64_t ScratchMinLength = CPackedOutput::MemoryLimit;
// Beside the entries, the catalog and the journal's copies need room too.
constexpr uint64_t ScratchRoomMargin = uint64_t(64) << 20;
// The scratch space starts at 4 GiB, where no archive reaches (so the writer never meets what
// workers packed, whatever the files' sizes when it adds them), and ends within what every file
// system with holes allows a file.
constexpr uint64_t MostScratchEnd = uint64_t(1) << 40;

uint64_t ScratchStart()
{
#ifdef VDAT_CRASH_TEST
    // The crash tests rebuild every file in memory: there the space starts past their small
    // archives instead.
    return uint64_t(16) << 20;
#else
    return SizeLimit;
#endif
}

const CPiecewisePacking* PiecewiseOf(const CDatFileBase& archive)
{
    return dynamic_cast<const CPiecewisePacking*>(&archive);
}

} // namespace

bool WorthPackingAhead(const CDatFileBase& archive, int level, const CSourceWalk& walk)
{
    if (walk.Files().size() > 1)
        return true;
    const CPiecewisePacking* piecewise = PiecewiseOf(archive);
    return piecewise && !walk.Files().empty() && piecewise->PieceEnds(walk.Files()[0].Length, level).size() > 1;
}

// The pieces of one file for the writer, from the pool's items first .. first + count - 1.
class CPackAhead::FilePieces : public CPieceSource {
public:
    FilePieces(CPackAhead& ahead, size_t first, size_t count) : m_ahead(ahead), m_first(first), m_state(count, 0) {}

    CPackedPiece* TakePiece(size_t k) override
    {
        m_state[k] = Taken;
        CPackedPiece& piece = m_ahead.m_pieces[m_first + k];
        // A piece of the file as the walk saw it; the writer packs it itself otherwise.
        return m_ahead.m_pool->Claim(m_first + k) ? &piece : nullptr;
    }

    void ReleasePiece(size_t k) override
    {
        if (m_state[k] == Given)
            return;
        if (m_state[k] == Untouched)
            m_ahead.m_pool->Claim(m_first + k); // waits while a worker is at it
        m_state[k] = Given;
        m_ahead.m_pieces[m_first + k].Clear();
        m_ahead.m_pool->Release(m_first + k);
    }

    void ReleaseAll()
    {
        for (size_t k = 0; k < m_state.size(); ++k)
            ReleasePiece(k);
    }

private:
    enum : unsigned char { Untouched, Taken, Given };
    CPackAhead& m_ahead;
    const size_t m_first;
    std::vector<unsigned char> m_state;
};

CPackAhead::CPackAhead(CDatFileBase& archive, int level, const CSourceWalk& walk, unsigned threads)
    : m_archive(archive), m_piecewise(PiecewiseOf(archive)), m_level(level), m_walk(walk),
      m_scratchAt(walk.Files().size(), 0), m_packed(walk.Files().size()), m_filePieces(walk.Files().size())
{
    PlanScratch(archive.File, level);
    std::vector<uint64_t> costs;
    std::vector<bool> eligible;
    costs.reserve(walk.Files().size());
    eligible.reserve(walk.Files().size());
    bool anyPieces = false;
    for (size_t i = 0; i < walk.Files().size(); ++i) {
        const CSourceWalk::File& f = walk.Files()[i];
        m_firstItem.push_back(costs.size());
        const std::vector<uint64_t> ends =
            m_piecewise ? m_piecewise->PieceEnds(f.Length, level) : std::vector<uint64_t>();
        if (ends.size() > 1) {
            // A piece holds its bytes while it is packed, then what it made of them.
            uint64_t start = 0;
            for (uint64_t end : ends) {
                m_fileOf.push_back(i);
                m_pieceStart.push_back(start);
                m_pieceEnd.push_back(end);
                costs.push_back(end - start);
                eligible.push_back(true);
                start = end;
            }
            m_filePieces[i] = std::make_unique<FilePieces>(*this, m_firstItem[i], ends.size());
            anyPieces = true;
            continue;
        }
        m_fileOf.push_back(i);
        m_pieceStart.push_back(0);
        m_pieceEnd.push_back(0);
        costs.push_back(m_scratchAt[i] ? std::max<uint64_t>(1, f.Length / m_scratchShare) : f.Length);
        // An entry whose packed form depends on the entries packed before it is the writer's.
        eligible.push_back(!archive.PackDependsOnState(f.Length, level));
    }
    m_firstItem.push_back(costs.size());
    if (anyPieces)
        m_pieces.resize(costs.size());
    m_pool = std::make_unique<CWorkPool>(
        std::move(costs), std::move(eligible), AheadByteBudget, std::min(MostAheadItems, AheadItemsPerThread * threads),
        threads, [this](size_t item, unsigned, uint64_t& held, bool& light) {
            const size_t i = m_fileOf[item];
            if (m_filePieces[i]) {
                const bool done = WorkPiece(item);
                if (done) {
                    held = m_pieces[item].Bytes.size();
                    light = true;
                }
                return done;
            }
            const bool done = Work(i);
            if (done) {
                held = m_packed[i].Output.Length() + m_packed[i].Output.Source().size();
                if (m_scratchAt[i])
                    held = std::min(held, m_packed[i].Length) / m_scratchShare;
                light = !m_packed[i].Source.IsOpen();
            }
            return done;
        });
}

void CPackAhead::PlanScratch(CFile& file, int level)
{
    if (m_piecewise || !file.ScratchSupported())
        return;
    // Every entry may come out stored: room for all of them first, and what is left for scratch.
    uint64_t growth = ScratchRoomMargin;
    for (const CSourceWalk::File& f : m_walk.Files())
        growth += f.Length;
    const uint64_t free = file.FreeSpace();
    m_scratchShare = free > growth ? std::min(MostScratchShare, (free - growth) / AheadByteBudget) : 0;
    if (m_scratchShare == 0)
        return;
    // Each file's place follows the places of those before it.
    uint64_t at = ScratchStart();
    bool any = false;
    for (size_t i = 0; i < m_walk.Files().size(); ++i) {
        const uint64_t length = m_walk.Files()[i].Length;
        if (length < ScratchMinLength || length >= SizeLimit || at + length > MostScratchEnd ||
            m_archive.PackDependsOnState(length, level))
            continue;
        try {
            file.RequireWritable(at + length); // within what the process may write
        } catch (const CFileException&) {
            break;
        }
        m_scratchAt[i] = at;
        at += length;
        any = true;
    }
    if (any) {
        file.BeginScratch(ScratchStart());
        m_scratch = &file;
    }
}

CPackAhead::~CPackAhead()
{
    try {
        Close();
    } catch (...) {
        // The archive's file ends as it should at its own close, or the journal undoes the add.
    }
}

void CPackAhead::Close()
{
    m_pool->Stop();
    if (m_scratch)
        m_scratch->EndScratch();
    m_scratch = nullptr;
}

bool CPackAhead::Work(size_t i)
{
    Packed& p = m_packed[i];
    try {
        if (!p.Source.Open(m_walk.Files()[i].DiskPath, OpenMode::SourceRead))
            return false; // the writer meets the failure itself
        p.Length = p.Source.GetLength();
        // From the start state, which gives the bytes of any state to the entries that do not
        // depend on it.
        if (p.Length <= WholeReadLimit && !m_archive.PackDependsOnState(p.Length, m_level)) {
            // Read once; when packing does not make it smaller its bytes go to the writer.
            std::vector<unsigned char> bytes(static_cast<size_t>(p.Length));
            if (p.Source.Read(bytes.data(), bytes.size()) == bytes.size()) {
                CArchive input(bytes.data(), bytes.size());
                if (m_archive.PackEntry(input, static_cast<uint32_t>(p.Length), m_level, p.Output, p.Output.EndState)) {
                    if (p.Output.Length() >= p.Length)
                        p.Output.KeepSource(std::move(bytes));
                    p.Source.Close(); // the writer needs nothing more of the file
                    return true;
                }
            }
        } else if (p.Length < SizeLimit && !m_archive.PackDependsOnState(p.Length, m_level)) {
            if (m_scratchAt[i]) {
                // Its place in the scratch space holds the file as long as the walk saw it.
                if (p.Length != m_walk.Files()[i].Length)
                    throw CFileException("read", p.Source.GetFilePath(), "the file changed");
                p.Output = CPackedOutput(*m_scratch, m_scratchAt[i], p.Length);
            }
            CArchive input(&p.Source, CArchive::load);
            if (m_archive.PackEntry(input, static_cast<uint32_t>(p.Length), m_level, p.Output, p.Output.EndState)) {
                if (p.Output.Length() < p.Length)
                    p.Source.Close(); // the writer needs only the packed form
                return true;          // else stored: the writer reads it again from the open source
            }
        }
    } catch (...) {
        // The writer packs this file itself and meets the error there.
    }
    p.Output.Clear();
    p.Source.Close();
    return false;
}

bool CPackAhead::WorkPiece(size_t item)
{
    CPackedPiece& piece = m_pieces[item];
    try {
        CFile source;
        // Only a file of the length the pieces were planned for: the writer packs any other.
        if (source.Open(m_walk.Files()[m_fileOf[item]].DiskPath, OpenMode::SourceRead) &&
            source.GetLength() == m_walk.Files()[m_fileOf[item]].Length) {
            std::vector<unsigned char> buffer;
            if (PackPieceFromFile(*m_piecewise, source, m_pieceStart[item], m_pieceEnd[item], buffer, piece))
                return true;
        }
    } catch (...) {
        // The writer packs this piece itself and meets the error there.
    }
    piece.Clear();
    return false;
}

CPackAhead::Packed* CPackAhead::Take(size_t i, const CWorkPool::WhileWaiting& whileWaiting)
{
    if (m_filePieces[i])
        return nullptr; // Pieces(i) follows
    FinishSkipped(i);
    return m_pool->Claim(m_firstItem[i], whileWaiting) ? &m_packed[i] : nullptr;
}

CPieceSource* CPackAhead::Pieces(size_t i)
{
    FinishSkipped(i);
    return m_filePieces[i].get();
}

void CPackAhead::FinishSkipped(size_t i)
{
    // Files the writer passed over (the rest of a folder after one that could not be opened)
    // give back what they hold once their workers are done with them.
    for (; m_nextTake < i; ++m_nextTake) {
        if (!m_filePieces[m_nextTake])
            m_pool->Claim(m_firstItem[m_nextTake]);
        Finish(m_nextTake);
    }
    m_nextTake = std::max(m_nextTake, i + 1);
}

void CPackAhead::Finish(size_t i)
{
    if (m_filePieces[i]) {
        m_filePieces[i]->ReleaseAll();
        return;
    }
    m_packed[i].Output.Clear();
    m_packed[i].Source.Close();
    m_pool->Release(m_firstItem[i]);
}

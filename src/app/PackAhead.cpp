#include "app/PackAhead.h"

#include "archive/DatFileBase.h"
#include "platform/Archive.h"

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

} // namespace

CPackAhead::CPackAhead(const CDatFileBase& archive, int level, const CSourceWalk& walk, unsigned threads)
    : m_archive(archive), m_level(level), m_walk(walk), m_packed(walk.Files().size())
{
    std::vector<uint64_t> costs;
    std::vector<bool> eligible;
    costs.reserve(walk.Files().size());
    eligible.reserve(walk.Files().size());
    for (const CSourceWalk::File& f : walk.Files()) {
        costs.push_back(f.Length);
        // An entry whose packed form depends on the entries packed before it is the writer's.
        eligible.push_back(!archive.PackDependsOnState(f.Length, level));
    }
    m_pool = std::make_unique<CWorkPool>(
        std::move(costs), std::move(eligible), AheadByteBudget, std::min(MostAheadItems, AheadItemsPerThread * threads),
        threads, [this](size_t i, unsigned, uint64_t& held, bool& light) {
            const bool done = Work(i);
            if (done) {
                held = m_packed[i].Output.Length() + m_packed[i].Output.Source().size();
                light = !m_packed[i].Source.IsOpen();
            }
            return done;
        });
}

CPackAhead::~CPackAhead() { m_pool->Stop(); }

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

CPackAhead::Packed* CPackAhead::Take(size_t i) { return m_pool->Claim(i) ? &m_packed[i] : nullptr; }

void CPackAhead::Finish(size_t i)
{
    m_packed[i].Output.Clear();
    m_packed[i].Source.Close();
    m_pool->Release(i);
}

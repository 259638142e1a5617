#include "app/PackAheadPool.h"

#include "archive/DatFileBase.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <cstdlib>

namespace {

// Finished work waiting for the writer is bounded: by source bytes (a big file is still taken
// on when nothing else waits) and by count (each holds an open temporary file).
constexpr uint64_t AheadByteBudget = uint64_t(192) << 20;
constexpr size_t AheadItemsPerThread = 8;
constexpr uint64_t EntrySizeLimit = uint64_t(1) << 32;

} // namespace

unsigned PackThreadCount()
{
    if (const char* env = std::getenv("VDAT_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= 1024)
            return static_cast<unsigned>(n);
    }
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

CPackAheadPool::CPackAheadPool(const CDatFileBase& archive, int level, std::vector<std::string> paths, unsigned threads)
    : m_archive(archive), m_level(level), m_aheadLimit(AheadItemsPerThread * threads)
{
    m_items.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        m_items[i].Path = std::move(paths[i]);
        m_byPath[m_items[i].Path].push_back(i);
    }
    for (unsigned t = 0; t < threads; ++t)
        m_workers.emplace_back(&CPackAheadPool::Work, this);
}

CPackAheadPool::~CPackAheadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void CPackAheadPool::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] {
            return m_stop || m_next >= m_items.size() ||
                   (m_aheadItems < m_aheadLimit && (m_aheadBytes < AheadByteBudget || m_aheadItems == 0));
        });
        if (m_stop || m_next >= m_items.size())
            return;
        Item& item = m_items[m_next++];
        if (item.Status != State::Pending)
            continue;
        item.Status = State::Packing;
        ++m_aheadItems;
        const std::string path = item.Path;
        lock.unlock();

        // Packing alone, with files and buffers of this thread only.
        PackedSource packed;
        uint64_t length = 0, counted = 0;
        bool ok = false;
        try {
            CFile file;
            if (file.Open(path, OpenMode::SourceRead)) {
                length = file.GetLength();
                // An entry that packs differently from another start state is left to the writer.
                if (length < EntrySizeLimit && !m_archive.PackDependsOnState(length, m_level)) {
                    {
                        std::lock_guard<std::mutex> relock(m_mutex);
                        m_aheadBytes += length;
                    }
                    counted = length;
                    CArchive input(&file, CArchive::load);
                    packed.Temp = std::make_unique<CTempFile>();
                    ok = packed.Temp->Create() && m_archive.PackEntry(input, static_cast<uint32_t>(length), m_level,
                                                                      packed.Temp->File(), packed.EndState);
                    if (ok)
                        packed.PackedLength = packed.Temp->File().GetLength();
                }
            }
        } catch (...) {
            ok = false; // the writer packs this file itself and meets the error there
        }

        lock.lock();
        if (ok) {
            item.Length = length;
            item.Packed = std::move(packed);
            item.Status = State::Done;
        } else {
            m_aheadBytes -= counted;
            --m_aheadItems;
            item.Status = State::Failed;
        }
        m_changed.notify_all();
    }
}

bool CPackAheadPool::Take(const std::string& path, uint64_t length, int level, PackedSource& packed)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto found = m_byPath.find(path);
    if (level != m_level || found == m_byPath.end() || found->second.empty())
        return false;
    Item& item = m_items[found->second.front()];
    found->second.pop_front();
    if (item.Status == State::Pending) {
        item.Status = State::Taken; // the writer packs it now; no worker starts it
        return false;
    }
    m_changed.wait(lock, [&] { return item.Status != State::Packing; });
    const bool ready = item.Status == State::Done;
    if (ready) {
        m_aheadBytes -= item.Length;
        --m_aheadItems;
    }
    item.Status = State::Taken;
    m_changed.notify_all();
    PackedSource result = std::move(item.Packed);
    lock.unlock();
    if (!ready || item.Length != length)
        return false; // the file changed since: the writer packs what it reads now
    packed = std::move(result);
    return true;
}

#include "app/UnpackAheadPool.h"

#include "archive/DatFileBase.h"
#include "archive/EntryData.h"
#include "platform/File.h"

namespace {

// Contents waiting for the writer are held in memory: bounded in bytes and in count. Larger
// entries are left to the writer, which streams them.
constexpr uint64_t AheadByteBudget = uint64_t(32) << 20;
constexpr uint32_t LargestEntryAhead = uint32_t(16) << 20;
// Below this the writer unpacks an entry faster than it could hand it over.
constexpr uint32_t SmallestEntryAhead = uint32_t(64) << 10;
constexpr size_t AheadItemsPerThread = 16;

} // namespace

CUnpackAheadPool::CUnpackAheadPool(const CDatFileBase& archive, const std::string& path, const std::vector<int>& indices,
                                   const std::vector<CFileDescriptorBase>& entries, unsigned threads)
    : m_archive(archive), m_path(path), m_aheadLimit(AheadItemsPerThread * threads)
{
    m_items.reserve(indices.size());
    for (size_t k = 0; k < indices.size(); ++k) {
        m_items.push_back({indices[k], entries[k], State::Pending, {}});
        m_byIndex[indices[k]].push_back(k);
    }
    for (unsigned t = 0; t < threads; ++t)
        m_workers.emplace_back(&CUnpackAheadPool::Work, this);
}

CUnpackAheadPool::~CUnpackAheadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void CUnpackAheadPool::Work()
{
    CFile file; // this worker's own view of the archive
    bool opened = false, tried = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The next item is taken on only when its contents fit the budget (or nothing waits).
        m_changed.wait(lock, [&] {
            if (m_stop || m_next >= m_items.size())
                return true;
            const Item& next = m_items[m_next];
            const uint32_t size = next.Entry.RealSize;
            if (next.Status != State::Pending || size > LargestEntryAhead || size < SmallestEntryAhead)
                return true; // skipped without holding anything
            return m_aheadItems == 0 || (m_aheadItems < m_aheadLimit && m_aheadBytes + size <= AheadByteBudget);
        });
        if (m_stop || m_next >= m_items.size())
            return;
        Item& item = m_items[m_next++];
        if (item.Status != State::Pending || item.Entry.RealSize > LargestEntryAhead ||
            item.Entry.RealSize < SmallestEntryAhead)
            continue;
        item.Status = State::Unpacking;
        ++m_aheadItems;
        m_aheadBytes += item.Entry.RealSize;
        const CFileDescriptorBase entry = item.Entry;
        lock.unlock();

        UnpackedEntry result;
        bool done = false;
        try {
            if (!tried) {
                tried = true;
                opened = file.Open(m_path, OpenMode::ArchiveRead);
            }
            if (opened) {
                result.Bytes.reserve(entry.RealSize);
                CExtractSink sink(result.Bytes, entry.RealSize);
                result.Ok = m_archive.UnpackEntry(file, entry, sink);
                done = true;
            }
        } catch (...) {
            done = false; // the writer unpacks this entry itself and meets the error there
        }

        lock.lock();
        if (done) {
            item.Result = std::move(result);
            item.Status = State::Done;
        } else {
            item.Status = State::Taken; // left to the writer
            --m_aheadItems;
            m_aheadBytes -= entry.RealSize;
        }
        m_changed.notify_all();
    }
}

bool CUnpackAheadPool::Take(int index, UnpackedEntry& entry)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto found = m_byIndex.find(index);
    if (found == m_byIndex.end() || found->second.empty())
        return false;
    Item& item = m_items[found->second.front()];
    found->second.pop_front();
    if (item.Status == State::Pending || item.Status == State::Taken) {
        item.Status = State::Taken;
        return false;
    }
    m_changed.wait(lock, [&] { return item.Status != State::Unpacking; });
    if (item.Status != State::Done)
        return false;
    entry = std::move(item.Result);
    item.Result = {};
    item.Status = State::Taken;
    --m_aheadItems;
    m_aheadBytes -= item.Entry.RealSize;
    m_changed.notify_all();
    return true;
}

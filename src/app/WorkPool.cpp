#include "app/WorkPool.h"

#include "archive/Progress.h"
#include "platform/Processors.h"

#include <algorithm>
#include <chrono>

#include <cstdlib>

unsigned WorkerThreadCount()
{
    if (const char* env = std::getenv("VDAT_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= 1024)
            return static_cast<unsigned>(n);
    }
    return UsableProcessorCount();
}

CWorkPool::CWorkPool(std::vector<uint64_t> costs, std::vector<bool> eligible, uint64_t budget, size_t mostHeld,
                     unsigned threads, Work work)
    : m_costs(std::move(costs)), m_eligible(std::move(eligible)), m_budget(budget), m_mostHeld(mostHeld),
      m_work(std::move(work)), m_state(m_costs.size(), State::Pending), m_holds(m_costs.size(), false),
      m_counted(m_costs.size(), false), m_light(m_costs.size(), 0), m_result(m_costs.size(), 0), m_heldCost(m_costs),
      m_progress(new std::atomic<unsigned char>[m_costs.size()]())
{
    for (unsigned t = 0; t < threads; ++t)
        m_threads.emplace_back(&CWorkPool::Run, this, t);
}

CWorkPool::~CWorkPool() { Stop(); }

void CWorkPool::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workers.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

bool CWorkPool::CanStartNext() const
{
    // Items nobody will start are passed over; they hold nothing. One item may always start
    // when nothing at all is held (light items done ahead still hold their bytes).
    if (m_heldItems == 0 && m_held == 0)
        return true;
    return m_heldItems < m_mostHeld && m_held + m_costs[m_next] <= m_budget;
}

void CWorkPool::Run(unsigned worker)
{
    // The loops of the item at hand report here, for a writer that waits for it.
    size_t current = 0;
    const CProgressScope progress([this, &current](uint64_t done, uint64_t total) {
        if (total > 0)
            m_progress[current].store(static_cast<unsigned char>(1 + std::min(done, total) * 100 / total),
                                      std::memory_order_relaxed);
    });
    std::vector<size_t> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Small items are started a few at a time, so that the pool's lock is not taken for
        // each of them.
        batch.clear();
        uint64_t batchCost = 0;
        for (;;) {
            while (!m_stop && m_next < m_state.size() && (m_state[m_next] != State::Pending || !m_eligible[m_next]))
                ++m_next;
            if (m_stop || m_next >= m_state.size() || !CanStartNext())
                break;
            if (!batch.empty() && (batch.size() >= BatchItems || batchCost + m_costs[m_next] > BatchBytes))
                break;
            const size_t i = m_next++;
            m_state[i] = State::Working;
            m_holds[i] = true;
            m_counted[i] = true;
            m_held += m_costs[i];
            ++m_heldItems;
            batchCost += m_costs[i];
            batch.push_back(i);
        }
        if (batch.empty()) {
            if (m_stop || m_next >= m_state.size())
                break;
            ++m_idle;
            m_workers.wait(lock);
            --m_idle;
            continue;
        }
        // Room may be left for more: hand it on to another worker.
        if (m_idle > 0 && m_next < m_state.size() && CanStartNext())
            m_workers.notify_one();
        lock.unlock();
        for (size_t k = 0; k < batch.size(); ++k) {
            const size_t i = batch[k];
            uint64_t held = m_costs[i];
            bool light = false;
            current = i;
            const bool done = m_work(i, worker, held, light);
            m_heldCost[i] = held; // read back under the lock, by Publish
            m_light[i] = light;
            // Published with the batch, or at once when the writer waits for one done so far.
            const size_t waiting = m_waitingFor.load(std::memory_order_relaxed);
            if (k + 1 < batch.size() && (waiting < batch.front() || waiting > i)) {
                m_result[i] = done;
                continue;
            }
            lock.lock();
            for (size_t j = 0; j <= k; ++j) {
                const size_t d = batch[j];
                if (m_state[d] != State::Working)
                    continue;
                Publish(d, j == k ? done : m_result[d], m_heldCost[d], m_light[d] != 0);
            }
            if (k + 1 < batch.size())
                lock.unlock();
        }
    }
    // Whoever is still waiting for room sees the end too.
    m_workers.notify_all();
}

void CWorkPool::Publish(size_t i, bool done, uint64_t held, bool light)
{
    // An item left to the writer keeps its room: the writer does it in its turn. A done one
    // holds what it says from now on.
    m_state[i] = done ? State::Done : State::Writer;
    const uint64_t was = m_costs[i];
    m_heldCost[i] = done ? held : was;
    m_held = m_held - was + m_heldCost[i];
    bool freed = m_heldCost[i] < was;
    if (done && light && m_counted[i]) {
        m_counted[i] = false;
        --m_heldItems;
        freed = true;
    }
    if (freed && m_idle > 0)
        m_workers.notify_one();
    if (m_waitingFor.load(std::memory_order_relaxed) == i)
        m_writer.notify_one();
}

void CWorkPool::Give(size_t i)
{
    if (!m_holds[i])
        return;
    m_holds[i] = false;
    m_held -= m_heldCost[i];
    if (m_counted[i]) {
        m_counted[i] = false;
        --m_heldItems;
    }
    // A waiting worker is woken once there is room for a whole batch, not for every item.
    if (m_idle > 0 && (m_heldItems == 0 || (m_heldItems + BatchItems <= m_mostHeld && m_held + BatchBytes <= m_budget)))
        m_workers.notify_one();
}

bool CWorkPool::Claim(size_t i, const WhileWaiting& whileWaiting)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state[i] == State::Working) {
        m_waitingFor.store(i, std::memory_order_relaxed);
        auto ready = [&] { return m_state[i] != State::Working; };
        if (whileWaiting) {
            while (!m_writer.wait_for(lock, std::chrono::milliseconds(100), ready)) {
                lock.unlock();
                whileWaiting(m_progress[i].load(std::memory_order_relaxed) - 1);
                lock.lock();
            }
        } else {
            m_writer.wait(lock, ready);
        }
        m_waitingFor.store(SIZE_MAX, std::memory_order_relaxed);
    }
    if (m_state[i] == State::Done) {
        m_state[i] = State::Finished;
        return true;
    }
    // The writer's own work counts against the budget too, so that it and the workers
    // together stay within it.
    if (!m_holds[i]) {
        m_holds[i] = true;
        m_counted[i] = true;
        m_held += m_costs[i];
        ++m_heldItems;
    }
    m_state[i] = State::Writer;
    return false;
}

void CWorkPool::Release(size_t i)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state[i] = State::Finished;
    Give(i);
}

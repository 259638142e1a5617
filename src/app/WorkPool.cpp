#include "app/WorkPool.h"

#include <cstdlib>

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

CWorkPool::CWorkPool(std::vector<uint64_t> costs, std::vector<bool> eligible, uint64_t budget, size_t mostHeld,
                     unsigned threads, Work work)
    : m_costs(std::move(costs)), m_eligible(std::move(eligible)), m_budget(budget), m_mostHeld(mostHeld),
      m_work(std::move(work)), m_state(m_costs.size(), State::Pending), m_holds(m_costs.size(), false)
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
    // Items nobody will start are passed over; they hold nothing.
    if (m_heldItems == 0)
        return true;
    return m_heldItems < m_mostHeld && m_held + m_costs[m_next] <= m_budget;
}

void CWorkPool::Run(unsigned worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        while (!m_stop && m_next < m_state.size() &&
               (m_state[m_next] != State::Pending || !m_eligible[m_next]))
            ++m_next;
        if (m_stop || m_next >= m_state.size())
            break;
        if (!CanStartNext()) {
            m_workers.wait(lock);
            continue;
        }
        const size_t i = m_next++;
        m_state[i] = State::Working;
        m_holds[i] = true;
        m_held += m_costs[i];
        ++m_heldItems;
        // Room may be left for the next item: hand it on to another worker.
        if (m_next < m_state.size() && CanStartNext())
            m_workers.notify_one();
        lock.unlock();
        const bool done = m_work(i, worker);
        lock.lock();
        if (done) {
            m_state[i] = State::Done;
        } else {
            m_state[i] = State::Pending; // the writer does it; it holds nothing until then
            Give(i);
        }
        if (m_waitingFor == i)
            m_writer.notify_one();
    }
    // Whoever is still waiting for room sees the end too.
    m_workers.notify_one();
}

void CWorkPool::Give(size_t i)
{
    if (!m_holds[i])
        return;
    m_holds[i] = false;
    m_held -= m_costs[i];
    --m_heldItems;
    m_workers.notify_one();
}

bool CWorkPool::Claim(size_t i)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state[i] == State::Working) {
        m_waitingFor = i;
        m_writer.wait(lock, [&] { return m_state[i] != State::Working; });
        m_waitingFor = SIZE_MAX;
    }
    if (m_state[i] == State::Done) {
        m_state[i] = State::Finished;
        return true;
    }
    // The writer's own work counts against the budget too, so that it and the workers
    // together stay within it.
    m_state[i] = State::Writer;
    m_holds[i] = true;
    m_held += m_costs[i];
    ++m_heldItems;
    return false;
}

void CWorkPool::Release(size_t i)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state[i] = State::Finished;
    Give(i);
}

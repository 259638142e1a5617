// The ordered worker pool of the commands that work ahead of their writer: the add command's
// packing and the extract command's unpacking.
//
// The items are known up front, numbered in the order the writer takes them, each with its
// cost: the bytes it holds (memory and temporary files, or output written ahead) from the
// moment a worker starts it until the writer is finished with it. Workers start items in that
// order, one after the other, while the costs held plus the next one's stay within the budget
// (an item may always start when nothing else is held) and fewer than a number of items are
// held. The writer takes every item in turn: one a worker has done, or else one it does itself.
// Only the thread that can go on is woken: the writer when the item it waits for is done, one
// worker when something held is given back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The number of workers: VDAT_THREADS when set (1 = none), else one per processor the process
// may run on.
unsigned WorkerThreadCount();

class CWorkPool {
public:
    // Does item i on worker number worker (0 .. threads-1); true when done, false when it is
    // left to the writer. held comes in as the item's cost; a done item may set it to what it
    // really holds until the writer is finished with it (a packed form smaller than its
    // source), and may set light when it keeps no source file open for the writer: it then no
    // longer counts against the number of items held, only against the bytes (a temporary file
    // it may keep holds a packed form of over 1 MiB, so the bytes bound those). Runs without
    // the pool's lock; must not raise.
    using Work = std::function<bool(size_t index, unsigned worker, uint64_t& held, bool& light)>;

    // costs[i] is item i's cost; workers skip the items whose eligible flag is false. mostHeld
    // bounds the items started and not yet given back, except the light ones.
    CWorkPool(std::vector<uint64_t> costs, std::vector<bool> eligible, uint64_t budget, size_t mostHeld,
              unsigned threads, Work work);
    // Stop() first.
    ~CWorkPool();
    CWorkPool(const CWorkPool&) = delete;
    CWorkPool& operator=(const CWorkPool&) = delete;

    // Told now and then while the writer waits for a worker: how far the worker is with the
    // item, in percent of what its loops reported (-1: nothing reported yet).
    using WhileWaiting = std::function<void(int percent)>;
    // The writer's turn at item i (items are taken in increasing order, none twice): true
    // when a worker has done it (waits while one is at it), false when the writer does it
    // itself; no worker starts it afterwards.
    bool Claim(size_t i, const WhileWaiting& whileWaiting = nullptr);
    // The writer is finished with item i: what it held is given back.
    void Release(size_t i);
    // Lets the workers finish the items they are at, starts no more, and joins them.
    void Stop();

private:
    enum class State : unsigned char { Pending, Working, Done, Writer, Finished };

    void Run(unsigned worker);
    bool CanStartNext() const;
    void Give(size_t i);                                          // under the lock
    void Publish(size_t i, bool done, uint64_t held, bool light); // under the lock

    // A worker starts up to this many items at once while their costs stay below this.
    static constexpr size_t BatchItems = 16;
    static constexpr uint64_t BatchBytes = 64 << 10;

    const std::vector<uint64_t> m_costs;
    const std::vector<bool> m_eligible;
    const uint64_t m_budget;
    const size_t m_mostHeld;
    const Work m_work;
    std::vector<State> m_state;
    std::vector<bool> m_holds;           // the item's cost is counted in m_held
    std::vector<bool> m_counted;         // the item is counted in m_heldItems
    std::vector<unsigned char> m_light;  // a done item keeps no file open (its worker's)
    std::vector<unsigned char> m_result; // a batch's results not yet published (its worker's)
    std::vector<uint64_t> m_heldCost;    // what an item holds while it is counted in m_held
    // What a worker's loops reported for an item: 1 + percent, 0 for nothing yet.
    std::unique_ptr<std::atomic<unsigned char>[]> m_progress;
    size_t m_next = 0;                          // the cursor of the workers: the next item to start
    std::atomic<size_t> m_waitingFor{SIZE_MAX}; // the item the writer waits for
    unsigned m_idle = 0;                        // workers waiting for room
    uint64_t m_held = 0;
    size_t m_heldItems = 0;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_writer;  // the item the writer waits for is done
    std::condition_variable m_workers; // something held was given back, or stop
    std::vector<std::thread> m_threads;
};

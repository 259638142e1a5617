#include "app/WorkPool.h"

#include "archive/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Gives the workers a head start: waits until one of them has begun an item.
void AwaitFirstStart(const std::atomic<int>& starts)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (starts.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What the workers and the writer did, and the most cost held at once.
struct Ledger {
    std::mutex Mutex;
    std::vector<int> DoneBy; // 0 nobody, 1 a worker, 2 the writer
    uint64_t Held = 0, MostHeld = 0;
    size_t HeldItems = 0, MostHeldItems = 0;
    bool Overlapped = false; // the budget was passed while more than one item was held

    void Start(uint64_t cost, uint64_t budget)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Held += cost;
        ++HeldItems;
        MostHeld = std::max(MostHeld, Held);
        MostHeldItems = std::max(MostHeldItems, HeldItems);
        if (Held > budget && HeldItems > 1)
            Overlapped = true;
    }
    void End(uint64_t cost)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Held -= cost;
        --HeldItems;
    }
};

struct PoolCase {
    const char* Name;
    std::vector<uint64_t> Costs;
    uint64_t Budget;
    size_t MostItems;
    unsigned Threads;
};

// Every item is done once, by a worker or by the writer, and taken in order; the cost held by
// workers and writer together stays within the budget unless one item alone passes it, and
// the count of items held within its bound.
TEST(WorkPoolTest, DoesEveryItemOnceWithinTheBudget)
{
    std::vector<uint64_t> mixed;
    for (int i = 0; i < 400; ++i)
        mixed.push_back(i % 37 == 0 ? 5000 : static_cast<uint64_t>(i % 7) * 10);
    const std::vector<PoolCase> cases = {
        {"many small items", std::vector<uint64_t>(2000, 1), 1000, 64, 8},
        {"mixed, one larger than the budget", mixed, 1000, 16, 4},
        {"every item larger than the budget", std::vector<uint64_t>(50, 2000), 1000, 8, 6},
        {"one worker", mixed, 300, 4, 1},
    };
    for (const PoolCase& c : cases) {
        Ledger ledger;
        ledger.DoneBy.assign(c.Costs.size(), 0);
        std::atomic<int> refused{0}, starts{0};
        {
            CWorkPool pool(c.Costs, std::vector<bool>(c.Costs.size(), true), c.Budget, c.MostItems, c.Threads,
                           [&](size_t i, unsigned worker, uint64_t&, bool&) {
                               EXPECT_LT(worker, c.Threads);
                               ++starts;
                               ledger.Start(c.Costs[i], c.Budget);
                               // Every fifth item is left to the writer.
                               if (i % 5 == 4) {
                                   ledger.End(c.Costs[i]);
                                   ++refused;
                                   return false;
                               }
                               std::lock_guard<std::mutex> lock(ledger.Mutex);
                               EXPECT_EQ(ledger.DoneBy[i], 0) << c.Name << " item " << i;
                               ledger.DoneBy[i] = 1;
                               return true;
                           });
            AwaitFirstStart(starts);
            for (size_t i = 0; i < c.Costs.size(); ++i) {
                const bool byWorker = pool.Claim(i);
                if (!byWorker) {
                    ledger.Start(c.Costs[i], c.Budget);
                    std::lock_guard<std::mutex> lock(ledger.Mutex);
                    EXPECT_EQ(ledger.DoneBy[i], 0) << c.Name << " item " << i;
                    ledger.DoneBy[i] = 2;
                }
                EXPECT_NE(i % 5 == 4 && byWorker, true) << c.Name << ": a refused item came back as done";
                ledger.End(c.Costs[i]);
                pool.Release(i);
            }
        }
        EXPECT_TRUE(std::all_of(ledger.DoneBy.begin(), ledger.DoneBy.end(), [](int d) { return d != 0; })) << c.Name;
        EXPECT_FALSE(ledger.Overlapped) << c.Name << ": the budget was passed, most held " << ledger.MostHeld;
        EXPECT_LE(ledger.MostHeldItems, c.MostItems + 1) << c.Name; // the writer's own item beside
        EXPECT_GT(std::count(ledger.DoneBy.begin(), ledger.DoneBy.end(), 1), 0) << c.Name << ": no worker did anything";
    }
}

// Items that are not eligible are never started by a worker; the writer does them.
TEST(WorkPoolTest, LeavesIneligibleItemsToTheWriter)
{
    const size_t n = 300;
    std::vector<bool> eligible(n);
    for (size_t i = 0; i < n; ++i)
        eligible[i] = i % 3 != 0;
    std::vector<std::atomic<int>> started(n);
    std::atomic<int> starts{0};
    CWorkPool pool(std::vector<uint64_t>(n, 1), eligible, 100, 32, 4, [&](size_t i, unsigned, uint64_t&, bool&) {
        ++started[i];
        ++starts;
        return true;
    });
    AwaitFirstStart(starts);
    std::vector<bool> byWorker(n);
    for (size_t i = 0; i < n; ++i) {
        byWorker[i] = pool.Claim(i);
        pool.Release(i);
    }
    pool.Stop();
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(eligible[i] || !byWorker[i]) << i;
        EXPECT_EQ(started[i].load(), byWorker[i] ? 1 : 0) << i << ": started after the writer took it";
    }
    EXPECT_GT(std::count(byWorker.begin(), byWorker.end(), true), 0);
}

} // namespace

namespace {

// A done item holds what its work says it holds: items whose results are small leave room for
// more to be done ahead; items that hold their whole cost do not.
TEST(WorkPoolTest, ADoneItemHoldsWhatItsWorkSays)
{
    for (const uint64_t heldWhenDone : {uint64_t(0), uint64_t(100)}) {
        std::atomic<int> done{0};
        CWorkPool pool(std::vector<uint64_t>(20, 100), std::vector<bool>(20, true), 250, 64, 4,
                       [&](size_t, unsigned, uint64_t& held, bool&) {
                           held = heldWhenDone;
                           ++done;
                           return true;
                       });
        // The writer takes nothing yet: what is done ahead is bounded by what the items hold.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(heldWhenDone == 0 ? 10 : 1);
        while (done.load() < 20 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (heldWhenDone == 0)
            EXPECT_EQ(done.load(), 20) << "items that hold nothing once done did not all run ahead";
        else
            EXPECT_EQ(done.load(), 2) << "more was done ahead than the budget holds";
        for (size_t i = 0; i < 20; ++i) {
            pool.Claim(i);
            pool.Release(i);
        }
    }
}

} // namespace

namespace {

// Done items that keep no file open count against the bytes only, not against the number of
// items held: while the writer waits, workers do every such item ahead; items that stay heavy
// stop at the bound.
TEST(WorkPoolTest, LightDoneItemsDoNotCountAgainstTheItemBound)
{
    constexpr size_t Items = 200, MostItems = 8;
    for (const bool light : {true, false}) {
        std::atomic<int> done{0};
        CWorkPool pool(std::vector<uint64_t>(Items, 1), std::vector<bool>(Items, true), 1000, MostItems, 3,
                       [&](size_t, unsigned, uint64_t&, bool& isLight) {
                           isLight = light;
                           ++done;
                           return true;
                       });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(light ? 10 : 1);
        while (done.load() < int(Items) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (light)
            EXPECT_EQ(done.load(), int(Items)) << "light items stopped at the item bound";
        else
            EXPECT_EQ(done.load(), int(MostItems)) << "heavy items passed the item bound";
        for (size_t i = 0; i < Items; ++i) {
            const bool byWorker = pool.Claim(i);
            if (light) {
                EXPECT_TRUE(byWorker) << i << ": every light item was done ahead";
            }
            pool.Release(i);
        }
    }
}

} // namespace

namespace {

// Light items still hold their bytes until the writer is finished with them: while the writer
// waits, workers do no more ahead than the budget holds, however many light items are done.
TEST(WorkPoolTest, LightDoneItemsStillCountAgainstTheBudget)
{
    constexpr size_t Items = 200;
    constexpr uint64_t Cost = 100, Budget = 1000;
    std::atomic<int> done{0};
    CWorkPool pool(std::vector<uint64_t>(Items, Cost), std::vector<bool>(Items, true), Budget, 8, 3,
                   [&](size_t, unsigned, uint64_t&, bool& light) {
                       light = true;
                       ++done;
                       return true;
                   });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(done.load(), int(Budget / Cost)) << "done ahead past the budget";
    EXPECT_GT(done.load(), 0);
    for (size_t i = 0; i < Items; ++i) {
        pool.Claim(i);
        pool.Release(i);
    }
}

} // namespace

// While the writer waits for an item a worker is at, it hears now and then how far the worker's
// loops are with it; the worker here goes on only once the writer has heard its half.
TEST(WorkPoolTest, AWaitingWriterHearsHowFarTheWorkerIs)
{
    std::atomic<bool> heard{false};
    std::atomic<int> starts{0};
    CWorkPool pool({10, 10}, {true, true}, 100, 4, 1, [&](size_t i, unsigned, uint64_t&, bool&) {
        if (i != 0)
            return true;
        ++starts;
        ReportProgress(0, 8); // nothing done yet: 0%
        ReportProgress(4, 8);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!heard.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    AwaitFirstStart(starts);
    std::vector<int> percents;
    EXPECT_TRUE(pool.Claim(0, [&](int percent) {
        percents.push_back(percent);
        if (percent == 50)
            heard = true;
    }));
    EXPECT_TRUE(heard.load()) << "the writer never heard 50%";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    pool.Release(0);
    EXPECT_TRUE(pool.Claim(1));
    pool.Release(1);
    pool.Stop();
}

// Worker threads that pack the files of one add command ahead of the thread that writes them.
#pragma once

#include "archive/PackAhead.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CDatFileBase;

// The number of workers: VDAT_THREADS when set (1 = none), else one per core.
unsigned PackThreadCount();

class CPackAheadPool : public CPackAheadProvider {
public:
    using Provider = CPackAheadProvider;

    // Packs the files in order with the archive's packer at the level, on threads workers,
    // keeping at most a bounded amount of finished work waiting.
    CPackAheadPool(const CDatFileBase& archive, int level, std::vector<std::string> paths, unsigned threads);
    // Stops the workers and removes what was not taken.
    ~CPackAheadPool() override;

    bool Take(const std::string& path, uint64_t length, int level, PackedSource& packed) override;

private:
    enum class State { Pending, Packing, Done, Failed, Taken };
    struct Item {
        std::string Path;
        State Status = State::Pending;
        uint64_t Length = 0;
        PackedSource Packed;
    };

    void Work();

    const CDatFileBase& m_archive;
    const int m_level;
    const size_t m_aheadLimit; // finished items that may wait
    std::vector<Item> m_items;
    std::unordered_map<std::string, std::deque<size_t>> m_byPath; // items not yet asked for
    size_t m_next = 0;                                               // next item for a worker
    uint64_t m_aheadBytes = 0;                                       // source bytes packed or packing, not taken
    size_t m_aheadItems = 0;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
};

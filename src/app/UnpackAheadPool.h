// Worker threads that unpack the entries of one extract command ahead of the thread that
// writes the files.
#pragma once

#include "archive/FileDescriptor.h"
#include "archive/UnpackAhead.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CDatFileBase;

class CUnpackAheadPool : public CUnpackAheadProvider {
public:
    using Provider = CUnpackAheadProvider;

    // Unpacks the entries at the indices (entries[k] is the one at indices[k]), in order, from
    // the archive file at path (each worker opens it for reading), keeping at most a bounded
    // amount of finished work waiting.
    CUnpackAheadPool(const CDatFileBase& archive, const std::string& path, const std::vector<int>& indices,
                     const std::vector<CFileDescriptorBase>& entries, unsigned threads);
    ~CUnpackAheadPool() override;

    bool Take(int index, UnpackedEntry& entry) override;

private:
    enum class State { Pending, Unpacking, Done, Taken };
    struct Item {
        int Index;
        CFileDescriptorBase Entry;
        State Status = State::Pending;
        UnpackedEntry Result;
    };

    void Work();

    const CDatFileBase& m_archive;
    const std::string m_path;
    const size_t m_aheadLimit;
    std::vector<Item> m_items;
    std::unordered_map<int, std::deque<size_t>> m_byIndex; // items not yet asked for
    size_t m_next = 0;
    uint64_t m_aheadBytes = 0;
    size_t m_aheadItems = 0;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
};

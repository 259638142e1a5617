// How far the entry being added or extracted is, for whoever shows it: the loops that move an
// entry's bytes report the bytes done of their total. A receiver hears the loops of the thread
// that set it only, so that workers packing or unpacking ahead report to nobody.
#pragma once

#include <cstdint>
#include <functional>

using ProgressReceiver = std::function<void(uint64_t done, uint64_t total)>;

// Sets the receiver of this thread's reports for its lifetime (it stays where it was made).
class CProgressScope {
public:
    explicit CProgressScope(ProgressReceiver receiver);
    ~CProgressScope();
    CProgressScope(const CProgressScope&) = delete;
    CProgressScope& operator=(const CProgressScope&) = delete;

private:
    ProgressReceiver m_receiver;
    const ProgressReceiver* m_previous;
};

// Tells this thread's receiver, if any, that done of total bytes are through.
void ReportProgress(uint64_t done, uint64_t total);

#include "archive/Progress.h"

#include <utility>

namespace {

// A plain pointer: thread-local objects with destructors are mishandled by some thread libraries
// (the Windows build's ran a freed one's destructor at a worker's exit).
thread_local const ProgressReceiver* t_receiver = nullptr;

} // namespace

CProgressScope::CProgressScope(ProgressReceiver receiver) : m_receiver(std::move(receiver)), m_previous(t_receiver)
{
    t_receiver = &m_receiver;
}

CProgressScope::~CProgressScope() { t_receiver = m_previous; }

void ReportProgress(uint64_t done, uint64_t total)
{
    if (t_receiver && *t_receiver)
        (*t_receiver)(done, total);
}

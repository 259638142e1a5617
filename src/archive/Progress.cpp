#include "archive/Progress.h"

#include <utility>

namespace {

thread_local ProgressReceiver t_receiver;

} // namespace

CProgressScope::CProgressScope(ProgressReceiver receiver) : m_previous(std::move(t_receiver))
{
    t_receiver = std::move(receiver);
}

CProgressScope::~CProgressScope() { t_receiver = std::move(m_previous); }

void ReportProgress(uint64_t done, uint64_t total)
{
    if (t_receiver)
        t_receiver(done, total);
}

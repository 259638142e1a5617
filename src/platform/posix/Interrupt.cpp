#include "platform/Interrupt.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// Written by the handler, read by every thread: a lock-free atomic is both safe to touch in a
// handler and free of data races between the threads.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be usable in a signal handler");

// The first request is noted and acted on at the next safe point; a second one ends the
// program at once, as if no handler were installed. errno is kept for the code interrupted.
extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, signal)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    errno = savedErrno;
}

} // namespace

void InstallInterruptHandlers()
{
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a call that blocks (opening or reading a pipe) returns EINTR, so that the
    // request is seen there instead of waiting for the call to end by itself.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int InterruptSignal() { return g_signal.load(); }

void ThrowIfInterrupted()
{
    if (const int signal = g_signal.load())
        throw CInterruptException(signal);
}

#include "platform/Interrupt.h"

#include "platform/Exceptions.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;

// The first request is noted and acted on at the next safe point; a second one ends the
// program at once, as if no handler were installed.
extern "C" void OnStopSignal(int signal)
{
    if (g_signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
}

} // namespace

void InstallInterruptHandlers()
{
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int InterruptSignal() { return g_signal; }

void ThrowIfInterrupted()
{
    if (g_signal != 0)
        throw CInterruptException(g_signal);
}

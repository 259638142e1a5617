#include "platform/Interrupt.h"

#include "platform/Exceptions.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int signal) { g_signal = signal; }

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

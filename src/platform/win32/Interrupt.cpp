#include "platform/Interrupt.h"

#include "platform/Exceptions.h"

#include <csignal>
#include <windows.h>

namespace {

// Written by the console's control thread, read by the work.
volatile LONG g_signal = 0;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // A second request is left to the system, which ends the program at once.
        return ::InterlockedCompareExchange(&g_signal, event == CTRL_C_EVENT ? SIGINT : SIGTERM, 0) == 0;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this handler returns (or after its grace
        // period): wait here so that the work reaches a safe point, cleans up and exits first.
        ::InterlockedExchange(&g_signal, SIGTERM);
        ::Sleep(INFINITE);
        return TRUE;
    }
    return FALSE;
}

} // namespace

// No file-size limit signal exists on Windows; only the console's stop requests are caught.
void InstallInterruptHandlers() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int InterruptSignal() { return static_cast<int>(::InterlockedCompareExchange(&g_signal, 0, 0)); }

void ThrowIfInterrupted()
{
    int signal = InterruptSignal();
    if (signal != 0)
        throw CInterruptException(signal);
}

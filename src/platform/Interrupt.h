// Requests to stop (SIGINT, SIGTERM, SIGHUP) are noted by a handler and acted on at safe points:
// the work checks between pieces and raises CInterruptException there. A second request ends
// the program at once.
#pragma once

// Installs the handlers; also ignores SIGXFSZ, so that a file-size limit makes writes fail
// with an error instead of ending the process.
void InstallInterruptHandlers();
// The signal received, or 0.
int InterruptSignal();
// Raises CInterruptException when a stop was requested.
void ThrowIfInterrupted();

#include "platform/Interrupt.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

// Each case runs in a forked child: the handlers and the noted signal belong to the process.
TEST(InterruptDeathTest, StopSignalIsNotedAndRaisedAtTheNextCheck)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                InstallInterruptHandlers();
                if (InterruptSignal() != 0)
                    ::_exit(2);
                try {
                    ThrowIfInterrupted();
                } catch (...) {
                    ::_exit(3); // nothing was asked yet
                }
                std::raise(sig);
                if (InterruptSignal() != sig)
                    ::_exit(4);
                try {
                    ThrowIfInterrupted();
                } catch (const CInterruptException& e) {
                    ::_exit(e.Signal() == sig && !e.Describe().empty() ? 0 : 5);
                }
                ::_exit(6);
            },
            ::testing::ExitedWithCode(0), "")
            << "signal " << sig;
    }
}

TEST(InterruptDeathTest, FileSizeSignalIsIgnoredOnceHandlersAreInstalled)
{
    EXPECT_EXIT(
        {
            InstallInterruptHandlers();
            std::raise(SIGXFSZ);
            ::_exit(InterruptSignal() == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A second request does not wait for a safe point: the program ends at once by that signal, so
// a run that never reaches a check can still be stopped.
TEST(InterruptDeathTest, SecondStopSignalEndsTheProgramAtOnce)
{
    EXPECT_EXIT(
        {
            InstallInterruptHandlers();
            std::raise(SIGTERM);
            if (InterruptSignal() != SIGTERM)
                std::_Exit(3); // the first one must only be noted
            std::raise(SIGTERM);
            std::_Exit(4); // not reached
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

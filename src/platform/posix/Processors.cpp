/*
 * Counts the processors the calling thread may run on, or else the hardware's, and never returns
 * 0.
 */
#include "platform/Processors.h"

#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

unsigned UsableProcessorCount()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when it cannot tell.
    return cores == 0 ? 1 : cores;
}

/*
 * Counts the processors in the process's affinity mask, or else the hardware's.
 */
#include "platform/Processors.h"

#include <thread>
#include <windows.h>

unsigned UsableProcessorCount()
{
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        // Each round clears the lowest set bit: 1011 becomes 1010, 1000, 0, so n is 3.
        for (DWORD_PTR m = process; m != 0; m &= m - 1)
            ++n;
        return n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

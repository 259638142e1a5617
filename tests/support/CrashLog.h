// The log of the crash-test build (VDAT_CRASH_LOG), read back: the changes of files that a run
// made or was about to make, in order.
#pragma once

#include "platform/CrashPoint.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// One change, logged before it was made; the last one of a killed run is the one it ended
// before.
struct LoggedChange {
    CrashOp Op;
    std::string Path; // the file as the program named it, with "/" between levels
    uint64_t Offset;  // where a write starts, the length a file is set to
    uint64_t Length;  // the bytes written
    Bytes Data;       // a write's bytes
};

// The changes logged in the file; none when there is no file. A record cut short ends the list.
std::vector<LoggedChange> ReadCrashLog(const std::string& path);

} // namespace test

// Crash injection for the tests: a build made with VDAT_CRASH_TEST counts the operations that
// change files (write, length change, reservation, sync, directory sync, removal), writes each
// one to a log before it happens, and at a chosen one ends the process at once, as a kill would.
// The tests rebuild from that log what a power loss at that moment may leave. In every other
// build these calls compile to nothing.
#pragma once

#include <cstdint>
#include <string>

enum class CrashOp : char {
    Write = 'W',         // bytes written at offset
    SetLength = 'T',     // the file cut or extended to offset
    Sync = 'S',          // the file's contents made durable
    SyncDirectory = 'D', // the entries of the path's directory made durable
    Create = 'C',        // a new file made at the path
    Remove = 'X',        // the file at the path removed
};

#ifdef VDAT_CRASH_TEST
void CrashPoint(CrashOp op, const std::string& path, uint64_t offset, const void* data, uint64_t length);
// VDAT_CRASH_REMOVE_REFUSED set: removing a file fails as in a folder that may not be written
// (a file may still be made there, as in a sticky folder of another user's).
bool CrashRemoveRefused();
#else
inline void CrashPoint(CrashOp, const std::string&, uint64_t, const void*, uint64_t) {}
#endif

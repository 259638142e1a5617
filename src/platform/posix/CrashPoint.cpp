#include "platform/CrashPoint.h"

#ifdef VDAT_CRASH_TEST

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// VDAT_CRASH_AT: the number (from 1) of the operation before which the process ends; unset or
// 0: never. VDAT_CRASH_LOG: the file the operations are appended to.
struct CrashPlan {
    unsigned long long At = 0;
    unsigned long long Count = 0;
    int Log = -1;

    CrashPlan()
    {
        if (const char* at = std::getenv("VDAT_CRASH_AT"))
            At = std::strtoull(at, nullptr, 10);
        if (const char* log = std::getenv("VDAT_CRASH_LOG"))
            Log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }
};

CrashPlan& Plan()
{
    static CrashPlan plan;
    return plan;
}

void Put(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put <= 0)
            ::_exit(99);
        p += put;
        n -= static_cast<size_t>(put);
    }
}

} // namespace

bool CrashRemoveRefused()
{
    static const bool refused = std::getenv("VDAT_CRASH_REMOVE_REFUSED") != nullptr;
    return refused;
}

// One log record: op (1 byte), path length (4), path, offset (8), length (8), and for writes the
// bytes. Records are appended whole before the operation, so the log names every operation that
// may have happened, and the last one is the one the process ended before (when it did).
void CrashPoint(CrashOp op, const std::string& path, uint64_t offset, const void* data, uint64_t length)
{
    // Workers write too: one operation at a time is counted, logged and maybe ended at, so
    // that the log names exactly the operations that may have happened, in an order they did.
    static std::mutex one;
    const std::lock_guard<std::mutex> lock(one);
    CrashPlan& plan = Plan();
    ++plan.Count;
    if (plan.Log >= 0) {
        std::string record(1, static_cast<char>(op));
        const uint32_t size = static_cast<uint32_t>(path.size());
        record.append(reinterpret_cast<const char*>(&size), 4);
        record += path;
        record.append(reinterpret_cast<const char*>(&offset), 8);
        record.append(reinterpret_cast<const char*>(&length), 8);
        if (op == CrashOp::Write)
            record.append(static_cast<const char*>(data), length);
        Put(plan.Log, record.data(), record.size());
    }
    if (plan.At != 0 && plan.Count == plan.At)
        ::_exit(137);
}

#endif

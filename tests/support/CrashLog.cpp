#include "support/CrashLog.h"

#include <cstring>

namespace test {

// Each record: the change's letter (1 byte), the path's length (4), the path, the offset (8),
// the length (8), and for a write its bytes; numbers in the byte order of the machine that
// wrote them, which is this one.
std::vector<LoggedChange> ReadCrashLog(const std::string& path)
{
    std::vector<LoggedChange> changes;
    const Bytes log = Exists(path) ? ReadFile(path) : Bytes();
    constexpr size_t Fixed = 1 + 4 + 8 + 8;
    for (size_t at = 0; log.size() - at >= Fixed;) {
        LoggedChange c;
        c.Op = static_cast<CrashOp>(log[at]);
        uint32_t pathLength;
        std::memcpy(&pathLength, &log[at + 1], 4);
        if (log.size() - at - Fixed < pathLength)
            break;
        c.Path.assign(reinterpret_cast<const char*>(&log[at + 5]), pathLength);
        at += 5 + pathLength;
        std::memcpy(&c.Offset, &log[at], 8);
        std::memcpy(&c.Length, &log[at + 8], 8);
        at += 16;
        if (c.Op == CrashOp::Write) {
            if (log.size() - at < c.Length)
                break;
            c.Data.assign(log.begin() + static_cast<long>(at), log.begin() + static_cast<long>(at + c.Length));
            at += c.Length;
        }
        for (char& ch : c.Path)
            if (ch == '\\')
                ch = '/';
        changes.push_back(std::move(c));
    }
    return changes;
}

} // namespace test

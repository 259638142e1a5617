// The parts of the file-system services that are the same on every system.
#include "platform/FileSystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

std::vector<std::string> PathComponents(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            std::string part = path.substr(start, i - start);
            start = i + 1;
            if (!part.empty() && part != ".")
                parts.push_back(std::move(part));
        }
    return parts;
}

bool SplitFilePath(const std::string& path, std::vector<std::string>& directories, std::string& name)
{
    directories = PathComponents(path);
    if (directories.empty() || directories.back() == "..")
        return false;
    name = std::move(directories.back());
    directories.pop_back();
    return true;
}

std::string ReplacementName()
{
    // A random start per process and a counter: names differ within a run and, but by chance,
    // between runs side by side.
    static const uint64_t start = (uint64_t(std::random_device{}()) << 32) ^
                                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    static std::atomic<uint64_t> counter{0};
    uint64_t x = start + 0x9e3779b97f4a7c15ULL * ++counter; // splitmix64
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = ".vdat-";
    for (int i = 0; i < 8; ++i, x /= 36)
        name += digits[x % 36];
    return name;
}

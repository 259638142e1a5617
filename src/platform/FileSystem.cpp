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

namespace {

const char ReplacementPrefix[] = ".vdat-";
constexpr size_t ReplacementPrefixLength = sizeof ReplacementPrefix - 1;
constexpr size_t ReplacementRandomLength = 8;
constexpr size_t ReplacementCheckLength = 4; // 36^4: one name of the right form in 1.7 million checks by chance
const char ReplacementDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

uint64_t Mix(uint64_t x) // splitmix64's finaliser
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The check letters of the random part: a hash of it under a constant of the program's own.
std::string ReplacementCheck(const std::string& random)
{
    uint64_t h = 0x76646174u; // "vdat"
    for (char c : random)
        h = Mix(h ^ static_cast<unsigned char>(c));
    std::string check;
    for (size_t i = 0; i < ReplacementCheckLength; ++i, h /= 36)
        check += ReplacementDigits[h % 36];
    return check;
}

} // namespace

std::string ReplacementName()
{
    // A random start per process and a counter: names differ within a run and, but by chance,
    // between runs side by side.
    static const uint64_t start = (uint64_t(std::random_device{}()) << 32) ^
                                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    static std::atomic<uint64_t> counter{0};
    uint64_t x = Mix(start + 0x9e3779b97f4a7c15ULL * ++counter);
    std::string random;
    for (size_t i = 0; i < ReplacementRandomLength; ++i, x /= 36)
        random += ReplacementDigits[x % 36];
    return ReplacementPrefix + random + "-" + ReplacementCheck(random);
}

bool IsReplacementName(const std::string& name)
{
    if (name.size() != ReplacementPrefixLength + ReplacementRandomLength + 1 + ReplacementCheckLength ||
        name.compare(0, ReplacementPrefixLength, ReplacementPrefix) != 0 ||
        name[ReplacementPrefixLength + ReplacementRandomLength] != '-')
        return false;
    const std::string random = name.substr(ReplacementPrefixLength, ReplacementRandomLength);
    for (char c : random)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return name.compare(ReplacementPrefixLength + ReplacementRandomLength + 1, ReplacementCheckLength,
                        ReplacementCheck(random)) == 0;
}

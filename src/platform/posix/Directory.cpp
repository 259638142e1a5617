#include "platform/Directory.h"

#include "platform/FileSystem.h"
#include "platform/WildcardMatch.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

uint64_t LengthOf(const struct stat& st) { return S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size); }

// A thread of its own asks for the sizes of at least this many files.
constexpr size_t StatsPerThread = 2048;

} // namespace

bool CDirectoryEnumerator::FindFirst(const std::string& mask, unsigned threads)
{
    Close();
    std::string sys = ToSystemPath(mask);
    size_t slash = sys.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : sys.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? sys : sys.substr(slash + 1);
    if (pattern.empty())
        return false;
    if (!HasWildcards(pattern)) {
        struct stat st;
        if (::stat(sys.c_str(), &st) != 0)
            return false;
        m_items.push_back({pattern, S_ISDIR(st.st_mode), LengthOf(st)});
        return true;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    std::vector<size_t> asked; // the items that are not known to be directories
    while (dirent* e = ::readdir(d)) {
        if (!MatchWildcard(e->d_name, pattern.c_str(), [](char a, char b) { return a == b; }))
            continue;
        if (e->d_type != DT_DIR)
            asked.push_back(m_items.size());
        m_items.push_back({e->d_name, e->d_type == DT_DIR, 0});
    }
    // Links are followed: an item is what it points to. Files are asked for their size; one
    // that cannot be asked (a dangling link) is found, and fails to open.
    const int fd = ::dirfd(d);
    auto ask = [&](size_t from, size_t to) {
        struct stat st;
        for (size_t k = from; k < to; ++k) {
            Item& item = m_items[asked[k]];
            if (::fstatat(fd, item.Name.c_str(), &st, 0) == 0) {
                item.Directory = S_ISDIR(st.st_mode);
                item.Length = LengthOf(st);
            }
        }
    };
    // A large directory's files are asked on several threads: one question costs about as
    // much as adding a small file does.
    const size_t parts = std::min<size_t>(threads, asked.size() / StatsPerThread);
    std::vector<std::thread> helpers;
    size_t next = 0;
    for (size_t p = 1; p < parts; ++p) {
        const size_t from = next, to = asked.size() * p / parts;
        try {
            helpers.emplace_back(ask, from, to);
        } catch (const std::system_error&) {
            break; // no more threads: this one asks the rest
        }
        next = to;
    }
    ask(next, asked.size());
    for (std::thread& t : helpers)
        t.join();
    ::closedir(d);
    return Sorted();
}

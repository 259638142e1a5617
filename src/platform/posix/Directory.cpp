#include "platform/Directory.h"

#include "platform/FileSystem.h"
#include "platform/WildcardMatch.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

uint64_t LengthOf(const struct stat& st) { return S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size); }

} // namespace

bool CDirectoryEnumerator::FindFirst(const std::string& mask)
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
    while (dirent* e = ::readdir(d)) {
        if (!MatchWildcard(e->d_name, pattern.c_str(), [](char a, char b) { return a == b; }))
            continue;
        // Links are followed: an item is what it points to. Files are asked for their size.
        struct stat st;
        if (e->d_type == DT_DIR)
            m_items.push_back({e->d_name, true, 0});
        else if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0)
            m_items.push_back({e->d_name, S_ISDIR(st.st_mode), LengthOf(st)});
        else
            m_items.push_back({e->d_name, false, 0}); // a dangling link: found, and fails to open
    }
    ::closedir(d);
    return Sorted();
}

#include "platform/Directory.h"

#include "platform/FileSystem.h"
#include "platform/WildcardMatch.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool IsDirectoryAt(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool MatchFileNameWildcard(const char* name, const char* mask)
{
    return MatchWildcard(name, mask, [](char a, char b) { return a == b; });
}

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
        m_items.push_back({pattern, S_ISDIR(st.st_mode)});
        return true;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        if (!MatchFileNameWildcard(e->d_name, pattern.c_str()))
            continue;
        bool isDir;
        if (e->d_type == DT_DIR)
            isDir = true;
        else if (e->d_type == DT_REG)
            isDir = false;
        else
            isDir = IsDirectoryAt(dir + e->d_name); // links and unknown types: ask for the target
        m_items.push_back({e->d_name, isDir});
    }
    ::closedir(d);
    return Sorted();
}

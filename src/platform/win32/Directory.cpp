#include "platform/Directory.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <windows.h>

bool MatchFileNameWildcard(const char* name, const char* mask)
{
    // As the enumeration matches: letters without regard to case. Iterative, with one
    // backtrack point: the last "*" seen.
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || (*mask && same(*mask, *name))) {
            ++mask;
            ++name;
        } else if (starMask) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

bool CDirectoryEnumerator::FindFirst(const std::string& mask)
{
    // The system matches the wildcards (and letter case) itself; the items are gathered and
    // sorted so that they come in the same order on every system.
    Close();
    std::string sys = ToSystemPath(mask);
    if (sys.empty() || sys.back() == '\\' || sys.back() == ':')
        return false;
    WIN32_FIND_DATAA data;
    HANDLE h = ::FindFirstFileA(sys.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    do
        m_items.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    while (::FindNextFileA(h, &data));
    ::FindClose(h);
    std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) { return a.Name < b.Name; });
    m_index = 0;
    return !m_items.empty();
}

bool CDirectoryEnumerator::FindNext()
{
    if (m_index + 1 >= m_items.size())
        return false;
    ++m_index;
    return true;
}

void CDirectoryEnumerator::Close()
{
    m_items.clear();
    m_index = 0;
}

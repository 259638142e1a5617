#include "platform/Directory.h"

#include "platform/FileSystem.h"
#include "platform/WildcardMatch.h"

#include <algorithm>
#include <cctype>
#include <windows.h>

bool MatchFileNameWildcard(const char* name, const char* mask)
{
    // As the enumeration matches: letters without regard to case.
    return MatchWildcard(name, mask, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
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

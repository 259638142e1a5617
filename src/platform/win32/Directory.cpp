#include "platform/Directory.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <windows.h>

bool CDirectoryEnumerator::FindFirst(const std::string& mask, unsigned)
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
        m_items.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                               ? 0
                               : (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    while (::FindNextFileA(h, &data));
    ::FindClose(h);
    return Sorted();
}

#include "platform/FileSystem.h"

#include <windows.h>

std::string ToSystemPath(const std::string& path)
{
    std::string sys = path;
    for (char& c : sys)
        if (c == '/')
            c = '\\';
    return sys;
}

bool PathIsDirectory(const std::string& path)
{
    DWORD attributes = ::GetFileAttributesA(ToSystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& path) { return ::CreateDirectoryA(ToSystemPath(path).c_str(), nullptr) != 0; }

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

BelowResult MakeDirectoriesBelow(const std::string& base, const std::string& below)
{
    std::string path = ToSystemPath(base);
    if (!path.empty() && path.back() != '\\' && path.back() != ':')
        path += '\\';
    for (const std::string& part : PathComponents(below)) {
        if (part == "..")
            return BelowResult::Failed;
        path += part;
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                return BelowResult::Failed;
            attributes = ::GetFileAttributesA(path.c_str());
        }
        // A symbolic link or junction leads elsewhere: nothing is made through it.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return BelowResult::LinkFound;
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return BelowResult::Failed;
        path += '\\';
    }
    return BelowResult::Made;
}

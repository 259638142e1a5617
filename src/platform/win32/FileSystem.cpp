/*
 * Implements the path helpers on the Win32 ANSI calls, turning slashes into backslashes first and
 * reporting failure as false.
 */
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
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& path) { return ::CreateDirectoryA(ToSystemPath(path).c_str(), nullptr) != 0; }

bool RemoveEmptyDirectory(const std::string& path) { return ::RemoveDirectoryA(ToSystemPath(path).c_str()) != 0; }

bool GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    // Directories open only with backup semantics; nothing is read or written.
    HANDLE h = ::CreateFileA(ToSystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    // The handle is closed before the result is looked at, so that both ways out release it.
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!ok)
        return false;
    identity.Device = info.dwVolumeSerialNumber;
    // Two 32-bit halves make one index: high 1 and low 2 give 0x100000002. It tells files apart
    // only together with the volume's serial number.
    identity.Number = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

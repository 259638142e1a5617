/*
 * Wraps stat, mkdir and rmdir for callers whose paths may use backslashes as separators. The path
 * goes through ToSystemPath before it reaches the system, and a failed call comes back as false.
 */
#include "platform/FileSystem.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::string ToSystemPath(const std::string& path)
{
    std::string sys = path;
    for (char& c : sys)
        if (c == '\\')
            c = '/';
    return sys;
}

bool PathIsDirectory(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(ToSystemPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return ::mkdir(ToSystemPath(path).c_str(), 0777) == 0; }

bool RemoveEmptyDirectory(const std::string& path) { return ::rmdir(ToSystemPath(path).c_str()) == 0; }

bool GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat st;
    // On failure identity keeps what the caller had in it.
    if (::stat(ToSystemPath(path).c_str(), &st) != 0)
        return false;
    identity.Device = static_cast<uint64_t>(st.st_dev);
    identity.Number = static_cast<uint64_t>(st.st_ino);
    return true;
}

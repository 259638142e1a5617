#include "platform/FileSystem.h"

#include "platform/posix/DirectoryHandles.h"

#include <cerrno>
#include <fcntl.h>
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
    return ::stat(ToSystemPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return ::mkdir(ToSystemPath(path).c_str(), 0777) == 0; }

bool RemoveEmptyDirectory(const std::string& path) { return ::rmdir(ToSystemPath(path).c_str()) == 0; }

bool GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat st;
    if (::stat(ToSystemPath(path).c_str(), &st) != 0)
        return false;
    identity.Device = static_cast<uint64_t>(st.st_dev);
    identity.Number = static_cast<uint64_t>(st.st_ino);
    return true;
}

int OpenDirectory(const std::string& base)
{
    const std::string sys = ToSystemPath(base);
    return ::open(sys.empty() ? "." : sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenDirectoryBelow(int directory, const std::string& name)
{
    if (name == "..")
        return -1;
    return ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

// The directories this thread made sure of last: extraction puts the files of one directory one
// after the other, and walking and making the path again for each costs more than writing a
// small file. A directory removed meanwhile is made again.
struct MadeDirectories {
    std::string Base;
    std::string Below;
    int Fd = -1; // the last directory of the path
    ~MadeDirectories()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};
thread_local MadeDirectories t_made;

} // namespace

BelowResult MakeDirectoriesBelow(const std::string& base, const std::string& below, std::vector<std::string>* made)
{
    struct stat held;
    if (t_made.Fd >= 0 && t_made.Base == base && t_made.Below == below && ::fstat(t_made.Fd, &held) == 0 &&
        held.st_nlink > 0)
        return BelowResult::Made;
    int dir = OpenDirectory(base);
    if (dir < 0)
        return BelowResult::Failed;
    BelowResult result = BelowResult::Made;
    std::string path = ToSystemPath(base);
    if (!path.empty() && path.back() != '/')
        path += '/';
    for (const std::string& part : PathComponents(below)) {
        if (part == "..") {
            result = BelowResult::Failed;
            break;
        }
        path += part;
        if (::mkdirat(dir, part.c_str(), 0777) == 0) {
            if (made)
                made->push_back(path);
        } else if (errno != EEXIST) {
            result = BelowResult::Failed;
            break;
        }
        path += '/';
        const int next = OpenDirectoryBelow(dir, part);
        if (next < 0) {
            struct stat st;
            result = ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                         ? BelowResult::LinkFound
                         : BelowResult::Failed;
            break;
        }
        ::close(dir);
        dir = next;
    }
    if (result == BelowResult::Made) {
        if (t_made.Fd >= 0)
            ::close(t_made.Fd);
        t_made.Fd = dir;
        t_made.Base = base;
        t_made.Below = below;
    } else {
        ::close(dir);
    }
    return result;
}

#include "platform/TempFile.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool CTempFile::Create()
{
    Remove();
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    if (path.back() != '/')
        path += '/';
    path += "DATXXXXXX";
    int fd = ::mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // Unlinked at once: no listing ever shows it, and it goes away with the descriptor, even
    // when the process ends abruptly. The path stays for messages.
    ::unlink(path.c_str());
    m_file.Adopt(fd, path);
    m_path = path;
    return true;
}

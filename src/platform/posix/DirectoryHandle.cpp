#include "platform/DirectoryHandle.h"

#include "platform/FileSystem.h"
#include "platform/Interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace {

constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Retries a call that a signal interrupted, unless a stop was requested.
template <typename Call>
int Retrying(Call call)
{
    int rc;
    do
        rc = call();
    while (rc < 0 && errno == EINTR && InterruptSignal() == 0);
    return rc;
}

// The result of a failed open of the directory name in dir: a link there is told apart.
BelowResult FailureAt(int dir, const std::string& name)
{
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? BelowResult::LinkFound
                                                                                              : BelowResult::Failed;
}

// Opens the directories below dir one at a time, each without following a link. The descriptor
// of the last one goes to fd (dir itself is not closed); made, when given, gets each directory
// created (under path, joined as the system writes paths).
BelowResult Walk(int dir, const std::vector<std::string>& below, bool make, int& fd, std::string path = std::string(),
                 std::vector<std::string>* made = nullptr)
{
    int at = dir;
    BelowResult result = BelowResult::Made;
    for (const std::string& part : below) {
        if (part == "..") {
            result = BelowResult::Failed;
            break;
        }
        if (make) {
            if (!path.empty() && path.back() != '/')
                path += '/';
            path += part;
            if (::mkdirat(at, part.c_str(), 0777) == 0) {
                if (made)
                    made->push_back(path);
            } else if (errno != EEXIST) {
                result = BelowResult::Failed;
                break;
            }
        }
        const int next = Retrying([&] { return ::openat(at, part.c_str(), DirectoryFlags | O_NOFOLLOW); });
        if (next < 0) {
            result = FailureAt(at, part);
            break;
        }
        if (at != dir)
            ::close(at);
        at = next;
    }
    if (result != BelowResult::Made) {
        if (at != dir)
            ::close(at);
        return result;
    }
    fd = at != dir ? at : ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? BelowResult::Made : BelowResult::Failed;
}

#ifdef __linux__
// True once the kernel turned out to lack openat2: from then on every lookup walks.
// VDAT_OPENAT2=0 makes it true from the start, as on such a kernel (for the tests).
bool WalkOnlyAtStart()
{
    const char* env = std::getenv("VDAT_OPENAT2");
    return env && std::strcmp(env, "0") == 0;
}
std::atomic<bool> g_walkOnly{WalkOnlyAtStart()};

// Opens the relative path below dir in one call, following no link in it and never leaving dir.
// Returns the descriptor, or -1 with errno; when the kernel cannot make the call (it has none,
// does not know its flags or its structure, or a filter forbids it), g_walkOnly is set.
int OpenBeneath(int dir, const std::string& relative)
{
    struct open_how how = {};
    how.flags = DirectoryFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd =
        Retrying([&] { return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how)); });
    if (fd < 0 && (errno == ENOSYS || errno == EINVAL || errno == E2BIG || errno == EPERM))
        g_walkOnly.store(true, std::memory_order_relaxed);
    return fd;
}
#endif

// Opens the directories below dir without following a link: one call where the kernel has it,
// else one directory at a time.
BelowResult OpenWithoutLinks(int dir, const std::vector<std::string>& below, int& fd)
{
#ifdef __linux__
    if (!below.empty() && !g_walkOnly.load(std::memory_order_relaxed)) {
        std::string relative;
        for (const std::string& part : below) {
            if (part == "..")
                return BelowResult::Failed;
            if (!relative.empty())
                relative += '/';
            relative += part;
        }
        fd = OpenBeneath(dir, relative);
        if (fd >= 0)
            return BelowResult::Made;
        // EAGAIN: a rename elsewhere on the system raced the lookup; the walk below has no such
        // check.
        if (errno == ELOOP)
            return BelowResult::LinkFound;
        if (errno != EAGAIN && !g_walkOnly.load(std::memory_order_relaxed))
            return BelowResult::Failed;
    }
#endif
    return Walk(dir, below, false, fd);
}

// The components joined behind a path, each followed by "/".
std::string Joined(std::string path, const std::vector<std::string>& below)
{
    for (const std::string& part : below)
        path += part + '/';
    return path;
}

} // namespace

bool CDirectoryHandle::Open(const std::string& path)
{
    Close();
    const std::string sys = ToSystemPath(path);
    m_fd = Retrying([&] { return ::open(sys.empty() ? "." : sys.c_str(), DirectoryFlags); });
    m_open = m_fd >= 0;
    m_path = path;
    return m_open;
}

BelowResult CDirectoryHandle::OpenBelow(const CDirectoryHandle& from, const std::vector<std::string>& below)
{
    int fd = -1;
    const BelowResult result = from.m_open ? OpenWithoutLinks(from.m_fd, below, fd) : BelowResult::Failed;
    const std::string path = Joined(from.m_path, below);
    Close();
    if (result == BelowResult::Made) {
        m_fd = fd;
        m_open = true;
        m_path = path;
    }
    return result;
}

BelowResult CDirectoryHandle::MakeBelow(const CDirectoryHandle& from, const std::string& below,
                                        std::vector<std::string>* made)
{
    const std::vector<std::string> parts = PathComponents(below);
    int fd = -1;
    BelowResult result = BelowResult::Failed;
    if (from.m_open) {
        // Mostly the directories are there already: one open finds them.
        result = OpenWithoutLinks(from.m_fd, parts, fd);
        if (result == BelowResult::Failed)
            result = Walk(from.m_fd, parts, true, fd, ToSystemPath(from.m_path), made);
    }
    const std::string path = from.m_path + below;
    Close();
    if (result == BelowResult::Made) {
        m_fd = fd;
        m_open = true;
        m_path = path;
    }
    return result;
}

void CDirectoryHandle::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_open = false;
    m_path.clear();
}

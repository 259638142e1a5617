#include "platform/File.h"

#include "platform/CrashPoint.h"
#include "platform/DirectoryHandle.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/sysmacros.h> // makedev, for the device of statx
#endif

namespace {

struct ModeFlags {
    int Flags;
    int Lock;
    bool Truncate;
    bool AnyType; // pipes and terminals are accepted besides regular files
};

// The one place where open modes become system flags and locks. ExtractWrite's flags are those
// of the new file beside the path (see CFile::Open).
ModeFlags FlagsOf(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ArchiveRead:
        return {O_RDONLY, LOCK_SH, false, false};
    case OpenMode::ArchiveReadWrite:
        return {O_RDWR, LOCK_EX, false, false};
    case OpenMode::ArchiveAdd:
        return {O_RDWR | O_CREAT, LOCK_EX, false, false};
    case OpenMode::SourceRead:
        return {O_RDONLY, LOCK_SH, false, false};
    case OpenMode::ExtractWrite:
        return {O_WRONLY | O_CREAT | O_EXCL, LOCK_EX, false, false};
    case OpenMode::ExtractNew:
        return {O_WRONLY | O_CREAT | O_EXCL, LOCK_EX, false, false};
    case OpenMode::TextRead:
        return {O_RDONLY, LOCK_SH, false, true};
    case OpenMode::JournalWrite:
        return {O_RDWR | O_CREAT | O_EXCL, LOCK_EX, false, false};
    }
    return {O_RDONLY, LOCK_SH, false, false};
}

constexpr int NoDescriptor = -1;

// Retries a call that a signal interrupted, unless a stop was requested: then the call's
// failure stands, so that a blocking open ends with the request.
template <typename Call>
int Retrying(Call call)
{
    int rc;
    do
        rc = call();
    while (rc < 0 && errno == EINTR && InterruptSignal() == 0);
    return rc;
}

// Files are opened without waiting and keep that flag, which local file systems ignore for
// regular files; one that honours it and has nothing ready makes the descriptor wait from then
// on. False when the descriptor waited already (the error is a real one).
bool WaitFromNowOn(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void CloseQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = NoDescriptor;
}

// Opens name inside the directory dir in a mode other than ExtractWrite (path names it in
// messages). Files other than regular ones are opened without waiting (a pipe's open would wait
// for its other end) and refused; the lock is taken before anything changes, and a cut only
// once it is held (a new, empty file needs no cut).
int OpenIn(int dir, const std::string& name, OpenMode mode, const std::string& path)
{
    const ModeFlags f = FlagsOf(mode);
    const int flags = f.Flags | O_CLOEXEC | (f.AnyType ? 0 : O_NONBLOCK);
#ifdef VDAT_CRASH_TEST
    // Whether the open makes the file matters to what a power loss may undo.
    if ((f.Flags & O_CREAT) && ::faccessat(dir, name.c_str(), F_OK, 0) != 0)
        CrashPoint(CrashOp::Create, path, 0, nullptr, 0);
#endif
    int fd = Retrying([&] { return ::openat(dir, name.c_str(), flags, 0666); });
    if (fd < 0)
        return NoDescriptor;
    struct stat st;
    const bool typeOk = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && (f.AnyType || S_ISREG(st.st_mode));
    // The descriptor keeps O_NONBLOCK, which changes nothing for a regular file (the modes that
    // accept pipes and terminals open without it).
    if (!typeOk || ::flock(fd, f.Lock | LOCK_NB) != 0) {
        const int error = typeOk ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        CloseQuietly(fd);
        errno = error;
        return NoDescriptor;
    }
    if (f.Truncate && st.st_size != 0) {
        CrashPoint(CrashOp::SetLength, path, 0, nullptr, 0);
        if (::ftruncate(fd, 0) != 0)
            CloseQuietly(fd);
    }
    return fd;
}

} // namespace

CFile::~CFile()
{
    // An error raised while the file was written: what it held stays, the new file goes.
    if (!m_finalName.empty() && std::uncaught_exceptions() > m_unwindingAtOpen)
        FinishReplacing(false);
    FinishReplacing(true);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFile::Open(const std::string& path, OpenMode mode) { return Open(path, mode, nullptr); }

bool CFile::Open(const std::string& path, OpenMode mode, std::error_code* error)
{
    // The directory part is the caller's: links in it are followed.
    const size_t slash = path.find_last_of("/\\");
    const size_t split = slash == std::string::npos ? 0 : slash + 1;
    auto failed = [error](int code) {
        if (error)
            *error = std::error_code(code, std::generic_category());
        return false;
    };
    if (mode == OpenMode::ExtractWrite)
        return Open(path.substr(0, split), path.substr(split), mode) || failed(errno);
    Close();
    const std::string sys = ToSystemPath(path);
    const std::string name = sys.substr(split);
    if (name.empty() || name == "." || name == "..")
        return failed(EISDIR);
    const int fd = OpenIn(AT_FDCWD, sys, mode, path);
    if (fd < 0)
        return failed(errno);
    Take(fd, path, 0);
    return true;
}

namespace {

// True when the name in dir stands for the open file fd (and not for another one put there).
bool NameHolds(int dir, const std::string& name, int fd)
{
    struct stat named, held;
    return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The path through which a descriptor's file can be named again; empty when the system offers
// none (no /proc).
std::string DescriptorPath(int fd)
{
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted ? "/proc/self/fd/" + std::to_string(fd) : std::string();
}

// A new file without a name in dir (Linux's O_TMPFILE), locked like a named one: it gets its
// name only when it is complete (LinkUnnamed), so a process killed while writing it leaves
// nothing behind. -1 where the file system or the system cannot make one or cannot name it later.
int OpenUnnamed(int dir, const ModeFlags& f)
{
#ifdef O_TMPFILE
    const int fd = Retrying([&] { return ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    if (fd < 0)
        return NoDescriptor;
    if (DescriptorPath(fd).empty() || ::flock(fd, f.Lock | LOCK_NB) != 0) {
        ::close(fd);
        return NoDescriptor;
    }
    return fd;
#else
    (void)dir;
    (void)f;
    return NoDescriptor;
#endif
}

// Gives the unnamed file fd a new replacement name in dir (through /proc, else by the descriptor
// itself where the process may); the system's error when it cannot, else 0.
int LinkUnnamed(int fd, int dir, std::string& name)
{
    const std::string source = DescriptorPath(fd);
    int error = 0;
    for (unsigned attempt = 0; attempt < ReplacementNameAttempts; ++attempt) {
        const std::string candidate = ReplacementName();
        int rc = ::linkat(AT_FDCWD, source.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
        if (rc != 0 && errno == ENOENT)
            rc = ::linkat(fd, "", dir, candidate.c_str(), AT_EMPTY_PATH);
#endif
        if (rc == 0) {
            name = candidate;
            return 0;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    return error;
}

// The directories whose leftovers this process has removed: each is looked through once. A
// directory is known by its device, number and time of birth where the system tells it (a number
// is given again to a directory made after one was removed).
using DirectoryKey = std::tuple<uint64_t, uint64_t, int64_t, uint32_t>;
std::mutex g_cleanedLock;
std::set<DirectoryKey> g_cleaned;

bool KeyOf(int dir, DirectoryKey& key)
{
#ifdef STATX_BTIME
    struct statx sx;
    if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) == 0) {
        const bool born = (sx.stx_mask & STATX_BTIME) != 0;
        key = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, born ? sx.stx_btime.tv_sec : 0,
               born ? sx.stx_btime.tv_nsec : 0};
        return true;
    }
#endif
    struct stat st;
    if (::fstat(dir, &st) != 0)
        return false;
    key = {st.st_dev, st.st_ino, 0, 0};
    return true;
}

// Removes what a killed run of the program left in dir: regular files of this user whose names
// carry the program's mark (IsReplacementName) and that nobody holds locked. A run that writes
// such a file holds its lock from just after its creation on, and gives the name up when it
// finds it taken from it before then (see Open). Nothing else is touched.
void RemoveOwnLeftovers(int dir)
{
    DirectoryKey key;
    if (!KeyOf(dir, key))
        return;
    {
        std::lock_guard<std::mutex> hold(g_cleanedLock);
        if (!g_cleaned.insert(key).second)
            return;
    }
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        struct stat named;
        // Only a regular file is opened: opening a device may act on it.
        if (!IsReplacementName(name) || ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameHolds(dir, name, fd))
            ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(d);
}

// What stands at the name in dir before an ExtractWrite file replaces it: nothing, a link
// (replaced as it is), or a regular file that nobody holds, whose descriptor goes to replaced,
// locked until it is replaced. False for anything else, and when it cannot be told.
bool HoldReplaced(int dir, const std::string& name, bool& present, int& replaced)
{
    struct stat st;
    present = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return true;
    if (!S_ISREG(st.st_mode))
        return false;
    replaced = Retrying([&] { return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    struct stat held;
    if (replaced < 0 || ::fstat(replaced, &held) != 0 || !S_ISREG(held.st_mode) ||
        ::flock(replaced, LOCK_EX | LOCK_NB) != 0) {
        CloseQuietly(replaced);
        return false;
    }
    return true;
}

// The new file of an ExtractWrite open in dir, locked: without a name where the system can make
// one (temp stays empty), else under a new replacement name (temp). -1 when none can be made.
int CreateReplacement(int dir, const ModeFlags& f, std::string& temp)
{
    int fd = OpenUnnamed(dir, f);
    for (unsigned attempt = 0; fd < 0 && attempt < ReplacementNameAttempts; ++attempt) {
        temp = ReplacementName();
        fd = Retrying([&] { return ::openat(dir, temp.c_str(), f.Flags | O_NOFOLLOW | O_CLOEXEC, 0666); });
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // Locked while the name still holds this file: else a later run has taken the file for
        // a leftover between the creation and the lock, and another name is tried.
        const bool locked = ::flock(fd, f.Lock | LOCK_NB) == 0;
        const int error = errno;
        if (locked && NameHolds(dir, temp, fd))
            return fd;
        ::close(fd);
        fd = NoDescriptor;
        if (!locked && error != EWOULDBLOCK) {
            ::unlinkat(dir, temp.c_str(), 0);
            break;
        }
    }
    if (fd < 0)
        temp.clear();
    return fd;
}

} // namespace

bool CFile::OpenNamed(const CDirectoryHandle& directory, CDirectoryHandle* given, const std::string& name,
                      OpenMode mode, const std::string& path)
{
    const int dir = directory.m_fd;
    if (mode != OpenMode::ExtractWrite) {
        const int fd = OpenIn(dir, name, mode, path);
        if (fd < 0)
            return false;
        Take(fd, path, 0);
        return true;
    }
    bool present = false;
    int replaced = NoDescriptor;
    if (!HoldReplaced(dir, name, present, replaced))
        return false;
    // Where a file is replaced, a run killed while replacing one may have left its new file.
    if (present)
        RemoveOwnLeftovers(dir);
    std::string temp;
    const int fd = CreateReplacement(dir, FlagsOf(mode), temp);
    // The file keeps the directory for naming it at Close: the one given up, else a copy.
    int held = NoDescriptor;
    if (fd >= 0 && given) {
        held = std::exchange(given->m_fd, NoDescriptor);
        given->Close();
    } else if (fd >= 0) {
        held = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    }
    if (held < 0) {
        const int error = errno;
        if (fd >= 0 && !temp.empty())
            ::unlinkat(dir, temp.c_str(), 0);
        if (fd >= 0)
            ::close(fd);
        CloseQuietly(replaced);
        errno = error;
        return false;
    }
    Take(fd, path, 0);
    m_tempName = std::move(temp); // empty for an unnamed file, which gets its name at Close
    m_directory = held;
    m_replaced = replaced;
    m_finalName = name;
    m_unwindingAtOpen = std::uncaught_exceptions();
    return true;
}

int CFile::FinishReplacing(bool keep)
{
    if (m_finalName.empty())
        return 0;
    int error = 0;
    if (keep && m_tempName.empty())
        error = LinkUnnamed(m_fd, m_directory, m_tempName);
    if (keep && error == 0 && ::renameat(m_directory, m_tempName.c_str(), m_directory, m_finalName.c_str()) != 0)
        error = errno;
    if (!m_tempName.empty() && (!keep || error != 0))
        ::unlinkat(m_directory, m_tempName.c_str(), 0);
    m_tempName.clear();
    m_finalName.clear();
    CloseQuietly(m_replaced);
    CloseQuietly(m_directory);
    return error;
}

void CFile::Fail(const char* operation, int error) const
{
    throw CFileException(operation, m_path, std::error_code(error, std::generic_category()));
}

size_t CFile::Read(void* buffer, size_t n)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    if (HasScratch()) {
        // The scratch bytes past the file's end are not the file's.
        const uint64_t at = GetPosition();
        n = at >= m_length ? 0 : static_cast<size_t>(std::min<uint64_t>(n, m_length - at));
    }
    while (done < n) {
        ssize_t got = ::read(m_fd, out + done, n - done);
        if (got < 0) {
            const int error = errno;
            m_position = -1;
            if ((error == EAGAIN || error == EWOULDBLOCK) && WaitFromNowOn(m_fd))
                continue;
            if (error == EINTR) {
                ThrowIfInterrupted(); // a read that waits on a pipe ends with a stop request
                continue;
            }
            Fail("read", error);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (m_position >= 0)
        m_position += static_cast<int64_t>(done);
    return done;
}

void CFile::Write(const void* buffer, size_t n)
{
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    if (m_observer && n > 0) {
        const uint64_t at = GetPosition();
        done = m_observer->BeforeWrite(*this, at, buffer, n);
        if (done > 0) {
            // The observer writes those bytes later; the file grows to cover them meanwhile.
            if (at + done > GetLength()) {
                CrashPoint(CrashOp::SetLength, m_path, at + done, nullptr, 0);
                if (HasScratch()) {
                    RequireBelowScratch(at + done);
                    m_length = at + done; // what lies before the scratch offset reads as zeros
                } else if (::ftruncate(m_fd, static_cast<off_t>(at + done)) != 0) {
                    Fail("write", errno);
                }
            }
            if (::lseek(m_fd, static_cast<off_t>(at + done), SEEK_SET) < 0) {
                m_position = -1;
                Fail("seek", errno);
            }
            m_position = static_cast<int64_t>(at + done);
            if (done == n)
                return;
        }
    }
#ifdef VDAT_CRASH_TEST
    CrashPoint(CrashOp::Write, m_path, GetPosition(), in + done, n - done);
#endif
    const size_t kept = done;
    const uint64_t end = HasScratch() ? GetPosition() + (n - done) : 0;
    if (HasScratch())
        RequireBelowScratch(end);
    while (done < n) {
        ssize_t put = ::write(m_fd, in + done, n - done);
        if (put < 0) {
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFromNowOn(m_fd)))
                continue;
            const int error = errno;
            m_position = -1;
            Fail("write", error);
        }
        if (put == 0) {
            m_position = -1;
            Fail("write", ENOSPC);
        }
        done += static_cast<size_t>(put);
    }
    if (m_position >= 0)
        m_position += static_cast<int64_t>(done - kept);
    if (HasScratch())
        m_length = std::max(m_length, end);
}

uint64_t CFile::Seek(int64_t offset, SeekFrom from)
{
    // Reading entries in the order they lie needs no call: the file already stands there.
    if (from == SeekFrom::Begin && offset >= 0 && m_position == offset)
        return static_cast<uint64_t>(offset);
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    if (from == SeekFrom::End && HasScratch()) {
        offset += static_cast<int64_t>(m_length); // the file's end, not the scratch's
        whence = SEEK_SET;
    }
    off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        const int error = errno;
        m_position = -1;
        Fail("seek", error);
    }
    m_position = static_cast<int64_t>(pos);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetPosition() const
{
    if (m_position >= 0)
        return static_cast<uint64_t>(m_position);
    off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
        Fail("seek", errno);
    m_position = static_cast<int64_t>(pos);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetLength() const
{
    if (HasScratch())
        return m_length;
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        Fail("read", errno);
    return static_cast<uint64_t>(st.st_size);
}

void CFile::SetLength(uint64_t n)
{
    if (m_observer) {
        const uint64_t old = GetLength();
        if (n != old)
            m_observer->BeforeLength(*this, old, n);
    }
    CrashPoint(CrashOp::SetLength, m_path, n, nullptr, 0);
    if (HasScratch()) {
        RequireBelowScratch(n);
        if (n < m_length)
            Zero(n, m_length - n); // as if cut: reads as zeros when the file grows again
        m_length = n;
        return;
    }
    int rc;
    do
        rc = ::ftruncate(m_fd, static_cast<off_t>(n));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        Fail("set length of", errno);
}

void CFile::Reserve(uint64_t n)
{
    uint64_t old = GetLength();
    if (n <= old)
        return;
    if (m_observer)
        m_observer->BeforeLength(*this, old, n);
    CrashPoint(CrashOp::SetLength, m_path, n, nullptr, 0);
    if (HasScratch())
        RequireBelowScratch(n);
    int rc;
    do
        rc = ::posix_fallocate(m_fd, 0, static_cast<off_t>(n));
    while (rc == EINTR);
    if (rc == 0) {
        if (HasScratch())
            m_length = n;
        return;
    }
    if (rc != EOPNOTSUPP && rc != EINVAL) {
        // Give back what a partial allocation may have added.
        if (!HasScratch())
            (void)::ftruncate(m_fd, static_cast<off_t>(old));
        Fail("extend", rc);
    }
    // The file system cannot allocate ahead: at least make sure the size limit allows it.
    SetLength(n);
}

void CFile::Discard()
{
    FinishReplacing(false);
    Close();
}

void CFile::Close()
{
    if (HasScratch()) {
        // The file ends where it ends for its users; the scratch bytes go.
        m_scratchFrom = -1;
        if (::ftruncate(m_fd, static_cast<off_t>(m_length)) != 0) {
            const int error = errno;
            FinishReplacing(false);
            ::close(m_fd);
            m_fd = -1;
            m_position = -1;
            Fail("set length of", error);
        }
    }
    // The new file takes the path's place while its lock is still held.
    const int error = FinishReplacing(true);
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock too
        m_fd = -1;
    }
    m_position = -1;
    if (error != 0)
        Fail("replace", error);
}

void CFile::RequireWritable(uint64_t end) const
{
    if (m_sizeLimit < 0) {
        struct rlimit limit;
        m_sizeLimit = INT64_MAX;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < INT64_MAX)
            m_sizeLimit = static_cast<int64_t>(limit.rlim_cur);
    }
    if (end > static_cast<uint64_t>(m_sizeLimit))
        Fail("write", EFBIG);
}

void CFile::Sync()
{
    CrashPoint(CrashOp::Sync, m_path, 0, nullptr, 0);
    int rc;
    do
        rc = ::fsync(m_fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        Fail("sync", errno);
}

bool CFile::ScratchSupported() const
{
#ifdef __linux__
    // The file systems of removable media that have no holes.
    constexpr long Fat = 0x4d44, ExFat = 0x2011bab0;
    struct statfs fs;
    if (::fstatfs(m_fd, &fs) != 0 || fs.f_type == Fat || fs.f_type == ExFat)
        return false;
#endif
    return IsOpen();
}

uint64_t CFile::FreeSpace() const
{
    struct statvfs fs;
    if (::fstatvfs(m_fd, &fs) != 0)
        return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

void CFile::BeginScratch(uint64_t from)
{
    const uint64_t length = GetLength();
    if (HasScratch() || from <= length || from > static_cast<uint64_t>(INT64_MAX) || !ScratchSupported())
        Fail("write", EINVAL);
    if (m_observer)
        m_observer->BeforeScratch(*this);
    m_length = length;
    m_scratchFrom = static_cast<int64_t>(from);
}

void CFile::RequireBelowScratch(uint64_t end) const
{
    // The space ahead belongs to the writers of the scratch: the file never grows into it.
    if (end > static_cast<uint64_t>(m_scratchFrom))
        throw CFileException("write", m_path, "the file would grow into the space its entries are packed ahead in");
}

void CFile::ScratchWrite(uint64_t offset, const void* data, size_t n)
{
    const int64_t from = m_scratchFrom.load(std::memory_order_relaxed);
    if (from < 0 || offset < static_cast<uint64_t>(from))
        Fail("write", EINVAL);
    CrashPoint(CrashOp::Write, m_path, offset, data, n);
    const char* in = static_cast<const char*>(data);
    for (size_t done = 0; done < n;) {
        const ssize_t put = ::pwrite(m_fd, in + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            Fail("write", put < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(put);
    }
}

size_t CFile::ScratchRead(uint64_t offset, void* data, size_t n)
{
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail("read", errno);
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void CFile::ScratchRelease(uint64_t offset, uint64_t n) noexcept
{
#ifdef FALLOC_FL_PUNCH_HOLE
    if (n > 0)
        (void)::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                          static_cast<off_t>(n));
#else
    (void)offset;
    (void)n;
#endif
}

void CFile::Zero(uint64_t offset, uint64_t n)
{
#ifdef FALLOC_FL_PUNCH_HOLE
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(n)) == 0)
        return;
#endif
    // Where holes cannot be made, the bytes are written over.
    const std::vector<char> zeros(static_cast<size_t>(std::min<uint64_t>(n, 1 << 16)), 0);
    for (uint64_t done = 0; done < n;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - done, zeros.size()));
        const ssize_t put = ::pwrite(m_fd, zeros.data(), piece, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            Fail("set length of", put < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(put);
    }
}

void CFile::EndScratch()
{
    if (!HasScratch())
        return;
    CrashPoint(CrashOp::SetLength, m_path, m_length, nullptr, 0);
    int rc;
    do
        rc = ::ftruncate(m_fd, static_cast<off_t>(m_length));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        Fail("set length of", errno); // still in use: Close tries again
    m_scratchFrom = -1;
}

bool CFile::GetIdentity(FileIdentity& identity) const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return false;
    identity.Device = static_cast<uint64_t>(st.st_dev);
    identity.Number = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool CFile::Remove(const std::string& path, std::error_code* error)
{
#ifdef VDAT_CRASH_TEST
    if (CrashRemoveRefused()) {
        if (error)
            *error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
#endif
    CrashPoint(CrashOp::Remove, path, 0, nullptr, 0);
    if (::unlink(ToSystemPath(path).c_str()) == 0)
        return true;
    if (error)
        *error = std::error_code(errno, std::generic_category());
    return false;
}

std::string CFile::FollowLink(const std::string& path)
{
    const std::string sys = ToSystemPath(path);
    struct stat st;
    if (::lstat(sys.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    // Where the links lead, as a whole path; a link that leads nowhere, to its last target.
    if (char* real = ::realpath(sys.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved;
    }
    std::string at = sys;
    for (int hops = 0; hops < 40 && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            break;
        const std::string to(target.data(), static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        at = to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    return at;
}

bool CFile::Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(ToSystemPath(path).c_str(), &st) == 0;
}

void CFile::SyncDirectoryOf(const std::string& path)
{
    CrashPoint(CrashOp::SyncDirectory, path, 0, nullptr, 0);
    std::string sys = ToSystemPath(path);
    const size_t slash = sys.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : sys.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw CFileException("sync", dir, std::error_code(errno, std::generic_category()));
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; they keep it durable by other means.
    if (rc != 0 && error != EINVAL && error != EROFS)
        throw CFileException("sync", dir, std::error_code(error, std::generic_category()));
}

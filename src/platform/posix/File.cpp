#include "platform/File.h"

#include "platform/CrashPoint.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ModeFlags {
    int Flags;
    int Lock;
    bool Truncate;
};

// The one place where open modes become system flags and locks.
ModeFlags FlagsOf(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ArchiveRead:
        return {O_RDONLY, LOCK_SH, false};
    case OpenMode::ArchiveReadWrite:
        return {O_RDWR, LOCK_EX, false};
    case OpenMode::ArchiveAdd:
        return {O_RDWR | O_CREAT, LOCK_EX, false};
    case OpenMode::SourceRead:
        return {O_RDONLY, LOCK_SH, false};
    case OpenMode::ExtractWrite:
        return {O_WRONLY | O_CREAT, LOCK_EX, true};
    case OpenMode::ExtractNew:
        return {O_WRONLY | O_CREAT | O_EXCL, LOCK_EX, false};
    case OpenMode::TextRead:
        return {O_RDONLY, LOCK_SH, false};
    case OpenMode::JournalWrite:
        return {O_RDWR | O_CREAT, LOCK_EX, true};
    }
    return {O_RDONLY, LOCK_SH, false};
}

} // namespace

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, OpenMode mode)
{
    Close();
    ModeFlags f = FlagsOf(mode);
    std::string sys = ToSystemPath(path);
#ifdef VDAT_CRASH_TEST
    // Whether the open makes the file matters to what a power loss may undo.
    if ((f.Flags & O_CREAT) && ::access(sys.c_str(), F_OK) != 0)
        CrashPoint(CrashOp::Create, path, 0, nullptr, 0);
#endif
    int fd;
    do
        fd = ::open(sys.c_str(), f.Flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ::flock(fd, f.Lock | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Cut only once the lock is held (a new, empty file needs no cut).
    if (f.Truncate && st.st_size != 0)
        CrashPoint(CrashOp::SetLength, path, 0, nullptr, 0);
    if (f.Truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void CFile::Attach(int descriptor, const std::string& path)
{
    Close();
    m_fd = descriptor;
    m_path = path;
}

void CFile::Fail(const char* operation, int error) const
{
    throw CFileException(operation, m_path, std::error_code(error, std::generic_category()));
}

size_t CFile::Read(void* buffer, size_t n)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(m_fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("read", errno);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void CFile::Write(const void* buffer, size_t n)
{
    if (m_observer && n > 0)
        m_observer->BeforeChange(*this, GetPosition(), n);
#ifdef VDAT_CRASH_TEST
    CrashPoint(CrashOp::Write, m_path, GetPosition(), buffer, n);
#endif
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(m_fd, in + done, n - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Fail("write", errno);
        }
        if (put == 0)
            Fail("write", ENOSPC);
        done += static_cast<size_t>(put);
    }
}

uint64_t CFile::Seek(int64_t offset, SeekFrom from)
{
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (pos < 0)
        Fail("seek", errno);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetPosition() const
{
    off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
        Fail("seek", errno);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetLength() const
{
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
            m_observer->BeforeChange(*this, n < old ? n : old, n < old ? old - n : n - old);
    }
    CrashPoint(CrashOp::SetLength, m_path, n, nullptr, 0);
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
        m_observer->BeforeChange(*this, old, n - old);
    CrashPoint(CrashOp::SetLength, m_path, n, nullptr, 0);
    int rc = ::posix_fallocate(m_fd, 0, static_cast<off_t>(n));
    if (rc == 0)
        return;
    if (rc != EOPNOTSUPP && rc != EINVAL) {
        // Give back what a partial allocation may have added.
        (void)::ftruncate(m_fd, static_cast<off_t>(old));
        Fail("extend", rc);
    }
    // The file system cannot allocate ahead: at least make sure the size limit allows it.
    SetLength(n);
}

void CFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock too
        m_fd = -1;
    }
}

void CFile::RequireWritable(uint64_t end) const
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur)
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

bool CFile::Remove(const std::string& path)
{
    CrashPoint(CrashOp::Remove, path, 0, nullptr, 0);
    return ::unlink(ToSystemPath(path).c_str()) == 0;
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

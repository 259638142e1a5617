#include "platform/File.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

namespace {

struct ModeFlags {
    DWORD Access;
    DWORD Share;
    DWORD Disposition;
    bool Truncate;
};

// The one place where open modes become access rights, sharing modes and creation rules.
// The sharing mode is the lock: an open that conflicts with another one fails at once.
ModeFlags FlagsOf(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ArchiveRead:
        return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false};
    case OpenMode::ArchiveReadWrite:
        return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, false};
    case OpenMode::ArchiveAdd:
        return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, false};
    case OpenMode::SourceRead:
        return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false};
    case OpenMode::ExtractWrite:
        // Not CREATE_ALWAYS: a file held by someone else must stay as it is, so it is cut
        // only once the open has succeeded.
        return {GENERIC_WRITE, 0, OPEN_ALWAYS, true};
    case OpenMode::ExtractNew:
        return {GENERIC_WRITE, 0, CREATE_NEW, false};
    case OpenMode::TextRead:
        return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false};
    case OpenMode::JournalWrite:
        return {GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, true};
    }
    return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false};
}

HANDLE ToHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Windows errors that have a portable counterpart get it, so that messages read the same as
// on other systems; the rest keep the system's own code.
std::error_code ErrorCodeOf(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
        return std::make_error_code(std::errc::invalid_argument);
    case ERROR_FILE_TOO_LARGE:
        return std::make_error_code(std::errc::file_too_large);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_INVALID_HANDLE:
        return std::make_error_code(std::errc::bad_file_descriptor);
    case ERROR_WRITE_PROTECT:
        return std::make_error_code(std::errc::read_only_file_system);
    default:
        return std::error_code(static_cast<int>(error), std::system_category());
    }
}

} // namespace

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, OpenMode mode)
{
    Close();
    ModeFlags f = FlagsOf(mode);
    std::string sys = ToSystemPath(path);
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so such an open fails.
    HANDLE h = ::CreateFileA(sys.c_str(), f.Access, f.Share, nullptr, f.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (f.Truncate && !::SetEndOfFile(h)) { // a new handle stands at 0
        ::CloseHandle(h);
        return false;
    }
    m_fd = reinterpret_cast<intptr_t>(h);
    m_path = path;
    return true;
}

void CFile::Attach(int descriptor, const std::string& path)
{
    // The descriptor is one of the C run-time's. Its handle is duplicated and the descriptor
    // closed, so that this object alone owns what it closes.
    Close();
    HANDLE own = INVALID_HANDLE_VALUE;
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (h != INVALID_HANDLE_VALUE)
        ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
    ::_close(descriptor);
    m_fd = reinterpret_cast<intptr_t>(own);
    m_path = path;
}

void CFile::Fail(const char* operation, int error) const
{
    throw CFileException(operation, m_path, ErrorCodeOf(static_cast<DWORD>(error)));
}

size_t CFile::Read(void* buffer, size_t n)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        DWORD want = n - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n - done);
        DWORD got = 0;
        if (!::ReadFile(ToHandle(m_fd), out + done, want, &got, nullptr)) {
            DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
                break;
            Fail("read", static_cast<int>(error));
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void CFile::Write(const void* buffer, size_t n)
{
    if (m_observer && n > 0)
        m_observer->BeforeChange(*this, GetPosition(), n);
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
        DWORD want = n - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n - done);
        DWORD put = 0;
        if (!::WriteFile(ToHandle(m_fd), in + done, want, &put, nullptr))
            Fail("write", static_cast<int>(::GetLastError()));
        if (put == 0)
            Fail("write", ERROR_DISK_FULL);
        done += put;
    }
}

uint64_t CFile::Seek(int64_t offset, SeekFrom from)
{
    DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER pos;
    if (!::SetFilePointerEx(ToHandle(m_fd), distance, &pos, method))
        Fail("seek", static_cast<int>(::GetLastError()));
    return static_cast<uint64_t>(pos.QuadPart);
}

uint64_t CFile::GetPosition() const
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER pos;
    if (!::SetFilePointerEx(ToHandle(m_fd), zero, &pos, FILE_CURRENT))
        Fail("seek", static_cast<int>(::GetLastError()));
    return static_cast<uint64_t>(pos.QuadPart);
}

uint64_t CFile::GetLength() const
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(ToHandle(m_fd), &size))
        Fail("read", static_cast<int>(::GetLastError()));
    return static_cast<uint64_t>(size.QuadPart);
}

void CFile::SetLength(uint64_t n)
{
    if (m_observer) {
        const uint64_t length = GetLength();
        if (n != length)
            m_observer->BeforeChange(*this, n < length ? n : length, n < length ? length - n : n - length);
    }
    // The length is set at the file pointer: move there, cut or extend, and come back.
    HANDLE h = ToHandle(m_fd);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER old;
    if (!::SetFilePointerEx(h, zero, &old, FILE_CURRENT))
        Fail("set length of", static_cast<int>(::GetLastError()));
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(n);
    if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
        DWORD error = ::GetLastError();
        ::SetFilePointerEx(h, old, nullptr, FILE_BEGIN);
        Fail("set length of", static_cast<int>(error));
    }
    if (!::SetFilePointerEx(h, old, nullptr, FILE_BEGIN))
        Fail("set length of", static_cast<int>(::GetLastError()));
}

void CFile::Reserve(uint64_t n)
{
    uint64_t old = GetLength();
    if (n <= old)
        return;
    // Setting the end of file allocates the clusters up to it, or fails with a full disk.
    try {
        SetLength(n);
    } catch (const CFileException&) {
        try {
            SetLength(old);
        } catch (const CFileException&) {
        }
        throw;
    }
}

void CFile::Close()
{
    if (m_fd != ClosedHandle) {
        ::CloseHandle(ToHandle(m_fd));
        m_fd = ClosedHandle;
    }
}

// No per-process file-size limit exists on Windows.
void CFile::RequireWritable(uint64_t) const {}

void CFile::Sync()
{
    if (!::FlushFileBuffers(ToHandle(m_fd)))
        Fail("sync", static_cast<int>(::GetLastError()));
}

bool CFile::Remove(const std::string& path) { return ::DeleteFileA(ToSystemPath(path).c_str()) != 0; }

bool CFile::Exists(const std::string& path)
{
    return ::GetFileAttributesA(ToSystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CFile::SyncDirectoryOf(const std::string&) {}

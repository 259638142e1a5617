#include "platform/File.h"

#include "platform/DirectoryHandle.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <windows.h>

namespace {

struct ModeFlags {
    DWORD Access;
    DWORD Share;
    DWORD Disposition;
    bool Truncate = false; // cut to zero once the open has succeeded
};

// The one place where open modes become access rights, sharing modes and creation rules.
// The sharing mode is the lock: an open that conflicts with another one fails at once.
ModeFlags FlagsOf(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ArchiveRead:
        return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    case OpenMode::ArchiveReadWrite:
        return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING};
    case OpenMode::ArchiveAdd:
        return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS};
    case OpenMode::SourceRead:
        return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    case OpenMode::ExtractWrite:
        // The new file beside the path; see Open for the checks of what stands there.
        return {GENERIC_WRITE, 0, CREATE_NEW};
    case OpenMode::ExtractNew:
        return {GENERIC_WRITE, 0, CREATE_NEW};
    case OpenMode::TextRead:
        return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    case OpenMode::JournalWrite:
        return {GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW};
    }
    return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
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
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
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

CFile::~CFile()
{
    // An error raised while the file was written: what it held stays, the new file goes.
    if (!m_tempName.empty() && std::uncaught_exceptions() > m_unwindingAtOpen)
        FinishReplacing(false);
    FinishReplacing(true);
    if (m_fd != ClosedHandle)
        ::CloseHandle(ToHandle(m_fd));
}

bool CFile::Open(const std::string& path, OpenMode mode) { return Open(path, mode, nullptr); }

bool CFile::Open(const std::string& path, OpenMode mode, std::error_code* error)
{
    // The directory part is the caller's: reparse points in it are followed.
    const size_t slash = path.find_last_of("/\\");
    const size_t split = slash == std::string::npos ? 0 : slash + 1;
    ::SetLastError(ERROR_INVALID_PARAMETER);
    if (Open(path.substr(0, split), path.substr(split), mode))
        return true;
    if (error)
        *error = ErrorCodeOf(::GetLastError());
    return false;
}

namespace {

bool IsReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What stands at the path before an ExtractWrite file replaces it: nothing, a reparse point
// (replaced as it is), or a file that nobody holds open (an open that shares nothing succeeds).
// False for anything else.
bool MayReplace(const std::string& sys)
{
    const DWORD attributes = ::GetFileAttributesA(sys.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    if (IsReparsePoint(attributes))
        return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    HANDLE held = ::CreateFileA(sys.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return false;
    const bool isFile = ::GetFileType(held) == FILE_TYPE_DISK;
    ::CloseHandle(held);
    return isFile;
}

} // namespace

bool CFile::OpenNamed(const CDirectoryHandle& directory, CDirectoryHandle*, const std::string& name, OpenMode mode,
                      const std::string& path)
{
    const std::string sys = directory.m_system + name;
    const ModeFlags f = FlagsOf(mode);
    if (mode != OpenMode::ExtractWrite) {
        // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so such an open fails.
        HANDLE h =
            ::CreateFileA(sys.c_str(), f.Access, f.Share, nullptr, f.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        // Pipes, consoles and devices are refused where a file is expected (a response file may be one).
        if ((mode != OpenMode::TextRead && ::GetFileType(h) != FILE_TYPE_DISK) ||
            (f.Truncate && !::SetEndOfFile(h))) { // a new handle stands at 0
            ::CloseHandle(h);
            return false;
        }
        Take(reinterpret_cast<intptr_t>(h), path, 0);
        return true;
    }
    if (!MayReplace(sys))
        return false;
    // The new file is written under its replacement name from the start. Windows has no file
    // without a name that can be named later (nothing like O_TMPFILE and linkat); a file marked
    // for deletion on close and unmarked before the rename would come close, but this backend
    // keeps the plain scheme that its tests under wine cover. A process killed meanwhile leaves
    // the hidden file behind.
    for (unsigned attempt = 0; attempt < ReplacementNameAttempts; ++attempt) {
        std::string temp = directory.m_system + ReplacementName();
        HANDLE h = ::CreateFileA(temp.c_str(), f.Access, f.Share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        Take(reinterpret_cast<intptr_t>(h), path, 0);
        m_tempName = std::move(temp);
        m_finalName = sys;
        m_unwindingAtOpen = std::uncaught_exceptions();
        return true;
    }
    return false;
}

int CFile::FinishReplacing(bool keep)
{
    if (m_tempName.empty())
        return 0;
    // A file open without delete sharing cannot be renamed: the handle goes first.
    if (m_fd != ClosedHandle) {
        ::CloseHandle(ToHandle(m_fd));
        m_fd = ClosedHandle;
    }
    int error = 0;
    if (keep && !::MoveFileExA(m_tempName.c_str(), m_finalName.c_str(), MOVEFILE_REPLACE_EXISTING))
        error = static_cast<int>(::GetLastError());
    if (!keep || error != 0)
        ::DeleteFileA(m_tempName.c_str());
    m_tempName.clear();
    m_finalName.clear();
    return error;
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
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    if (m_observer && n > 0) {
        const uint64_t at = GetPosition();
        done = m_observer->BeforeWrite(*this, at, buffer, n);
        if (done > 0) {
            // The observer writes those bytes later; the file grows to cover them meanwhile.
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(at + done);
            if (at + done > GetLength() &&
                (!::SetFilePointerEx(ToHandle(m_fd), to, nullptr, FILE_BEGIN) || !::SetEndOfFile(ToHandle(m_fd))))
                Fail("write", static_cast<int>(::GetLastError()));
            if (!::SetFilePointerEx(ToHandle(m_fd), to, nullptr, FILE_BEGIN))
                Fail("seek", static_cast<int>(::GetLastError()));
            if (done == n)
                return;
        }
    }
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
            m_observer->BeforeLength(*this, length, n);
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

void CFile::Discard()
{
    FinishReplacing(false);
    Close();
}

void CFile::Close()
{
    const int error = FinishReplacing(true);
    if (m_fd != ClosedHandle) {
        ::CloseHandle(ToHandle(m_fd));
        m_fd = ClosedHandle;
    }
    if (error != 0)
        Fail("replace", error);
}

// No per-process file-size limit exists on Windows.
void CFile::RequireWritable(uint64_t) const {}

void CFile::Sync()
{
    if (!::FlushFileBuffers(ToHandle(m_fd)))
        Fail("sync", static_cast<int>(::GetLastError()));
}

bool CFile::GetIdentity(FileIdentity& identity) const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(ToHandle(m_fd), &info))
        return false;
    identity.Device = info.dwVolumeSerialNumber;
    identity.Number = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

bool CFile::Remove(const std::string& path, std::error_code* error)
{
    if (::DeleteFileA(ToSystemPath(path).c_str()) != 0)
        return true;
    if (error)
        *error = ErrorCodeOf(::GetLastError());
    return false;
}

// Symbolic links to archives are rare on Windows; the journal goes beside the name given.
std::string CFile::FollowLink(const std::string& path) { return path; }

bool CFile::Exists(const std::string& path)
{
    return ::GetFileAttributesA(ToSystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CFile::SyncDirectoryOf(const std::string&) {}

#include "platform/NoScratch.inl"

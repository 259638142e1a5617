#include "platform/TempFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

CTempFile::~CTempFile() { Remove(); }

bool CTempFile::Create()
{
    Remove();
    char dir[MAX_PATH + 1];
    DWORD length = ::GetTempPathA(sizeof dir, dir);
    if (length == 0 || length > sizeof dir)
        return false;
    // Creates an empty file of a new name, which is then opened over it.
    char path[MAX_PATH + 1];
    if (::GetTempFileNameA(dir, "DAT", 0, path) == 0)
        return false;
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ::DeleteFileA(path);
        return false;
    }
    // The file object takes over a run-time descriptor of the handle.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        ::DeleteFileA(path);
        return false;
    }
    m_file.Attach(fd, path);
    if (!m_file.IsOpen()) {
        ::DeleteFileA(path);
        return false;
    }
    m_path = path;
    return true;
}

void CTempFile::Remove()
{
    if (m_path.empty())
        return;
    m_file.Close();
    ::DeleteFileA(m_path.c_str());
    m_path.clear();
}

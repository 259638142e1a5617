/*
 * Creates a temporary file in the system's temporary directory and hands its open handle to
 * m_file, noting in m_nameStays that the name remains on disk.
 */
#include "platform/TempFile.h"

#include <windows.h>

bool CTempFile::Create()
{
    Remove();
    char dir[MAX_PATH + 1];
    DWORD length = ::GetTempPathA(sizeof dir, dir);
    // With too small a buffer the call returns the size it needs.
    if (length == 0 || length > sizeof dir)
        return false;
    // Creates an empty file of a new name, which is then opened over it.
    char path[MAX_PATH + 1];
    if (::GetTempFileNameA(dir, "DAT", 0, path) == 0)
        return false;
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
    // GetTempFileNameA has already made the file, so a failed open has to delete it.
    if (h == INVALID_HANDLE_VALUE) {
        ::DeleteFileA(path);
        return false;
    }
    m_file.Adopt(reinterpret_cast<intptr_t>(h), path);
    m_path = path;
    m_nameStays = true;
    return true;
}

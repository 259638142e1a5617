#include "platform/DirectoryHandle.h"

#include "platform/FileSystem.h"

#include <windows.h>

namespace {

// The path as a directory below which names are appended: a separator at its end, unless it is
// empty (the current directory) or a drive ("C:").
std::string AsDirectory(std::string path)
{
    if (!path.empty() && path.back() != '\\' && path.back() != ':')
        path += '\\';
    return path;
}

// What stands at the path, as a directory passed on the way below: a directory, or a reparse
// point (a symbolic link or a junction, which would lead elsewhere), or neither.
BelowResult DirectoryAt(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return BelowResult::Failed;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return BelowResult::LinkFound;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? BelowResult::Made : BelowResult::Failed;
}

std::string Joined(std::string path, const std::vector<std::string>& below)
{
    for (const std::string& part : below)
        path += part + '\\';
    return path;
}

} // namespace

bool CDirectoryHandle::Open(const std::string& path)
{
    Close();
    m_system = AsDirectory(ToSystemPath(path));
    m_path = path;
    m_open = true;
    return true;
}

BelowResult CDirectoryHandle::OpenBelow(const CDirectoryHandle& from, const std::vector<std::string>& below)
{
    BelowResult result = from.m_open ? BelowResult::Made : BelowResult::Failed;
    std::string sys = from.m_system;
    for (size_t k = 0; k < below.size() && result == BelowResult::Made; ++k) {
        if (below[k] == "..")
            result = BelowResult::Failed;
        else {
            sys += below[k];
            result = DirectoryAt(sys);
            sys += '\\';
        }
    }
    const std::string path = Joined(from.m_path, below);
    Close();
    if (result == BelowResult::Made) {
        m_system = sys;
        m_path = path;
        m_open = true;
    }
    return result;
}

BelowResult CDirectoryHandle::MakeBelow(const CDirectoryHandle& from, const std::string& below,
                                        std::vector<std::string>* made)
{
    BelowResult result = from.m_open ? BelowResult::Made : BelowResult::Failed;
    std::string sys = from.m_system;
    for (const std::string& part : PathComponents(below)) {
        if (result != BelowResult::Made)
            break;
        if (part == "..") {
            result = BelowResult::Failed;
            break;
        }
        sys += part;
        if (::GetFileAttributesA(sys.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (::CreateDirectoryA(sys.c_str(), nullptr)) {
                if (made)
                    made->push_back(sys);
            } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
                result = BelowResult::Failed;
                break;
            }
        }
        // A symbolic link or junction leads elsewhere: nothing is made through it.
        result = DirectoryAt(sys);
        sys += '\\';
    }
    const std::string path = from.m_path + below;
    Close();
    if (result == BelowResult::Made) {
        m_system = sys;
        m_path = path;
        m_open = true;
    }
    return result;
}

void CDirectoryHandle::Close()
{
    m_system.clear();
    m_path.clear();
    m_open = false;
}

// Directory handles over the in-memory files (see MemoryFiles.h): the store has no directories,
// so a handle is the path that names below it are appended to, and every directory is there.
#include "platform/DirectoryHandle.h"

#include "platform/FileSystem.h"

namespace {

BelowResult Below(bool fromOpen, const std::vector<std::string>& below)
{
    // A closed starting handle fails even when there are no components to add.
    if (!fromOpen)
        return BelowResult::Failed;
    for (const std::string& part : below)
        if (part == "..")
            return BelowResult::Failed;
    return BelowResult::Made;
}

// "x/" with {"a", "b"} gives "x/a/b/"; the trailing slash lets a file name be appended directly.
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
    m_system = path;
    // "dir" becomes "dir/", but an empty path stays empty, so that names below it do not turn
    // absolute.
    if (!m_system.empty() && m_system.back() != '/' && m_system.back() != '\\')
        m_system += '/';
    m_path = path;
    m_open = true;
    return true;
}

BelowResult CDirectoryHandle::OpenBelow(const CDirectoryHandle& from, const std::vector<std::string>& below)
{
    // All three values are worked out before Close, because from may be this same handle and Close
    // clears its paths. After a failure this handle is left closed.
    const BelowResult result = Below(from.m_open, below);
    const std::string sys = Joined(from.m_system, below);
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
                                        std::vector<std::string>*)
{
    // Taken before OpenBelow, which may clear from; it then replaces the joined "a/b/" with below
    // as the caller wrote it.
    const std::string path = from.m_path + below;
    const BelowResult result = OpenBelow(from, PathComponents(below));
    if (result == BelowResult::Made)
        m_path = path;
    return result;
}

void CDirectoryHandle::Close()
{
    m_system.clear();
    m_path.clear();
    m_open = false;
}

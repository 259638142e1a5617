// The parts of directory handles that are the same on every system.
#include "platform/DirectoryHandle.h"

#include "platform/FileSystem.h"

#include <utility>

CDirectoryHandle::~CDirectoryHandle() { Close(); }

// The members first take their defaults, those of a closed handle, so the swaps in the assignment
// leave that state in other.
CDirectoryHandle::CDirectoryHandle(CDirectoryHandle&& other) noexcept { *this = std::move(other); }

CDirectoryHandle& CDirectoryHandle::operator=(CDirectoryHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        std::swap(m_open, other.m_open);
        std::swap(m_fd, other.m_fd);
        std::swap(m_system, other.m_system);
        std::swap(m_path, other.m_path);
    }
    return *this;
}

BelowResult CDirectoryHandle::OpenBelow(const CDirectoryHandle& from, const std::string& below)
{
    // Joined before the open, because from may be this same handle; no separator is added, so
    // "out/" and "a" give "out/a".
    const std::string path = from.m_path + below;
    const BelowResult result = OpenBelow(from, PathComponents(below));
    if (result == BelowResult::Made)
        m_path = path;
    return result;
}

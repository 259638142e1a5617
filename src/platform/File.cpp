// The parts of the file object that are the same on every system: opening a file below a
// directory, whose directories are passed without following a link.
#include "platform/File.h"

#include "platform/DirectoryHandle.h"
#include "platform/FileSystem.h"

#include <utility>
#include <vector>

bool CFile::Open(const std::string& base, const std::string& below, OpenMode mode)
{
    Close();
    CDirectoryHandle directory;
    return directory.Open(base) && Open(std::move(directory), below, mode);
}

bool CFile::Open(const CDirectoryHandle& directory, const std::string& below, OpenMode mode)
{
    return OpenBelow(directory, nullptr, below, mode);
}

bool CFile::Open(CDirectoryHandle&& directory, const std::string& below, OpenMode mode)
{
    CDirectoryHandle given = std::move(directory);
    return OpenBelow(given, &given, below, mode);
}

bool CFile::OpenBelow(const CDirectoryHandle& directory, CDirectoryHandle* given, const std::string& below,
                      OpenMode mode)
{
    Close();
    std::vector<std::string> directories;
    std::string name;
    if (!SplitFilePath(below, directories, name))
        return false;
    const std::string path = directory.GetPath() + below;
    if (directories.empty())
        return OpenNamed(directory, given, name, mode, path);
    CDirectoryHandle holder;
    return holder.OpenBelow(directory, directories) == BelowResult::Made &&
           OpenNamed(holder, &holder, name, mode, path);
}

/*
 * Splits disk paths and entry names at their separators, creates directory chains and checks entry
 * names before extraction. The splitters step over a two-character drive prefix first, so a
 * separator is looked for only behind it. CreatePath builds on them, calling itself with the
 * parent until it meets something that exists.
 */
#include "app/Paths.h"

#include "platform/FileSystem.h"

#include <cctype>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& path) { return path.size() >= 2 && path[1] == ':'; }

bool IsDriveDesignator(const std::string& path)
{
    return path.size() == 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

size_t LastSeparator(const std::string& path, size_t from)
{
    for (size_t i = path.size(); i > from; --i)
        if (IsSeparator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

} // namespace

std::string GetDirectoryPart(const std::string& path, bool withDrive)
{
    size_t start = HasDrive(path) ? 2 : 0;
    size_t last = LastSeparator(path, start);
    // Without a separator the directory is empty: "C:a.txt" gives "C:" with the drive and ""
    // without it.
    std::string dir = last == std::string::npos ? std::string() : path.substr(start, last + 1 - start);
    return withDrive ? path.substr(0, start) + dir : dir;
}

std::string GetFileNamePart(const std::string& path)
{
    size_t start = HasDrive(path) ? 2 : 0;
    size_t last = LastSeparator(path, start);
    return last == std::string::npos ? path.substr(start) : path.substr(last + 1);
}

bool CreatePath(const std::string& path)
{
    std::string dir = path;
    while (!dir.empty() && IsSeparator(dir.back()))
        dir.pop_back();
    if (dir.empty())
        return true; // empty, or the root directory itself
    if (IsDriveDesignator(dir) || PathIsDirectory(dir))
        return true;
    std::string parent = GetDirectoryPart(dir, true);
    // Stops the recursion for a name such as "1:", which HasDrive accepts but IsDriveDesignator
    // does not: its parent is itself.
    if (parent == dir)
        return true;
    if (!CreatePath(parent))
        return false;
    // The second test accepts a directory that something else created after the check above.
    return MakeDirectory(dir) || PathIsDirectory(dir);
}

std::string ArchiveDirectoryOfMask(const std::string& mask)
{
    std::string dir = GetDirectoryPart(mask, false);
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    if (!dir.empty() && dir.front() == '\\')
        dir.erase(0, 1);
    // Tested afresh because the erase may have emptied the string: "\*.txt" gives "\", then "".
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    return dir;
}

void SplitEntryName(const std::string& name, std::string& directory, std::string& file)
{
    size_t last = name.rfind('\\');
    directory = last == std::string::npos ? std::string() : name.substr(0, last + 1);
    file = last == std::string::npos ? name : name.substr(last + 1);
}

bool LeavesOutputDirectory(const std::string& part)
{
    if (part.empty())
        return false;
    if (IsSeparator(part.front()) || part.find(':') != std::string::npos)
        return true;
    size_t start = 0;
    // Runs one step past the end so that a last component without a separator is checked too. In
    // "a\..\b" the component from 2 to 4 is found; "a..b" and "..." pass.
    for (size_t i = 0; i <= part.size(); ++i)
        if (i == part.size() || IsSeparator(part[i])) {
            if (i - start == 2 && part[start] == '.' && part[start + 1] == '.')
                return true;
            start = i + 1;
        }
    return false;
}

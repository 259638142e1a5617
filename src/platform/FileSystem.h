// Queries and changes of the file system by path. Paths may use "\" or "/" between directories.
#pragma once

#include <string>
#include <vector>

// The path as the system's calls take it (on POSIX: every "\" becomes "/").
std::string ToSystemPath(const std::string& path);
// True when the path exists and is a directory.
bool PathIsDirectory(const std::string& path);
// Creates one directory with the system's default rights; false when it cannot.
bool MakeDirectory(const std::string& path);

// The components of a path split at "\" and "/", without empty and "." ones.
std::vector<std::string> PathComponents(const std::string& path);

enum class BelowResult {
    Made,      // every directory exists now
    LinkFound, // one is a symbolic link (Windows: a reparse point); nothing was made past it
    Failed,    // one could not be made, is no directory, or is ".."
};
// Makes sure every directory of the relative path below exists inside the directory base,
// creating what is missing with the system's default rights, parents first. base itself (empty:
// the current directory) is followed when it is a link, but no link among the directories of
// below is: what lies behind one is outside the caller's folder.
BelowResult MakeDirectoriesBelow(const std::string& base, const std::string& below);

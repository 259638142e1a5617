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
// The directories of a relative path and the name after them; false when the path names no
// file (it is empty or ends in "..").
bool SplitFilePath(const std::string& path, std::vector<std::string>& directories, std::string& name);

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

// A name for a new file beside one it is to replace: ".vdat-" and eight letters or digits that
// differ from call to call and between processes. Creation with it must be exclusive; a name
// that happens to be taken only costs another one.
std::string ReplacementName();
// How many names are tried before the creation counts as failed.
constexpr unsigned ReplacementNameAttempts = 100;

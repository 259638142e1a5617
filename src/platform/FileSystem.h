// Queries and changes of the file system by path. Paths may use "\" or "/" between directories.
#pragma once

#include <string>

// The path as the system's calls take it (on POSIX: every "\" becomes "/").
std::string ToSystemPath(const std::string& path);
// True when the path exists and is a directory.
bool PathIsDirectory(const std::string& path);
// Creates one directory with the system's default rights; false when it cannot.
bool MakeDirectory(const std::string& path);

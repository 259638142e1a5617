// Queries and changes of the file system by path. Paths may use "\" or "/" between directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path as the system's calls take it (on POSIX: every "\" becomes "/").
std::string ToSystemPath(const std::string& path);
// True when the path exists and is a directory.
bool PathIsDirectory(const std::string& path);
// Creates one directory with the system's default rights; false when it cannot.
bool MakeDirectory(const std::string& path);
// Removes a directory that is empty; false when it cannot (not empty, missing, ...).
bool RemoveEmptyDirectory(const std::string& path);

// What tells one file or directory from every other on the system: its device and its number
// there (on Windows the volume serial number and the file index).
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Number = 0;
    bool operator==(const FileIdentity& other) const { return Device == other.Device && Number == other.Number; }
};
// The identity of what the path names, following links; false when it cannot be had.
bool GetFileIdentity(const std::string& path, FileIdentity& identity);

// The components of a path split at "\" and "/", without empty and "." ones.
std::vector<std::string> PathComponents(const std::string& path);
// The directories of a relative path and the name after them; false when the path names no
// file (it is empty or ends in "..").
bool SplitFilePath(const std::string& path, std::vector<std::string>& directories, std::string& name);

// A name for a new file beside one it is to replace: ".vdat-", eight letters or digits that
// differ from call to call and between processes, "-" and four more that check the eight (the
// mark by which IsReplacementName knows the program's own names). Creation with it must be
// exclusive; a name that happens to be taken only costs another one.
std::string ReplacementName();
// True when the name has the form and the check of one that ReplacementName gives.
bool IsReplacementName(const std::string& name);
// How many names are tried before the creation counts as failed.
constexpr unsigned ReplacementNameAttempts = 100;

// Queries and changes of the file system by path. Paths may use "\" or "/" between directories.
#pragma once

#include <cstdint>
#include <string>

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

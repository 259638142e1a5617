// Directory descriptors for walking a path one component at a time (POSIX only).
#pragma once

#include <string>

// Opens the directory base for openat() and friends, following it when it is a link (empty:
// the current directory); -1 when it cannot.
int OpenDirectory(const std::string& base);
// Opens the directory name inside the open directory, never following a link and never going
// up (".."); -1 when it cannot.
int OpenDirectoryBelow(int directory, const std::string& name);

// Disk paths and archive paths: splitting, joining, and creating output directories.
#pragma once

#include <string>

// The directory part of a path, up to and including its last "\" or "/"; with withDrive the
// drive designator ("C:") stays in front.
std::string GetDirectoryPart(const std::string& path, bool withDrive);
// Everything after the last "\" or "/" (and after a drive designator).
std::string GetFileNamePart(const std::string& path);
// Makes sure the directory exists, creating missing parents first. Trailing separators are
// ignored; a bare drive designator counts as existing.
bool CreatePath(const std::string& path);

// The archive directory of a disk mask: its directory part without the drive, with "\" as
// the only separator, one leading and one trailing "\" removed.
std::string ArchiveDirectoryOfMask(const std::string& mask);

// The directory part of an archive path (up to and including its last "\") and the rest.
void SplitEntryName(const std::string& name, std::string& directory, std::string& file);
// True when a path built from this part of an entry name would leave the output directory:
// it begins with a separator, holds a ":" or has a ".." component.
bool LeavesOutputDirectory(const std::string& part);

// The store of the in-memory file backend (platform/memory), which the fuzz targets are built
// with instead of the system's files: CFile and CTempFile keep the interface of File.h and
// TempFile.h, but every file is a block of memory in one store of the process, so that a run
// costs no system call. Only that backend implements these calls; the program never has them.
//
// Differences from the system's files: there are no directories (a path names a file, and
// Open(base, below) refuses only a ".." among the directories of below), no links, no rights and
// no size limit of the disk; a sync does nothing. Modes, locks (shared and exclusive, never
// waited for), creation, cutting and the replacing of ExtractWrite behave as File.h says.
#pragma once

#include <cstddef>
#include <string>

namespace MemoryFiles {

// Makes the file at path one that reads the size bytes at data. They stay the caller's and must
// neither change nor go while the file is used; a write to the file copies them first.
void Put(const std::string& path, const void* data, size_t size);
// Makes every file that is created at path from now on keep its length only: writes extend it,
// their bytes are dropped, and reads give zeros (an extraction whose output is only measured).
void KeepLengthOnly(const std::string& path);
// The bytes of the file at path: false when there is none or it keeps its length only. They are
// valid until the file changes.
bool View(const std::string& path, const unsigned char*& data, size_t& size);
// Removes every file and setting of the store; no file may be open.
void Clear();

} // namespace MemoryFiles

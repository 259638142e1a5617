// Shared pieces of the fuzz targets: a scratch file per process holding the input, and the
// archive opening the driver does (format 2 first, then format 1).
#pragma once

#include "archive/DatFileBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Writes the bytes to this process's scratch file and returns its path.
std::string WriteScratch(const uint8_t* data, size_t size, const char* tag);

// Opens the file as the driver does for extraction and listing; null when neither format
// accepts it.
std::unique_ptr<CDatFileBase> OpenAsDriverDoes(const std::string& path);

// Touches every entry the way the list command does.
void ListAll(CDatFileBase& archive);

// Extracts every entry into the file at sinkPath, one after the other, and aborts when one
// writes more than its real size.
void ExtractAll(CDatFileBase& archive, const std::string& sinkPath);

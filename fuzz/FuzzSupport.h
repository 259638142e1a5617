// Shared pieces of the fuzz targets: the input as a file, the archive opening the driver does
// (format 2 first, then format 1), and the list and extract loops.
//
// The files are in-memory ones (the fuzz build's file backend) unless the targets are built on
// the system's files (VDAT_FUZZ_MEMORY_FILES off): then they are scratch files of this process
// in /tmp.
#pragma once

#include "archive/DatFileBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Makes the bytes the contents of this process's file named by tag and returns its path. In
// memory the file reads the caller's bytes, which must stay while it is used.
std::string PlaceInput(const uint8_t* data, size_t size, const char* tag);

// A path named by tag for output that is only measured: in memory, files made there keep their
// length but not their bytes.
std::string SinkPath(const char* tag);

// Reads the whole file at path; false when it cannot.
bool ReadBack(const std::string& path, std::vector<uint8_t>& bytes);

// Opens the file as the driver does for extraction and listing; null when neither format
// accepts it.
std::unique_ptr<CDatFileBase> OpenAsDriverDoes(const std::string& path);

// Touches every entry the way the list command does.
void ListAll(CDatFileBase& archive);

// Extracts every entry into the file at sinkPath, one after the other, and aborts when one
// writes more than its real size.
void ExtractAll(CDatFileBase& archive, const std::string& sinkPath);

// The memory the process held at its peak since the last ResetPeak (the sanitizers' allocation
// hooks, installed at the first call).
void ResetPeak();
uint64_t PeakBytes();

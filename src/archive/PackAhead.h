// Packing ahead: an add command may pack its files on worker threads before the thread that
// writes the archive reaches them. The writer asks for a file's packed form here; when none is
// ready it packs the file itself, so the archive's bytes never depend on what was ready.
#pragma once

#include "platform/TempFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a format's packer carries from one entry to the next within a command, in the order
// the archive receives the entries (format 1: the encoder's leftover window bytes); empty for
// the start of a command. Only the format reads it.
struct PackState {
    std::vector<unsigned char> Bytes;
};

// The packed form of one source file, in a temporary file of its own, and the state its
// packing left for the next entry.
struct PackedSource {
    std::unique_ptr<CTempFile> Temp;
    uint64_t PackedLength = 0;
    PackState EndState;
};

class CPackAheadProvider {
public:
    virtual ~CPackAheadProvider() = default;
    // The packed form of the file at path, when it was packed ahead from length bytes at this
    // level. Waits while a worker is packing it; false when nobody has started it.
    virtual bool Take(const std::string& path, uint64_t length, int level, PackedSource& packed) = 0;
};

// The provider AddFile consults, or null (the default: every file is packed where it is added).
CPackAheadProvider* GetPackAheadProvider();
void SetPackAheadProvider(CPackAheadProvider* provider);

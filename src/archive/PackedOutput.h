// Where an entry is packed to before it goes into the archive: memory while the packed form is
// small, a temporary file once it grows past that, a file the caller gives, or the scratch space
// past the archive's end.
#pragma once

#include "platform/TempFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CFile;

// What a format's packer carries from one entry to the next within a command, in the order
// the archive receives the entries (format 1: the encoder's leftover window bytes); empty for
// the start of a command. Only the format reads it.
struct PackState {
    std::vector<unsigned char> Bytes;
};

// Raised by CPackedOutput::Write when the packed form outgrows memory and no temporary file
// can be made for it.
struct CPackSpillFailure {};

class CPackedOutput {
public:
    // Packed forms up to this size stay in memory: no temporary file is made for them.
    static constexpr size_t MemoryLimit = size_t(1) << 20;

    CPackedOutput() = default;
    // Everything written goes straight to the file, at its position.
    explicit CPackedOutput(CFile& file) : m_target(&file) {}
    // Everything written goes to the file's scratch space (CFile::BeginScratch) from offset on,
    // up to most bytes; bytes past those are counted, not kept (a packed form that long is never
    // used: its entry is stored). Clear gives the space back.
    CPackedOutput(CFile& file, uint64_t offset, uint64_t most) : m_scratch(&file), m_scratchAt(offset), m_most(most) {}
    CPackedOutput(CPackedOutput&&) = default;
    CPackedOutput& operator=(CPackedOutput&&) = default;

    // Appends the bytes. Raises CPackSpillFailure when they pass the memory limit and no
    // temporary file can be made; the file layer's errors pass through.
    void Write(const void* data, size_t n);
    // Bytes written so far.
    uint64_t Length() const { return m_length; }
    // Whether the bytes go straight to a caller's file (and cannot be read back).
    bool WritesToFile() const { return m_target != nullptr; }
    // Starts reading what was written from its first byte (not for a caller's file).
    void Rewind();
    // Reads the next bytes; fewer than n only at the end.
    size_t Read(void* data, size_t n);
    // Gives back memory and temporary file.
    void Clear();

    // The entry's own bytes, for a small entry that packing does not make smaller: kept beside
    // the packed form by whoever packed it, so that storing it needs no second read.
    void KeepSource(std::vector<unsigned char> bytes) { m_source = std::move(bytes), m_hasSource = true; }
    bool HasSource() const { return m_hasSource; }
    const std::vector<unsigned char>& Source() const { return m_source; }

    // The state that packing into this output left for the next entry.
    PackState EndState;

private:
    CFile* m_target = nullptr;
    CFile* m_scratch = nullptr;
    uint64_t m_scratchAt = 0;
    uint64_t m_most = 0;
    uint64_t m_scratchRead = 0; // scratch: next byte to read
    std::vector<unsigned char> m_memory;
    std::unique_ptr<CTempFile> m_temp;
    uint64_t m_length = 0;
    size_t m_readAt = 0; // memory: next byte to read
    std::vector<unsigned char> m_source;
    bool m_hasSource = false;
};

// Packing ahead: workers pack the files of an add command, in the order of the walk, before the
// thread that writes the archive reaches them. The writer neither opens nor reads such a file
// again: the worker hands over the packed form, with the file's own bytes when packing does not
// make a small file smaller, or else with the source still open for the writer to store it
// from. Whatever a worker could not do, the writer does itself, so the archive's bytes never
// depend on what was ready.
#pragma once

#include "app/SourceWalk.h"
#include "app/WorkPool.h"
#include "archive/PackedOutput.h"
#include "platform/File.h"

#include <memory>
#include <vector>

class CDatFileBase;

// A source file up to this size is read whole into memory, once: packing it and, when packing
// does not make it smaller, storing it need no second read.
constexpr uint64_t WholeReadLimit = 64 << 10;

class CPackAhead {
public:
    // A file a worker has packed: its source (open, at an unknown position, when the writer
    // needs it), its length when opened, and the packed form at the command's level.
    struct Packed {
        CFile Source;
        uint64_t Length = 0;
        CPackedOutput Output;
    };

    // Starts threads workers on the walk's files.
    CPackAhead(const CDatFileBase& archive, int level, const CSourceWalk& walk, unsigned threads);
    // Stops the workers; what was not taken is given back.
    ~CPackAhead();

    // The writer's turn at file number i of the walk: what a worker packed, or null when the
    // writer adds the file itself. Finish(i) follows either way.
    Packed* Take(size_t i);
    void Finish(size_t i);

private:
    bool Work(size_t i);

    const CDatFileBase& m_archive;
    const int m_level;
    const CSourceWalk& m_walk;
    std::vector<Packed> m_packed;
    std::unique_ptr<CWorkPool> m_pool;
};

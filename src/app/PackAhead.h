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
#include "archive/PackedPieces.h"
#include "platform/File.h"

#include <memory>
#include <vector>

class CDatFileBase;

// Whether workers have anything to do ahead of the writer: more than one file, or a file that
// the archive packs in pieces.
bool WorthPackingAhead(const CDatFileBase& archive, int level, const CSourceWalk& walk);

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

    // Starts threads workers on the walk's files. Large files of an archive that packs every
    // entry on its own are packed into the scratch space past the archive's end (from 4 GiB on,
    // where no archive reaches), each at a place of its own, so that they need neither memory
    // nor temporary files while they wait.
    CPackAhead(CDatFileBase& archive, int level, const CSourceWalk& walk, unsigned threads);
    // Stops the workers; what was not taken is given back, and the scratch space is dropped.
    ~CPackAhead();
    // The same, where an error may be reported: before the archive's catalog is written.
    void Close();

    // The writer's turn at file number i of the walk: what a worker packed, or null when the
    // writer adds the file itself (or, for a file packed in pieces, takes them from Pieces(i)).
    // Finish(i) follows either way.
    Packed* Take(size_t i, const CWorkPool::WhileWaiting& whileWaiting = nullptr);
    void Finish(size_t i);
    // For a file whose length as the walk saw it the archive packs in pieces: the pieces as
    // workers packed them (null for any other file). Pieces the writer did not take or give back
    // are given back by Finish(i).
    CPieceSource* Pieces(size_t i);

private:
    class FilePieces;

    bool Work(size_t item);
    bool WorkPiece(size_t item);
    // Chooses the files packed into the scratch space and their places there (none when the
    // file system has no holes or too little room).
    void PlanScratch(CFile& file, int level);
    // Finishes the files before i that the writer passed over.
    void FinishSkipped(size_t i);

    const CDatFileBase& m_archive;
    const CPiecewisePacking* const m_piecewise; // the archive, when it packs in pieces
    const int m_level;
    const CSourceWalk& m_walk;
    CFile* m_scratch = nullptr;        // the archive's file, while its scratch space is in use
    std::vector<uint64_t> m_scratchAt; // of each file packed there (never 0), else 0
    uint64_t m_scratchShare = 0;       // a file there counts its length / this against the budget
    size_t m_nextTake = 0;             // the first file the writer has not taken or passed over
    std::vector<Packed> m_packed;
    // The pool's items: one per file, or one per piece of a file packed in pieces.
    std::vector<size_t> m_firstItem;    // of each file, and the number of items at the end
    std::vector<size_t> m_fileOf;       // of each item
    std::vector<uint64_t> m_pieceStart; // of each item of a file packed in pieces
    std::vector<uint64_t> m_pieceEnd;
    std::vector<CPackedPiece> m_pieces; // by item, when any file is packed in pieces
    std::vector<std::unique_ptr<FilePieces>> m_filePieces;
    std::unique_ptr<CWorkPool> m_pool;
};

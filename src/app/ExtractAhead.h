// Extracting ahead: workers create and write the output files of an extract command, in the
// order of the search, before the thread that reports them reaches them. What the user sees
// stays that of a one-thread run:
// - a worker only creates a file that does not exist yet (an existing one is left to the
//   writer, which replaces it in its turn), and only for an output path that no other entry of
//   the command uses, nor as a directory;
// - the writer prints every line and decides every error in order; a file written ahead
//   counts once the writer has taken it;
// - when the command stops early, the files written ahead and not taken are removed, and so
//   are the directories that workers made for them only;
// - a directory that a worker made for a later entry is not there for the writer: an entry
//   whose output path passes directories the writer does not make for it (a "/" in the file
//   part of its name) fails as its open would fail without them.
#pragma once

#include "app/WorkPool.h"
#include "archive/FileDescriptor.h"
#include "platform/DirectoryHandle.h"
#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CDatFileBase;

class CExtractAhead {
public:
    struct Job {
        CFileDescriptorBase Entry;
        std::string OutputPath; // Base + Below
        std::string Base;       // the output folder
        std::string Directory;  // below Base, made sure of before the file is created; empty: none
        std::string Below;      // the file below Base; no link below Base is followed
        bool Eligible = false;  // a worker may create the file
    };

    // Starts up to threads workers on the jobs, reading the archive file at path (each worker
    // opens it on its own) and writing below folder, the jobs' Base held open (it outlives this).
    CExtractAhead(const CDatFileBase& archive, const std::string& path, const CDirectoryHandle& folder,
                  std::vector<Job> jobs, unsigned threads);
    // Stops the workers and removes what they made that the writer has not taken.
    ~CExtractAhead();

    // The writer's turn at job i: true when a worker has written its file (ok tells whether
    // the entry came out whole; the file stays either way), false when the writer does it.
    // Finish(i) follows either way.
    bool Take(size_t i, bool& ok, const CWorkPool::WhileWaiting& whileWaiting = nullptr);
    void Finish(size_t i);
    // The writer made sure of this directory below base (base itself when empty): it stays,
    // and so do its parents.
    void NoteDirectory(const std::string& base, const std::string& directory);
    // True when job i's file would be opened through a directory that the writer has not
    // made and that was not there when the command began: one a worker made for a later
    // entry, which a one-thread run would not find.
    bool PassesUnmadeDirectory(size_t i) const;

private:
    struct Result {
        std::string Created; // the file this worker made
        bool Ok = false;
        bool Taken = false;
        std::vector<std::string> Made; // directories this worker made
    };
    bool Work(size_t i, unsigned worker);

    const CDatFileBase& m_archive;
    const std::string m_path;
    const CDirectoryHandle& m_folder;
    const std::vector<Job> m_jobs;
    std::vector<Result> m_results;
    std::vector<std::unique_ptr<CFile>> m_files; // each worker's view of the archive
    std::vector<unsigned char> m_tried;          // a byte each: workers set their own at the same time
    std::set<std::string> m_writerDirectories;
    // For the jobs whose path passes directories that the writer does not make (else empty):
    // those directories; and the identities of the ones that a one-thread run would find.
    std::vector<std::vector<std::string>> m_passes;
    std::set<std::pair<uint64_t, uint64_t>> m_found;
    std::unique_ptr<CWorkPool> m_pool;
};

// Fills in which jobs a worker may do: those whose output path (letter case aside) is used by
// no earlier job, and is neither a directory of another job's path nor below another job's file,
// and whose file part holds no separator.
void MarkEligibleJobs(std::vector<CExtractAhead::Job>& jobs);

// The directories that the job's file is opened through past its Directory, joined to Base
// (empty for an entry whose file part holds no separator).
std::vector<std::string> DirectoriesPassed(const CExtractAhead::Job& job);

// Extracting ahead: workers create and write the output files of an extract command, in the
// order of the search, before the thread that reports them reaches them. What the user sees
// stays that of a one-thread run:
// - a worker only creates a file that does not exist yet (an existing one is left to the
//   writer, which replaces it in its turn), and only for an output path that no other entry of
//   the command uses, nor as a directory;
// - the writer prints every line and decides every error in order; a file written ahead
//   counts once the writer has taken it;
// - when the command stops early, the files written ahead and not taken are removed, and so
//   are the directories that workers made for them only.
#pragma once

#include "app/WorkPool.h"
#include "archive/FileDescriptor.h"
#include "platform/File.h"

#include <memory>
#include <set>
#include <string>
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
    // opens it on its own).
    CExtractAhead(const CDatFileBase& archive, const std::string& path, std::vector<Job> jobs, unsigned threads);
    // Stops the workers and removes what they made that the writer has not taken.
    ~CExtractAhead();

    // The writer's turn at job i: true when a worker has written its file (ok tells whether
    // the entry came out whole; the file stays either way), false when the writer does it.
    // Finish(i) follows either way.
    bool Take(size_t i, bool& ok, const CWorkPool::WhileWaiting& whileWaiting = nullptr);
    void Finish(size_t i);
    // The writer made sure of this directory itself: it stays.
    void NoteDirectory(const std::string& directory);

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
    const std::vector<Job> m_jobs;
    std::vector<Result> m_results;
    std::vector<std::unique_ptr<CFile>> m_files; // each worker's view of the archive
    std::vector<unsigned char> m_tried;          // a byte each: workers set their own at the same time
    std::set<std::string> m_writerDirectories;
    std::unique_ptr<CWorkPool> m_pool;
};

// Fills in which jobs a worker may do: those whose output path (letter case aside) is used by
// no earlier job, and is neither a directory of another job's path nor below another job's file.
void MarkEligibleJobs(std::vector<CExtractAhead::Job>& jobs);

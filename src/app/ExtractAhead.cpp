#include "app/ExtractAhead.h"

#include "app/Paths.h"
#include "archive/DatFileBase.h"
#include "archive/EntryData.h"
#include "platform/Archive.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// Output written ahead and not yet taken by the writer.
constexpr uint64_t AheadByteBudget = uint64_t(256) << 20;
constexpr size_t AheadItemsPerThread = 32;
// Creating names in one directory does not go faster with more threads at it: the system
// locks the directory, and more threads only spin on it (measured on 15 cores, 30,000 small
// files in one folder: 3 workers 1.0 s, 15 workers 1.25 s with 8 times the system time).
constexpr unsigned MostWorkers = 3;

// A path as the file systems may compare it: separators alike, letters without case.
std::string Folded(const std::string& path)
{
    std::string folded = path;
    for (char& c : folded) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Every directory above the path ("a/b/c" gives "a" and "a/b").
std::vector<std::string> Parents(const std::string& folded)
{
    std::vector<std::string> parents;
    for (size_t at = folded.find('/'); at != std::string::npos; at = folded.find('/', at + 1))
        if (at > 0)
            parents.push_back(folded.substr(0, at));
    return parents;
}

} // namespace

void MarkEligibleJobs(std::vector<CExtractAhead::Job>& jobs)
{
    std::unordered_map<std::string, size_t> uses;
    std::unordered_set<std::string> directories;
    std::vector<std::string> folded;
    folded.reserve(jobs.size());
    for (const CExtractAhead::Job& job : jobs) {
        folded.push_back(Folded(job.OutputPath));
        ++uses[folded.back()];
    }
    for (const std::string& f : folded)
        for (const std::string& p : Parents(f))
            directories.insert(p);
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < jobs.size(); ++i) {
        bool eligible = jobs[i].Eligible && seen.insert(folded[i]).second && directories.count(folded[i]) == 0;
        for (const std::string& p : Parents(folded[i]))
            if (uses.count(p) != 0)
                eligible = false;
        jobs[i].Eligible = eligible;
    }
}

CExtractAhead::CExtractAhead(const CDatFileBase& archive, const std::string& path, std::vector<Job> jobs,
                             unsigned threads)
    : m_archive(archive), m_path(path), m_jobs(std::move(jobs)), m_results(m_jobs.size())
{
    threads = std::min(threads, MostWorkers);
    m_tried.assign(threads, 0);
    for (unsigned t = 0; t < threads; ++t)
        m_files.push_back(std::make_unique<CFile>());
    std::vector<uint64_t> costs;
    std::vector<bool> eligible;
    costs.reserve(m_jobs.size());
    eligible.reserve(m_jobs.size());
    for (const Job& job : m_jobs) {
        costs.push_back(job.Entry.RealSize);
        eligible.push_back(job.Eligible);
    }
    m_pool = std::make_unique<CWorkPool>(
        std::move(costs), std::move(eligible), AheadByteBudget, AheadItemsPerThread * threads, threads,
        [this](size_t i, unsigned worker, uint64_t&, bool&) { return Work(i, worker); });
}

CExtractAhead::~CExtractAhead()
{
    m_pool->Stop();
    // What a one-thread run would not have made: the files of the jobs not taken, then the
    // directories made for them, deepest first (one that is not empty stays).
    std::vector<std::string> directories;
    for (const Result& r : m_results) {
        if (r.Taken)
            continue;
        if (!r.Created.empty())
            CFile::Remove(r.Created);
        for (const std::string& d : r.Made)
            if (m_writerDirectories.count(d) == 0)
                directories.push_back(d);
    }
    std::sort(directories.begin(), directories.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& d : directories)
        RemoveEmptyDirectory(d);
}

bool CExtractAhead::Work(size_t i, unsigned worker)
{
    const Job& job = m_jobs[i];
    Result& r = m_results[i];
    try {
        CFile& archive = *m_files[worker];
        if (m_tried[worker] == 0) {
            m_tried[worker] = 1;
            archive.Open(m_path, OpenMode::ArchiveRead);
        }
        if (!archive.IsOpen())
            return false;
        // No link below the output folder is followed, as the writer would not follow one.
        if (!job.Directory.empty() && MakeDirectoriesBelow(job.Base, job.Directory, &r.Made) != BelowResult::Made)
            return false;
        CFile out;
        if (!out.Open(job.Base, job.Below, OpenMode::ExtractNew))
            return false; // it exists, or cannot be made: the writer's turn decides
        r.Created = job.OutputPath;
        CArchive stream(&out, CArchive::store);
        CExtractSink sink(stream, job.Entry.RealSize);
        r.Ok = m_archive.UnpackEntry(archive, job.Entry, sink);
        stream.Close();
        out.Close();
        return true;
    } catch (...) {
        // The writer extracts this entry itself and meets the error there.
    }
    if (!r.Created.empty()) {
        CFile::Remove(r.Created);
        r.Created.clear();
    }
    return false;
}

void CExtractAhead::NoteDirectory(const std::string& directory)
{
    // As the directories a worker makes are named: in the system's form, no separator at the end.
    std::string path = ToSystemPath(directory);
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    m_writerDirectories.insert(path);
}

bool CExtractAhead::Take(size_t i, bool& ok, const CWorkPool::WhileWaiting& whileWaiting)
{
    if (!m_pool->Claim(i, whileWaiting))
        return false;
    m_results[i].Taken = true;
    ok = m_results[i].Ok;
    return true;
}

void CExtractAhead::Finish(size_t i) { m_pool->Release(i); }

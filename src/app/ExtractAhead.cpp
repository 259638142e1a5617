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

// A path as the file systems may compare it: its components as the file layer splits it
// (empty and "." ones left out) joined by "/", letters without case.
std::string Folded(const std::string& path)
{
    std::string folded;
    folded.reserve(path.size());
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/')
            continue;
        const size_t n = i - start;
        if (n > 0 && !(n == 1 && path[start] == '.')) {
            if (!folded.empty())
                folded += '/';
            for (size_t k = start; k < i; ++k) {
                const char c = path[k];
                folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        start = i + 1;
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

// Below is Directory and then the file part, which rarely holds a separator ("/" in a name
// written by another tool): a job with one passes directories the writer does not make, or
// names its file with a separator at the end. Such a job is the writer's.
bool FilePartHoldsSeparator(const CExtractAhead::Job& job)
{
    return job.Below.find_first_of("\\/", job.Directory.size()) != std::string::npos;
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
        bool eligible = jobs[i].Eligible && seen.insert(folded[i]).second && directories.count(folded[i]) == 0 &&
                        !FilePartHoldsSeparator(jobs[i]);
        for (const std::string& p : Parents(folded[i]))
            if (uses.count(p) != 0)
                eligible = false;
        jobs[i].Eligible = eligible;
    }
}

std::vector<std::string> DirectoriesPassed(const CExtractAhead::Job& job)
{
    std::vector<std::string> passed;
    if (!FilePartHoldsSeparator(job))
        return passed;
    const std::vector<std::string> parts = PathComponents(job.Below);
    const size_t made = PathComponents(job.Directory).size();
    std::string path = job.Base;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '/';
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        path += parts[k];
        if (k >= made)
            passed.push_back(path);
        path += '/';
    }
    return passed;
}

CExtractAhead::CExtractAhead(const CDatFileBase& archive, const std::string& path, const CDirectoryHandle& folder,
                             std::vector<Job> jobs, unsigned threads)
    : m_archive(archive), m_path(path), m_folder(folder), m_jobs(std::move(jobs)), m_results(m_jobs.size())
{
    threads = std::min(threads, MostWorkers);
    // Before any worker makes a directory: which of the directories passed are there already.
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        std::vector<std::string> passed = DirectoriesPassed(m_jobs[i]);
        if (passed.empty())
            continue;
        m_passes.resize(m_jobs.size());
        for (const std::string& d : passed) {
            FileIdentity id;
            if (GetFileIdentity(d, id))
                m_found.insert({id.Device, id.Number});
        }
        m_passes[i] = std::move(passed);
    }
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
        CDirectoryHandle directory;
        if (!job.Directory.empty() && directory.MakeBelow(m_folder, job.Directory, &r.Made) != BelowResult::Made)
            return false;
        CFile out;
        if (!out.Open(job.Directory.empty() ? m_folder : directory, job.Below.substr(job.Directory.size()),
                      OpenMode::ExtractNew))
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

void CExtractAhead::NoteDirectory(const std::string& base, const std::string& directory)
{
    // Named as the directories a worker makes: the system's form of base, then the components
    // (no empty or "." ones), no separator at the end.
    const std::vector<std::string> parts = PathComponents(directory);
    std::string path = ToSystemPath(base);
    if (parts.empty()) {
        while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
            path.pop_back();
        m_writerDirectories.insert(path);
        return;
    }
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':')
        path += '/';
    for (size_t k = 0; k < parts.size(); ++k) {
        path += parts[k];
        // A one-thread run finds these from now on, whoever made them.
        FileIdentity id;
        if (!m_passes.empty() && GetFileIdentity(path, id))
            m_found.insert({id.Device, id.Number});
        if (k + 1 < parts.size())
            path += '/';
    }
    m_writerDirectories.insert(ToSystemPath(path));
}

bool CExtractAhead::PassesUnmadeDirectory(size_t i) const
{
    if (m_passes.empty())
        return false;
    for (const std::string& d : m_passes[i]) {
        FileIdentity id;
        if (!GetFileIdentity(d, id) || m_found.count({id.Device, id.Number}) == 0)
            return true; // missing, or made by a worker since the command began
    }
    return false;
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

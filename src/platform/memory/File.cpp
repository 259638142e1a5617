// The file object over the in-memory store (see MemoryFiles.h). A handle is an index into the
// table of open files; the position is the file object's own.
#include "platform/File.h"

#include "platform/DirectoryHandle.h"
#include "platform/Exceptions.h"
#include "platform/MemoryFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <vector>

namespace {

struct Node {
    std::vector<unsigned char> Bytes;        // the contents, unless borrowed or length-only
    const unsigned char* Borrowed = nullptr; // the caller's bytes (Put), until the first change
    uint64_t Length = 0;
    bool LengthOnly = false;
    int SharedLocks = 0;
    bool ExclusiveLock = false;
};

enum class Lock { Shared, Exclusive };

struct OpenFile {
    std::shared_ptr<Node> File;
    bool CanRead = false;
    bool CanWrite = false;
    Lock Held = Lock::Shared;
};

struct ModeRules {
    bool CanRead, CanWrite;
    bool Create;    // made when missing
    bool MustBeNew; // refused when it exists
    bool Truncate;
    Lock Held;
};

// The one place where open modes become the store's rules; those of ExtractWrite are the new
// file's (it replaces the path's file when closed).
ModeRules RulesOf(OpenMode mode)
{
    switch (mode) {
    case OpenMode::ArchiveRead:
    case OpenMode::SourceRead:
    case OpenMode::TextRead:
        return {true, false, false, false, false, Lock::Shared};
    case OpenMode::ArchiveReadWrite:
        return {true, true, false, false, false, Lock::Exclusive};
    case OpenMode::ArchiveAdd:
        return {true, true, true, false, false, Lock::Exclusive};
    case OpenMode::ExtractWrite:
    case OpenMode::ExtractNew:
        return {false, true, true, true, false, Lock::Exclusive};
    case OpenMode::JournalWrite:
        return {true, true, true, true, false, Lock::Exclusive};
    }
    return {true, false, false, false, false, Lock::Shared};
}

struct Store {
    std::mutex Mutex;
    std::map<std::string, std::shared_ptr<Node>> Files;
    std::set<std::string> LengthOnlyPaths;
    std::vector<OpenFile> Handles; // a free slot has no file
    // Nodes that no one holds any more, kept for new files: an extraction makes a file per
    // entry, and each one would cost an allocation otherwise.
    std::vector<std::shared_ptr<Node>> Spare;
};

// The most nodes kept spare.
constexpr size_t SpareNodes = 16;

Store& TheStore()
{
    static Store store;
    return store;
}

// The store's name of a path: "/" between components, none of them empty or ".". A path that
// is written so already (the usual case) is its own name, and no copy is made of it.
const std::string& KeyOf(const std::string& path, std::string& scratch)
{
    bool written = true;
    for (size_t i = 0, start = 0; i <= path.size() && written; ++i) {
        if (i < path.size() && path[i] != '/')
            written = path[i] != '\\';
        else if ((i == start && i != 0) || (i == start + 1 && path[start] == '.'))
            written = false; // an empty or "." component
        else
            start = i + 1;
    }
    if (written)
        return path;
    scratch.clear();
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    if (absolute)
        scratch += '/';
    size_t start = absolute ? 1 : 0;
    for (size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\')
            continue;
        const size_t length = i - start;
        if (length > 0 && !(length == 1 && path[start] == '.')) {
            if (!scratch.empty() && scratch.back() != '/')
                scratch += '/';
            scratch.append(path, start, length);
        }
        start = i + 1;
    }
    return scratch;
}

bool TakeLock(Node& node, Lock lock)
{
    if (node.ExclusiveLock || (lock == Lock::Exclusive && node.SharedLocks > 0))
        return false;
    if (lock == Lock::Exclusive)
        node.ExclusiveLock = true;
    else
        ++node.SharedLocks;
    return true;
}

// Called with the store's mutex held.
int AddHandle(Store& store, std::shared_ptr<Node> node, const ModeRules& rules)
{
    size_t slot = 0;
    while (slot < store.Handles.size() && store.Handles[slot].File)
        ++slot;
    if (slot == store.Handles.size())
        store.Handles.emplace_back();
    store.Handles[slot] = {std::move(node), rules.CanRead, rules.CanWrite, rules.Held};
    return static_cast<int>(slot);
}

// Called with the store's mutex held: keeps a node that no one holds any more for a new file.
void Recycle(Store& store, std::shared_ptr<Node> node)
{
    if (node && node.use_count() == 1 && store.Spare.size() < SpareNodes) {
        *node = Node();
        store.Spare.push_back(std::move(node));
    }
}

// Called with the store's mutex held.
void ReleaseHandleLocked(Store& store, int handle)
{
    OpenFile& open = store.Handles[static_cast<size_t>(handle)];
    if (open.Held == Lock::Exclusive)
        open.File->ExclusiveLock = false;
    else
        --open.File->SharedLocks;
    std::shared_ptr<Node> node = std::move(open.File);
    open = OpenFile();
    Recycle(store, std::move(node));
}

void ReleaseHandle(int handle)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    ReleaseHandleLocked(store, handle);
}

// The open file of a handle; the store's mutex must be held while it is used.
OpenFile& OpenFileOf(int handle) { return TheStore().Handles[static_cast<size_t>(handle)]; }

// Makes a borrowed file's bytes its own before they change.
void OwnBytes(Node& node)
{
    if (node.Borrowed) {
        node.Bytes.assign(node.Borrowed, node.Borrowed + node.Length);
        node.Borrowed = nullptr;
    }
}

void Resize(Node& node, uint64_t length)
{
    OwnBytes(node);
    if (!node.LengthOnly)
        node.Bytes.resize(static_cast<size_t>(length));
    node.Length = length;
}

// Called with the store's mutex held.
std::shared_ptr<Node> NewNode(Store& store, const std::string& key)
{
    std::shared_ptr<Node> node;
    if (store.Spare.empty()) {
        node = std::make_shared<Node>();
    } else {
        node = std::move(store.Spare.back());
        store.Spare.pop_back();
    }
    node->LengthOnly = store.LengthOnlyPaths.count(key) != 0;
    return node;
}

} // namespace

void MemoryFiles::Put(const std::string& path, const void* data, size_t size)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    std::string scratch;
    const std::string& key = KeyOf(path, scratch);
    std::shared_ptr<Node> node = NewNode(store, key);
    node->LengthOnly = false;
    node->Borrowed = size ? static_cast<const unsigned char*>(data) : nullptr;
    node->Length = size;
    std::shared_ptr<Node>& at = store.Files[key];
    std::swap(at, node);
    Recycle(store, std::move(node));
}

void MemoryFiles::KeepLengthOnly(const std::string& path)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    std::string scratch;
    store.LengthOnlyPaths.insert(KeyOf(path, scratch));
}

bool MemoryFiles::View(const std::string& path, const unsigned char*& data, size_t& size)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    std::string scratch;
    auto it = store.Files.find(KeyOf(path, scratch));
    if (it == store.Files.end() || it->second->LengthOnly)
        return false;
    const Node& node = *it->second;
    data = node.Borrowed ? node.Borrowed : node.Bytes.data();
    size = static_cast<size_t>(node.Length);
    return true;
}

void MemoryFiles::Clear()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    store.Files.clear();
    store.LengthOnlyPaths.clear();
    store.Handles.clear();
    store.Spare.clear();
}

CFile::~CFile()
{
    // An error raised while the file was written: what it held stays, the new file goes.
    if (!m_tempName.empty() && std::uncaught_exceptions() > m_unwindingAtOpen)
        FinishReplacing(false);
    FinishReplacing(true);
    if (m_fd != ClosedHandle)
        ReleaseHandle(m_fd);
}

bool CFile::Open(const std::string& path, OpenMode mode) { return Open(path, mode, nullptr); }

bool CFile::Open(const std::string& path, OpenMode mode, std::error_code* error)
{
    Close();
    auto failed = [error](int code) {
        if (error)
            *error = std::error_code(code, std::generic_category());
        return false;
    };
    const size_t slash = path.find_last_of("/\\");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t length = path.size() - name;
    if (length == 0 || (length <= 2 && path.compare(name, length, "..", length) == 0))
        return failed(EISDIR); // "", "." or ".."
    const ModeRules rules = RulesOf(mode);
    std::string scratch;
    const std::string& key = KeyOf(path, scratch);
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    auto it = store.Files.find(key);
    if (mode == OpenMode::ExtractWrite) {
        // A file at the path that nobody holds is locked until it is replaced.
        int replaced = ClosedHandle;
        if (it != store.Files.end()) {
            if (!TakeLock(*it->second, Lock::Exclusive))
                return failed(EWOULDBLOCK);
            replaced = AddHandle(store, it->second, {false, false, false, false, false, Lock::Exclusive});
        }
        auto node = NewNode(store, key);
        TakeLock(*node, rules.Held);
        Take(AddHandle(store, std::move(node), rules), path, 0);
        m_tempName = ".vdat-memory"; // pending: the file takes the path's place when closed
        m_replaced = replaced;
        m_unwindingAtOpen = std::uncaught_exceptions();
        return true;
    }
    if (it == store.Files.end() ? !rules.Create : rules.MustBeNew)
        return failed(it == store.Files.end() ? ENOENT : EEXIST);
    std::shared_ptr<Node> node = it != store.Files.end() ? it->second : NewNode(store, key);
    if (!TakeLock(*node, rules.Held))
        return failed(EWOULDBLOCK);
    if (rules.Truncate)
        Resize(*node, 0);
    if (it == store.Files.end())
        store.Files.emplace(key, node);
    Take(AddHandle(store, std::move(node), rules), path, 0);
    return true;
}

bool CFile::OpenNamed(const CDirectoryHandle& directory, CDirectoryHandle*, const std::string& name, OpenMode mode,
                      const std::string& path)
{
    if (!Open(directory.m_system + name, mode))
        return false;
    m_path = path; // the same file to the store (KeyOf), as the caller wrote it
    return true;
}

int CFile::FinishReplacing(bool keep)
{
    if (m_tempName.empty())
        return 0;
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    std::shared_ptr<Node> old;
    if (keep) {
        std::string scratch;
        std::shared_ptr<Node>& at = store.Files[KeyOf(m_path, scratch)];
        old = std::move(at);
        at = OpenFileOf(m_fd).File;
    }
    m_tempName.clear();
    if (m_replaced != ClosedHandle)
        ReleaseHandleLocked(store, m_replaced);
    m_replaced = ClosedHandle;
    Recycle(store, std::move(old));
    return 0;
}

void CFile::Fail(const char* operation, int error) const
{
    throw CFileException(operation, m_path, std::error_code(error, std::generic_category()));
}

size_t CFile::Read(void* buffer, size_t n)
{
    std::lock_guard<std::mutex> hold(TheStore().Mutex);
    const OpenFile& open = OpenFileOf(m_fd);
    if (!open.CanRead)
        Fail("read", EBADF);
    const Node& node = *open.File;
    const uint64_t at = static_cast<uint64_t>(m_position);
    const size_t done = at >= node.Length ? 0 : static_cast<size_t>(std::min<uint64_t>(n, node.Length - at));
    if (done > 0) {
        if (node.LengthOnly)
            std::memset(buffer, 0, done);
        else
            std::memcpy(buffer, (node.Borrowed ? node.Borrowed : node.Bytes.data()) + at, done);
    }
    m_position += static_cast<int64_t>(done);
    return done;
}

void CFile::Write(const void* buffer, size_t n)
{
    // The observer may keep the first bytes to write them later: the file grows to cover them.
    const size_t kept = m_observer && n > 0 ? m_observer->BeforeWrite(*this, GetPosition(), buffer, n) : 0;
    std::lock_guard<std::mutex> hold(TheStore().Mutex);
    const OpenFile& open = OpenFileOf(m_fd);
    if (!open.CanWrite)
        Fail("write", EBADF);
    Node& node = *open.File;
    const uint64_t at = static_cast<uint64_t>(m_position);
    if (at + n > node.Length)
        Resize(node, at + n);
    else
        OwnBytes(node);
    if (n > kept && !node.LengthOnly)
        std::memcpy(node.Bytes.data() + at + kept, static_cast<const unsigned char*>(buffer) + kept, n - kept);
    m_position += static_cast<int64_t>(n);
}

uint64_t CFile::Seek(int64_t offset, SeekFrom from)
{
    int64_t origin = 0;
    if (from == SeekFrom::Current)
        origin = m_position;
    else if (from == SeekFrom::End)
        origin = static_cast<int64_t>(GetLength());
    if (offset < 0 ? origin < -offset : origin > INT64_MAX - offset)
        Fail("seek", EINVAL);
    m_position = origin + offset;
    return static_cast<uint64_t>(m_position);
}

uint64_t CFile::GetPosition() const { return static_cast<uint64_t>(m_position); }

uint64_t CFile::GetLength() const
{
    std::lock_guard<std::mutex> hold(TheStore().Mutex);
    return OpenFileOf(m_fd).File->Length;
}

void CFile::SetLength(uint64_t n)
{
    if (m_observer) {
        const uint64_t old = GetLength();
        if (n != old)
            m_observer->BeforeLength(*this, old, n);
    }
    std::lock_guard<std::mutex> hold(TheStore().Mutex);
    const OpenFile& open = OpenFileOf(m_fd);
    if (!open.CanWrite)
        Fail("set length of", EINVAL);
    Resize(*open.File, n);
}

void CFile::Reserve(uint64_t n)
{
    const uint64_t old = GetLength();
    if (n <= old)
        return;
    if (m_observer)
        m_observer->BeforeLength(*this, old, n);
    std::lock_guard<std::mutex> hold(TheStore().Mutex);
    const OpenFile& open = OpenFileOf(m_fd);
    if (!open.CanWrite)
        Fail("extend", EBADF);
    Resize(*open.File, n);
}

void CFile::Discard()
{
    FinishReplacing(false);
    Close();
}

void CFile::Close()
{
    const int error = FinishReplacing(true);
    if (m_fd != ClosedHandle) {
        ReleaseHandle(m_fd);
        m_fd = ClosedHandle;
    }
    m_position = -1;
    if (error != 0)
        Fail("replace", error);
}

void CFile::RequireWritable(uint64_t end) const
{
    // The process's file-size limit holds here too, so that what is refused is the same.
    if (m_sizeLimit < 0) {
        struct rlimit limit;
        m_sizeLimit = INT64_MAX;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < INT64_MAX)
            m_sizeLimit = static_cast<int64_t>(limit.rlim_cur);
    }
    if (end > static_cast<uint64_t>(m_sizeLimit))
        Fail("write", EFBIG);
}

void CFile::Sync() {}

bool CFile::GetIdentity(FileIdentity& identity) const
{
    // A file of the store is its node.
    std::lock_guard<std::mutex> hold(TheStore().Mutex);
    identity.Device = 0;
    identity.Number = reinterpret_cast<uintptr_t>(OpenFileOf(m_fd).File.get());
    return true;
}

bool CFile::Remove(const std::string& path, std::error_code* error)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    std::string scratch;
    if (store.Files.erase(KeyOf(path, scratch)) != 0)
        return true;
    if (error)
        *error = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
}

// The store has no links.
std::string CFile::FollowLink(const std::string& path) { return path; }

bool CFile::Exists(const std::string& path)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.Mutex);
    std::string scratch;
    return store.Files.count(KeyOf(path, scratch)) != 0;
}

void CFile::SyncDirectoryOf(const std::string&) {}

#include "platform/NoScratch.inl"

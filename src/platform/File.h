// The file object: one open file, with the open modes the program uses named by intent.
//
// On POSIX systems the sharing rules of the modes are advisory flock() locks taken without
// waiting: modes that only read take a shared lock, modes that write an exclusive one. A lock
// that cannot be had makes Open fail like any other failed open. Modes that create or cut a
// file take their lock before they change anything, so a refused open leaves the file as it was.
// Paths may use "\" or "/" between directories.
//
// Only regular files are opened (a response file may also be a pipe or a terminal): a named
// pipe, socket or device where a file is expected is found without blocking and refused like a
// file that cannot be opened.
#pragma once

#include "platform/DirectoryHandle.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

enum class OpenMode {
    ArchiveRead,      // read only; existing file only; others may read
    ArchiveReadWrite, // read and write; existing file only; others may read
    ArchiveAdd,       // read and write; created when missing, contents kept; others may read
    SourceRead,       // a file to be added: read only; others may read
    ExtractWrite,     // an extracted file: write only; a new, empty file in the path's place; no sharing
                      // (see "Replacing" below)
    ExtractNew,       // an extracted file made ahead: write only; created, never one that exists
                      // (nor through a link); no sharing
    TextRead,         // a response file: read only; others may read; a pipe or terminal too
    JournalWrite,     // a journal beside an archive: read and write; created, never one that exists; no sharing
};

class CFile;

// Told before a file it watches changes. May raise; the change is then not made.
class CFileChangeObserver {
public:
    virtual ~CFileChangeObserver() = default;
    // Before bytes are written over [offset, offset + n): returns how many of the first of them
    // it keeps, to write them itself later (0: none). The file grows to cover the bytes kept, as
    // the write would have made it, but reads see what the file holds until they are written.
    virtual size_t BeforeWrite(CFile& file, uint64_t offset, const void* data, size_t n) = 0;
    // Before the file is cut or extended from old to n bytes (also by a reservation).
    virtual void BeforeLength(CFile& file, uint64_t old, uint64_t n) = 0;
    // Before scratch bytes are first written past the file's end (BeginScratch): a crash from
    // then on must leave the file without them.
    virtual void BeforeScratch(CFile& file) = 0;
};

// Replacing (ExtractWrite). The new file takes the path's place when it is closed, so a
// half-written file is never seen under the path, and whatever stood there (a file, a hard link
// to another file, a symbolic link, also a dangling one) is replaced, never written through.
// Where the system can (Linux with O_TMPFILE and /proc), the new file has no name while it is
// written; at Close it is named beside the path and renamed over it, so a process killed at any
// other moment than between those two calls leaves no trace. Elsewhere it is written beside the
// path under its replacement name (ReplacementName: ".vdat-" and a mark) from the start, as on
// Windows. On POSIX systems, before it replaces something in a directory for the first time in a
// run, it removes the files there that carry the mark, are this user's and nobody holds: what
// killed runs left. A regular file at the path that someone else holds open (a lock, on Windows
// a sharing mode) is refused and kept, as is anything that is neither a file nor a link (a
// directory, a named pipe, a device). The new file gets the system's default rights. A file
// destroyed while an exception unwinds the stack is removed instead, and the path keeps what it
// held. Windows sees symbolic links and junctions as reparse points; MoveFileEx replaces the
// link itself.

enum class SeekFrom { Begin, Current, End };

class CFile {
public:
    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Returns false when the file cannot be opened in that mode; never raises. The second form
    // also tells the system's reason.
    bool Open(const std::string& path, OpenMode mode);
    bool Open(const std::string& path, OpenMode mode, std::error_code* error);
    // Opens base + below, following no symbolic link in any directory of below (base itself may
    // be one): a link there, or a ".." component, makes the open fail. Windows: reparse points.
    bool Open(const std::string& base, const std::string& below, OpenMode mode);
    // The same below an open directory (the path in messages: the directory's path + below).
    bool Open(const CDirectoryHandle& directory, const std::string& below, OpenMode mode);
    // The same with a directory given up by the caller: the file may keep it (to name an
    // ExtractWrite file at Close) instead of a copy. It is closed after the call either way.
    bool Open(CDirectoryHandle&& directory, const std::string& below, OpenMode mode);
    bool IsOpen() const { return m_fd != ClosedHandle; }
    const std::string& GetFilePath() const { return m_path; }

    // Returns the count obtained; fewer than n only at the end of the file.
    // Raises CFileException on a read error.
    size_t Read(void* buffer, size_t n);
    // Writes all n bytes or raises CFileException.
    void Write(const void* buffer, size_t n);
    // Returns the new position; raises CFileException on failure.
    uint64_t Seek(int64_t offset, SeekFrom from);
    uint64_t SeekToEnd() { return Seek(0, SeekFrom::End); }
    uint64_t GetPosition() const;
    uint64_t GetLength() const;
    // Cuts or extends the file to n bytes; raises CFileException on failure.
    void SetLength(uint64_t n);
    // Makes sure the file can grow to n bytes without running out of space later
    // (allocates the blocks where the file system can); raises CFileException when it cannot.
    void Reserve(uint64_t n);
    // Releases the handle. ExtractWrite: first puts the new file in the path's place, and
    // raises CFileException when it cannot (the new file is then removed).
    void Close();
    // Releases the handle. ExtractWrite: the new file is removed, and the path keeps what it
    // held (for work given up before it was complete).
    void Discard();
    // Raises CFileException ("File too large") when the process may not write up to byte
    // offset end (a file-size limit): operations that cannot undo what they overwrite check
    // first and fail before they change anything.
    void RequireWritable(uint64_t end) const;

    // Makes what was written so far durable: it survives a power loss once this returns.
    // Raises CFileException on failure.
    void Sync();
    // The observer told before every write, length change or reservation; null for none.
    void SetChangeObserver(CFileChangeObserver* observer) { m_observer = observer; }

    // Scratch space past the file's end, where other threads may write ahead what will be
    // copied into the file later (packed entries), without memory or temporary files. After
    // BeginScratch(from), with from past the file's length, the bytes from that offset on are
    // scratch: ScratchWrite and ScratchRead reach them at their offsets, from any thread, and
    // leave the position alone; for every other operation the file ends where it would without
    // them (its length, reads, a seek from the end, a cut, which reads as zeros when the file
    // grows again). A write or growth of the file that would reach the scratch offset raises
    // CFileException instead. EndScratch, and Close, drop the scratch bytes. Where
    // ScratchSupported() is false (the file system has no holes, so the space up to a scratch
    // byte would be written as zeros; or positioned writes move the file's position) BeginScratch
    // raises CFileException.
    bool ScratchSupported() const;
    // The bytes this user may still write on the file's file system (0 where there is no
    // scratch space): what scratch space may take beside what the file itself needs.
    uint64_t FreeSpace() const;
    void BeginScratch(uint64_t from);
    // Writes all n bytes at offset (at least the scratch offset) or raises CFileException. The
    // caller has made sure with RequireWritable that the process may write there.
    void ScratchWrite(uint64_t offset, const void* data, size_t n);
    // Reads n bytes at offset; fewer only at the file's physical end.
    size_t ScratchRead(uint64_t offset, void* data, size_t n);
    // Gives the disk space of scratch bytes no longer needed back (their contents are lost).
    void ScratchRelease(uint64_t offset, uint64_t n) noexcept;
    void EndScratch();
    bool HasScratch() const { return m_scratchFrom.load(std::memory_order_relaxed) >= 0; }

    // Which file this is; false when the system cannot tell.
    bool GetIdentity(FileIdentity& identity) const;

    // Deletes a file by name; false when it cannot (error, when given, tells why).
    static bool Remove(const std::string& path, std::error_code* error = nullptr);
    // The path a symbolic link in the path's last component leads to (followed to its end), or
    // the path itself when it names no link. Windows: the path itself.
    static std::string FollowLink(const std::string& path);
    // True when something exists at the path.
    static bool Exists(const std::string& path);
    // Makes the creation or removal of entries in the directory that holds the path durable.
    // On Windows the file system keeps its directories durable itself, and this does nothing.
    static void SyncDirectoryOf(const std::string& path);

private:
#ifdef _WIN32
    using Handle = intptr_t; // the value of a HANDLE; INVALID_HANDLE_VALUE is -1
#else
    using Handle = int; // a descriptor
#endif
    static constexpr Handle ClosedHandle = -1;

    // A temporary file is made by the system's own calls and handed over as it was opened.
    friend class CTempFile;
    // Takes over an open handle of the system's kind; the path is only for messages.
    void Adopt(Handle handle, const std::string& path)
    {
        Close();
        Take(handle, path, -1);
    }
    // Makes an open handle this file's, at the offset position (-1: not known), with the
    // size limit still to be asked.
    void Take(Handle handle, const std::string& path, int64_t position)
    {
        m_fd = handle;
        m_path = path;
        m_position = position;
        m_sizeLimit = -1;
        m_scratchFrom = -1;
    }

    // Opens below in the directory; given is the directory itself when the caller gives it up.
    bool OpenBelow(const CDirectoryHandle& directory, CDirectoryHandle* given, const std::string& below, OpenMode mode);
    // Opens the file name (no separator in it) in the directory, once the directories of the
    // path below it have been passed; path names it in messages. given: as for OpenBelow.
    bool OpenNamed(const CDirectoryHandle& directory, CDirectoryHandle* given, const std::string& name, OpenMode mode,
                   const std::string& path);

    [[noreturn]] void Fail(const char* operation, int error) const;
    // Scratch in use: raises when the file would grow past end into it.
    void RequireBelowScratch(uint64_t end) const;
    // Makes n bytes at offset read as zeros (a hole where the system can make one).
    void Zero(uint64_t offset, uint64_t n);
    // Ends an ExtractWrite file: renames it over the path, or removes it (keep false). Returns
    // the system's error of a failed rename, else 0. Does nothing for other files.
    int FinishReplacing(bool keep);

    Handle m_fd = ClosedHandle;
    std::string m_path;
    // POSIX: the descriptor's offset while it is known (-1: ask the system), and the process's
    // file-size limit once asked (-1: not yet), so that a write and its checks cost no call.
    mutable int64_t m_position = -1;
    mutable int64_t m_sizeLimit = -1;
    CFileChangeObserver* m_observer = nullptr;
    // While scratch space is in use: where it starts (-1: none; read by the threads that write
    // there), and the length the file has for everything else.
    std::atomic<int64_t> m_scratchFrom{-1};
    uint64_t m_length = 0;
    // ExtractWrite: the temporary name of the new file (POSIX: empty while an unnamed file has
    // none), the name it replaces (empty when nothing is pending), the directory that holds both
    // names (POSIX), the file that stands at the path, held locked until it is replaced (POSIX),
    // and the exceptions in flight when the file was opened.
    std::string m_tempName;
    std::string m_finalName;
    Handle m_directory = ClosedHandle;
    Handle m_replaced = ClosedHandle;
    int m_unwindingAtOpen = 0;
};

// An open directory that paths below it are found from, following no symbolic link among them:
// what the extract command writes into. Paths may use "\" or "/" between directories.
//
// On POSIX systems the handle is a descriptor: a directory moved elsewhere stays the one held.
// Linux finds a whole path below one in a single call (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS); elsewhere, and on kernels without that call, it is walked one directory
// at a time, each opened with O_NOFOLLOW. On Windows and over the in-memory files the handle is
// the directory's path, and each directory of a path below is checked as it is passed (Windows:
// a reparse point, that is a symbolic link or a junction, counts as a link).
#pragma once

#include <string>
#include <vector>

enum class BelowResult {
    Made,      // every directory exists now, and the handle holds the last one
    LinkFound, // one is a symbolic link (Windows: a reparse point); nothing was made past it
    Failed,    // one could not be made or opened, is no directory, or is ".."
};

class CDirectoryHandle {
public:
    CDirectoryHandle() = default;
    ~CDirectoryHandle();
    CDirectoryHandle(const CDirectoryHandle&) = delete;
    CDirectoryHandle& operator=(const CDirectoryHandle&) = delete;
    CDirectoryHandle(CDirectoryHandle&& other) noexcept;
    CDirectoryHandle& operator=(CDirectoryHandle&& other) noexcept;

    // Opens the directory at path (empty: the current directory), following it when it is a
    // link: it is the caller's. False when it cannot be opened. Windows: never checked here; a
    // path that names no directory makes the opens below it fail.
    bool Open(const std::string& path);
    // Opens the directory below inside from (the components of a relative path; empty: from
    // itself again), never following a link and never going up: a ".." component fails.
    BelowResult OpenBelow(const CDirectoryHandle& from, const std::vector<std::string>& below);
    BelowResult OpenBelow(const CDirectoryHandle& from, const std::string& below);
    // The same, creating what is missing with the system's default rights, parents first. When
    // made is given, each directory created is added to it (from's path and the directories
    // below joined as the system writes paths, parents first).
    BelowResult MakeBelow(const CDirectoryHandle& from, const std::string& below,
                          std::vector<std::string>* made = nullptr);
    void Close();

    bool IsOpen() const { return m_open; }
    // The path the handle was opened by, as given: Open's path, then each below appended as it
    // was given. For messages, and for the paths of the files opened below it.
    const std::string& GetPath() const { return m_path; }

private:
    // The file object opens its files by the handle.
    friend class CFile;

    bool m_open = false;
    // POSIX: the descriptor (-1: none). Windows and in-memory files: the directory's path as
    // the system takes it, ending in a separator unless it is empty or a drive ("C:").
    int m_fd = -1;
    std::string m_system;
    std::string m_path;
};

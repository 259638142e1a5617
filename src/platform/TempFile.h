// A temporary file, created exclusively in the system's temporary directory ($TMPDIR, else /tmp)
// with a name beginning "DAT". It is removed when it is closed or destroyed. On POSIX systems
// its name is removed right after creation, so that no directory listing ever shows it (the
// path is kept for messages only).
#pragma once

#include "platform/File.h"

#include <string>

class CTempFile {
public:
    CTempFile() = default;
    ~CTempFile();
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // Creates and opens the file for reading and writing; false when it cannot.
    bool Create();
    CFile& File() { return m_file; }
    const std::string& Path() const { return m_path; }
    // Closes and removes the file; does nothing when none is open.
    void Remove();

private:
    CFile m_file;
    std::string m_path;
    // True where the name stays while the file is open (Windows), so that Remove deletes it
    // after closing; POSIX systems remove the name right after creation.
    bool m_nameStays = false;
};

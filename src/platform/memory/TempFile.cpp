// The temporary file of the in-memory store: a file that no name reaches, gone when it is
// closed.
#include "platform/TempFile.h"

bool CTempFile::Create()
{
    Remove();
    // A name never used by the store's files: no open by name finds the temporary file.
    if (!m_file.Open("\\temporary\\DAT", OpenMode::JournalWrite))
        return false;
    CFile::Remove("\\temporary\\DAT");
    m_path = "\\temporary\\DAT";
    return true;
}

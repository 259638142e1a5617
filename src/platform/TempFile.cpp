// The parts of the temporary file that are the same on every system.
#include "platform/TempFile.h"

CTempFile::~CTempFile() { Remove(); }

void CTempFile::Remove()
{
    if (m_path.empty())
        return;
    m_file.Close();
    if (m_nameStays)
        CFile::Remove(m_path);
    m_nameStays = false;
    m_path.clear();
}

// The scratch space of CFile for the backends that have none: Windows, where a hole past the end
// costs disk as written zeros and a positioned write moves the handle's position, and the files in
// memory. Included by their File.cpp.

bool CFile::ScratchSupported() const { return false; }

uint64_t CFile::FreeSpace() const { return 0; }

void CFile::BeginScratch(uint64_t) { throw CFileException("write", m_path, "no scratch space on this system"); }

void CFile::RequireBelowScratch(uint64_t) const {}

void CFile::ScratchWrite(uint64_t, const void*, size_t)
{
    throw CFileException("write", m_path, "no scratch space on this system");
}

size_t CFile::ScratchRead(uint64_t, void*, size_t)
{
    throw CFileException("read", m_path, "no scratch space on this system");
}

void CFile::ScratchRelease(uint64_t, uint64_t) noexcept {}

void CFile::EndScratch() {}

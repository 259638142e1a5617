// The parts of the directory enumeration that are the same on every system.
#include "platform/Directory.h"

#include <algorithm>

bool CDirectoryEnumerator::Sorted()
{
    std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) { return a.Name < b.Name; });
    m_index = 0;
    return !m_items.empty();
}

bool CDirectoryEnumerator::FindNext()
{
    if (m_index + 1 >= m_items.size())
        return false;
    ++m_index;
    return true;
}

void CDirectoryEnumerator::Close()
{
    m_items.clear();
    m_index = 0;
}

#include "archive/SearchResume.h"

int CSearchResume::Begin(int after, const std::string& mask)
{
    if (mask != m_mask) {
        m_mask = mask;
        m_knownMisses = 0;
    }
    const int next = after < 0 ? 0 : after + 1;
    m_fromKnown = next <= m_knownMisses;
    return m_fromKnown ? m_knownMisses : next;
}

void CSearchResume::End(int found, int count)
{
    // A scan from the known misses on extends them up to what it found.
    if (m_fromKnown)
        m_knownMisses = found == -1 ? count : found;
    m_fromKnown = false;
}

void CSearchResume::Removed(int index)
{
    if (index < m_knownMisses)
        --m_knownMisses;
}

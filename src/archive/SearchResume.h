// What a catalog remembers between searches by mask: how many of its first entries are known
// not to match the mask searched for last. A delete loop finds a match, deletes it and searches
// again from the first entry; resuming behind the known misses keeps that loop linear. The
// catalog reports every change of its entries here, so that what is remembered always holds.
#pragma once

#include <string>

class CSearchResume {
public:
    // Where the search for the first entry behind after (-1: from the first entry) that matches
    // mask begins. Entries in front of it are misses or lie in front of after + 1.
    int Begin(int after, const std::string& mask);
    // The search that Begin started found the entry at found, or nothing (-1) among count entries.
    void End(int found, int count);
    // The entry at index has left the catalog; the ones behind it moved down by one.
    void Removed(int index);
    // The entries changed otherwise (an entry added or replaced, another catalog loaded).
    void Forget() { m_knownMisses = 0; }

private:
    std::string m_mask;
    int m_knownMisses = 0;    // entries [0, m_knownMisses) do not match m_mask
    bool m_fromKnown = false; // the search under way began at m_knownMisses
};

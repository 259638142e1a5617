// The wildcard match of one name against one mask component, as the POSIX directory enumeration
// makes it (on Windows the system matches); same(a, b) says whether two characters match (the
// file system's letter-case rule).
#pragma once

template <typename Same>
bool MatchWildcard(const char* name, const char* mask, Same same)
{
    // Iterative, with one backtrack point: the last "*" seen.
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || (*mask && same(*mask, *name))) {
            ++mask;
            ++name;
        } else if (starMask) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

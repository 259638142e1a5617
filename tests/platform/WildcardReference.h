// A plain recursive wildcard matcher, the yardstick for the program's faster matchers in
// random comparisons. Exponential on masks with many "*"; keep the masks short.
#pragma once

#include <string>

namespace test {

// "*" any run (the empty run included), "?" exactly one character; equal(m, n) compares one
// mask character with one name character.
template <typename Equal>
bool ReferenceMatch(const std::string& name, size_t n, const std::string& mask, size_t m, Equal equal)
{
    if (m == mask.size())
        return n == name.size();
    if (mask[m] == '*')
        return ReferenceMatch(name, n, mask, m + 1, equal) ||
               (n < name.size() && ReferenceMatch(name, n + 1, mask, m, equal));
    if (n == name.size())
        return false;
    if (mask[m] != '?' && !equal(mask[m], name[n]))
        return false;
    return ReferenceMatch(name, n + 1, mask, m + 1, equal);
}

template <typename Equal>
bool ReferenceMatch(const std::string& name, const std::string& mask, Equal equal)
{
    return ReferenceMatch(name, 0, mask, 0, equal);
}

} // namespace test

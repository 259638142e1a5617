#include "archive/Match.h"

namespace {

inline unsigned char FoldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Upper-case folding with the two separators made one, for matching without regard to case.
inline unsigned char FoldForMatch(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return c - ('a' - 'A');
    return c == '/' ? '\\' : c;
}

} // namespace

bool MatchMask(const std::string& name, const std::string& mask, bool caseSensitive)
{
    auto fold = [caseSensitive](unsigned char c) { return caseSensitive ? c : FoldForMatch(c); };
    // Iterative match with one backtrack point, the last "*": it accepts exactly what the
    // recursive definition accepts, in time proportional to name length times mask length.
    size_t n = 0, m = 0;
    size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = ++m;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || fold(static_cast<unsigned char>(mask[m])) ==
                                                             fold(static_cast<unsigned char>(name[n])))) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            m = starMask;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

bool MaskMatchesEverything(const std::string& mask)
{
    return !mask.empty() && mask.find_first_not_of('*') == std::string::npos;
}

std::string ToLowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(FoldLower(static_cast<unsigned char>(c)));
    return s;
}

int CompareFolded(const std::string& a, const std::string& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = FoldLower(static_cast<unsigned char>(a[i]));
        unsigned char y = FoldLower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

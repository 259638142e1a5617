// Name matching and ordering shared by both catalogs.
#pragma once

#include <string>

// Wildcard match of a whole archive path: "*" matches any run of characters (the empty run
// and "\" included), "?" exactly one. Without caseSensitive, letters match in either case and
// "/" and "\" match each other, so a mask typed with either separator finds the entry.
bool MatchMask(const std::string& name, const std::string& mask, bool caseSensitive);
// True when the mask matches every name: it is one or more "*" and nothing else. A search by
// such a mask needs no match of each entry.
bool MaskMatchesEverything(const std::string& mask);

// A copy of the string with every upper-case letter in lower case (ASCII letters only; other
// bytes are kept as they are).
std::string ToLowerCase(std::string s);

// Orders two names as their ToLowerCase copies compare byte by byte as unsigned values, a
// proper prefix first; negative, zero or positive. Makes no copies.
int CompareFolded(const std::string& a, const std::string& b);

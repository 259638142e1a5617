/*
 * Checks mask matching, lower-casing and case-folded comparison in two ways: tables of literal
 * cases pin the edges, and random strings are held against a simpler definition of the same
 * result. The generators have fixed seeds, so a failing case comes back in the next run. Mask
 * matching is compared with a reference matcher, and folded comparison with a byte-wise comparison
 * of lower-cased copies, which leans on the lower-casing that has its own table.
 */
#include "archive/Match.h"
#include "platform/WildcardReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// Case-insensitive equality as the archive's masks use it: ASCII letters in either case, and
// the two directory separators as one.
char FoldForReference(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return c == '/' ? '\\' : c;
}

// The two lambdas differ only in when a mask character equals a name character: as exact bytes, or
// in the folded form, where 'a' equals 'A' and '/' equals '\'.
bool Reference(const std::string& name, const std::string& mask, bool caseSensitive)
{
    if (caseSensitive)
        return test::ReferenceMatch(name, mask, [](char m, char n) { return m == n; });
    return test::ReferenceMatch(name, mask, [](char m, char n) { return FoldForReference(m) == FoldForReference(n); });
}

// Reduces a comparison result to -1, 0 or 1, so the tests bind CompareFolded to a sign and not to
// a magnitude.
int Sign(int v) { return (v > 0) - (v < 0); }

// Byte-wise comparison of unsigned values, a proper prefix first.
int CompareBytes(const std::string& a, const std::string& b)
{
    auto ua = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    std::vector<unsigned char> x = ua(a), y = ua(b);
    return x < y ? -1 : y < x ? 1 : 0;
}

// Draws a length from 0 to maxLength, both included, so empty strings occur. A character listed
// twice in the alphabet comes up twice as often. The alphabet must not be empty, as its size is a
// divisor.
std::string RandomString(std::mt19937& rng, const std::string& alphabet, size_t maxLength)
{
    std::string s(rng() % (maxLength + 1), ' ');
    for (char& c : s)
        c = alphabet[rng() % alphabet.size()];
    return s;
}

} // namespace

TEST(MatchMaskTest, Table)
{
    struct Case {
        const char* Name;
        const char* Mask;
        bool CaseSensitive;
        bool Match;
    };
    const std::vector<Case> cases = {
        // The empty mask matches only the empty name; "*" matches every name.
        {"", "", false, true},
        {"a", "", false, false},
        {"", "*", false, true},
        {"anything\\at\\all.img", "*", false, true},
        {"", "**", true, true},
        {"", "?", false, false},
        {"a", "?", false, true},
        {"ab", "?", false, false},
        {"aXbYc", "a*b*c", true, true},
        {"abc", "a*b*c", true, true},
        {"abcd", "a*b*c", true, false},
        {"acb", "a*b*c", true, false},
        {"abcbc", "*bc", true, true},
        // Letter case.
        {"gfx\\units\\walker01.img", "GFX\\*.IMG", false, true},
        {"gfx\\units\\walker01.img", "GFX\\*.IMG", true, false},
        {"GFX\\X.IMG", "gfx\\x.img", false, true},
        {"Gfx\\X.img", "gfx\\x.img", true, false},
        // "*" and "?" cross directory separators.
        {"gfx\\units\\a.img", "*.img", false, true},
        {"gfx\\units\\a.img", "gfx?units?a.img", true, true},
        {"gfx\\units", "gfx*", true, true},
        // Without regard to case the separators match each other, in either direction.
        {"gfx\\x.img", "gfx/*", false, true},
        {"gfx/x.img", "gfx\\*", false, true},
        {"GFX/units\\x.img", "gfx\\units/*.IMG", false, true},
        {"gfx\\x.img", "gfx/*", true, false},
        {"gfx/x.img", "gfx\\*", true, false},
        // Every byte takes part, those above 0x7F too.
        {"\xE9t\xE9", "\xE9t\xE9", false, true},
        {"\xE9t\xE9", "\xE9t\xEA", false, false},
        {"\xE9t\xE9", "*\xEA", true, false},
        {"a[b", "A[B", false, true},
        {"a{b", "A[B", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchMask(c.Name, c.Mask, c.CaseSensitive), c.Match)
            << "'" << c.Name << "' vs '" << c.Mask << "'" << (c.CaseSensitive ? " case-sensitive" : "");
}

TEST(MatchMaskTest, ManyStarsOnALongNameStayFast)
{
    // Needs at least ten a's and then a 'b' as the last character. On 2000 a's without a 'b', a
    // matcher that retried every earlier star would go through the ways to pick ten places out of
    // 2000 before it gave up.
    const std::string mask = "*a*a*a*a*a*a*a*a*a*a*b";
    const std::string as(2000, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchMask(as, mask, false));
    EXPECT_FALSE(MatchMask(as, mask, true));
    EXPECT_TRUE(MatchMask(as + "b", mask, false));
    EXPECT_TRUE(MatchMask(as + "B", mask, false));
    EXPECT_FALSE(MatchMask(as + "B", mask, true));
    EXPECT_FALSE(MatchMask(std::string(9, 'a') + "b", mask, false)) << "ten a's are needed";
    EXPECT_TRUE(MatchMask(std::string(10, 'a') + "b", mask, false));
    EXPECT_FALSE(MatchMask(as + "ba", mask, false));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
}

TEST(MatchMaskTest, AgreesWithTheRecursiveDefinition)
{
    std::mt19937 rng(1234);
    // So few characters make matches likely by chance, and both separators and both cases of one
    // letter tell the two modes apart.
    const std::string alphabet = "*?\\/Aab";
    int matches = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string mask = RandomString(rng, alphabet, 8);
        std::string name = RandomString(rng, "\\/Aab", 10);
        for (bool caseSensitive : {false, true}) {
            bool expected = Reference(name, mask, caseSensitive);
            matches += expected;
            ASSERT_EQ(MatchMask(name, mask, caseSensitive), expected)
                << "'" << name << "' vs '" << mask << "'" << (caseSensitive ? " case-sensitive" : "");
        }
    }
    EXPECT_GT(matches, 1000) << "the random cases should cover matches as well as misses";
}

TEST(MaskMatchesEverythingTest, IsTrueForStarsAlone)
{
    struct Case {
        const char* Mask;
        bool Everything;
    };
    const std::vector<Case> cases = {
        {"*", true},   {"***", true},   {"", false},     {"?", false},  {"*?", false},
        {"?*", false}, {"**.*", false}, {"*\\*", false}, {"a*", false}, {"* ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskMatchesEverything(c.Mask), c.Everything) << "'" << c.Mask << "'";
}

TEST(MaskMatchesEverythingTest, AgreesWithMatchMask)
{
    // A mask that matches every name matches the empty one and a one-letter one; any other
    // mask misses one of those two.
    std::mt19937 rng(99);
    int everything = 0;
    for (int i = 0; i < 20000; ++i) {
        // '*' stands twice among the five characters, so about one mask in nine is made of stars
        // alone; otherwise the check on longer names below would seldom run.
        const std::string mask = RandomString(rng, "**?a\\", 5);
        // Any character but '*' needs a character of the name, so a mask holding one, such as "?"
        // or "a*", misses the empty name. The empty mask matches that name but misses "a".
        const bool expected = MatchMask("", mask, false) && MatchMask("a", mask, false);
        everything += expected;
        ASSERT_EQ(MaskMatchesEverything(mask), expected) << "'" << mask << "'";
        if (expected) {
            const std::string name = RandomString(rng, "\\/Aab.", 12);
            ASSERT_TRUE(MatchMask(name, mask, false) && MatchMask(name, mask, true)) << "'" << name << "'";
        }
    }
    EXPECT_GT(everything, 100);
}

TEST(ToLowerCaseTest, LowersAsciiLettersOnly)
{
    EXPECT_EQ(ToLowerCase(""), "");
    EXPECT_EQ(ToLowerCase("GFX\\Units\\Walker01.IMG"), "gfx\\units\\walker01.img");
    // '@' and '[' stand next to 'A' and 'Z', so a range one too wide at either end would change
    // one of them.
    EXPECT_EQ(ToLowerCase("@AZ[`az{"), "@az[`az{");
    EXPECT_EQ(ToLowerCase("A_B/\\"), "a_b/\\");
    EXPECT_EQ(ToLowerCase("\xC9\xE9\xFF\x80"), "\xC9\xE9\xFF\x80");
    // The length is given because the zero byte would otherwise end the string at "A"; all three
    // bytes must come through.
    EXPECT_EQ(ToLowerCase(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(CompareFoldedTest, Table)
{
    struct Case {
        std::string A, B;
        int Sign;
    };
    const std::vector<Case> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"abc", "ABC", 0},
        {"Gfx\\X.img", "gfx\\x.IMG", 0},
        // Lower-case order: '_' (0x5F) sorts before 'a' (0x61), though after 'A' (0x41).
        {"A_B", "AAB", -1},
        {"a_b", "aab", -1},
        // A proper prefix first.
        {"abc", "ABCD", -1},
        {"gfx", "gfx\\x", -1},
        // Unsigned bytes: above 0x7F sorts after every ASCII character.
        {"\x80", "z", 1},
        {"a\xFF", "A\x7F", 1},
        {"\xE9", "\xC9", 1},
        // The separators are not folded together here.
        {"a/b", "a\\b", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(CompareFolded(c.A, c.B)), c.Sign) << "'" << c.A << "' vs '" << c.B << "'";
        EXPECT_EQ(Sign(CompareFolded(c.B, c.A)), -c.Sign) << "'" << c.B << "' vs '" << c.A << "'";
    }
}

TEST(CompareFoldedTest, AgreesWithComparingLowerCaseCopies)
{
    std::mt19937 rng(99);
    const std::string alphabet = "aAbB_[`{zZ\\/\x7F\x80\xC9\xE9\xFF";
    for (int i = 0; i < 50000; ++i) {
        std::string a = RandomString(rng, alphabet, 6);
        // One time in four b is a prefix of a, from empty to the whole of it, so proper prefixes
        // and equal strings come up often.
        std::string b = rng() % 4 == 0 ? a.substr(0, rng() % (a.size() + 1)) : RandomString(rng, alphabet, 6);
        // Flipping 0x20 turns 'a' (0x61) into 'A' (0x41), which must still compare equal, but '['
        // (0x5B) into '{' (0x7B), which must not. The test for empty keeps the size from being a
        // zero divisor.
        if (rng() % 4 == 0 && !b.empty())
            b[rng() % b.size()] ^= 0x20; // the same letters in the other case, often
        ASSERT_EQ(Sign(CompareFolded(a, b)), CompareBytes(ToLowerCase(a), ToLowerCase(b)))
            << "'" << a << "' vs '" << b << "'";
    }
}

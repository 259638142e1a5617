#include "platform/Directory.h"
#include "platform/DirectoryHandle.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/WildcardMatch.h"
#include "platform/WildcardReference.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using test::ScratchDir;

namespace {

using Items = std::vector<std::pair<std::string, bool>>; // name, is a directory

// The POSIX enumeration's letter rule: characters match only when they are the same.
bool Exact(char a, char b) { return a == b; }

Items Enumerate(const std::string& mask)
{
    CDirectoryEnumerator e;
    Items items;
    if (!e.FindFirst(mask))
        return items;
    do
        items.emplace_back(e.GetName(), e.IsDirectory());
    while (e.FindNext());
    e.Close();
    return items;
}

// Files and folders whose names differ in case, length and in the byte order of their letters.
class DirectoryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"b.img", "a.img", "A.IMG", "B.img", "c.txt", "x1.img", "x22.img", "_.img"})
            test::WriteText(dir / name, name);
        test::MakeDirs(dir / "sub.img");
        test::MakeDirs(dir / "other");
        ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "link.img").c_str()), 0);
    }
    ScratchDir dir;
};

} // namespace

TEST_F(DirectoryFixture, WildcardsMatchCaseSensitivelyInAscendingByteOrder)
{
    struct Case {
        const char* Mask;
        Items Expected;
    };
    const std::vector<Case> cases = {
        {"*.img",
         {{"B.img", false},
          {"_.img", false},
          {"a.img", false},
          {"b.img", false},
          {"link.img", true},
          {"sub.img", true},
          {"x1.img", false},
          {"x22.img", false}}},
        {"?.img", {{"B.img", false}, {"_.img", false}, {"a.img", false}, {"b.img", false}}},
        {"*.IMG", {{"A.IMG", false}}},
        {"x?.img", {{"x1.img", false}}},
        {"x*.img", {{"x1.img", false}, {"x22.img", false}}},
        {"x??.img", {{"x22.img", false}}},
        {"*.t*", {{"c.txt", false}}},
        {"s*", {{"sub.img", true}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Enumerate(dir / c.Mask), c.Expected) << c.Mask;
        EXPECT_EQ(Enumerate(dir.Path() + "\\" + c.Mask), c.Expected) << "with a backslash: " << c.Mask;
    }
}

TEST_F(DirectoryFixture, StarListsEverythingWithDirectoriesFlagged)
{
    Items items = Enumerate(dir / "*");
    Items expected = {{"A.IMG", false},  {"B.img", false},  {"_.img", false},   {"a.img", false},
                      {"b.img", false},  {"c.txt", false},  {"link.img", true}, {"other", true},
                      {"sub.img", true}, {"x1.img", false}, {"x22.img", false}};
    // "." and ".." may come too; they are the callers' to skip.
    Items withoutDots;
    for (const auto& item : items) {
        if (item.first == "." || item.first == "..")
            EXPECT_TRUE(item.second) << item.first;
        else
            withoutDots.push_back(item);
    }
    EXPECT_EQ(withoutDots, expected);
}

TEST_F(DirectoryFixture, MaskWithoutWildcardsFindsThatOneItem)
{
    EXPECT_EQ(Enumerate(dir / "c.txt"), (Items{{"c.txt", false}}));
    EXPECT_EQ(Enumerate(dir / "sub.img"), (Items{{"sub.img", true}}));
    EXPECT_EQ(Enumerate(dir / "link.img"), (Items{{"link.img", true}}));
    EXPECT_EQ(Enumerate(dir.Path() + "\\A.IMG"), (Items{{"A.IMG", false}}));
}

TEST_F(DirectoryFixture, NothingFoundGivesFalse)
{
    for (const char* mask : {"*.bmp", "C.TXT", "missing", "a.im?x", "nodir/*", "nodir/a.img", "sub.img/*.img", ""}) {
        CDirectoryEnumerator e;
        EXPECT_FALSE(e.FindFirst(dir / mask)) << mask;
        EXPECT_FALSE(e.FindNext()) << mask;
    }
}

TEST_F(DirectoryFixture, FindFirstStartsOverAndAMaskWithoutDirectoryUsesTheCurrentOne)
{
    CDirectoryEnumerator e;
    ASSERT_TRUE(e.FindFirst(dir / "x*"));
    ASSERT_TRUE(e.FindFirst(dir / "c*"));
    EXPECT_EQ(e.GetName(), "c.txt");
    EXPECT_FALSE(e.FindNext());

    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    Items items = Enumerate("x*.img");
    Items single = Enumerate("c.txt");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(items, (Items{{"x1.img", false}, {"x22.img", false}}));
    EXPECT_EQ(single, (Items{{"c.txt", false}}));
}

TEST(FileNameWildcardTest, Table)
{
    struct Case {
        const char* Name;
        const char* Mask;
        bool Match;
    };
    const std::vector<Case> cases = {
        {"", "", true},           {"", "*", true},          {"", "?", false},
        {"a", "", false},         {"a", "a", true},         {"a", "A", false},
        {"abc", "a*", true},      {"abc", "*c", true},      {"abc", "*b*", true},
        {"abc", "a?c", true},     {"ac", "a?c", false},     {"abc", "*d", false},
        {"aXbYc", "a*b*c", true}, {"abc", "a*b*c", true},   {"abcb", "a*b", true},
        {"abcbc", "a*bc", true},  {"x.img", "*.img", true}, {"x.imgx", "*.img", false},
        {"ab", "???", false},     {"abc", "**?**", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.Name, c.Mask, Exact), c.Match) << "'" << c.Name << "' vs '" << c.Mask << "'";
}

TEST(FileNameWildcardTest, AgreesWithTheRecursiveDefinition)
{
    std::mt19937 rng(11);
    const std::string alphabet = "aAb*?.";
    auto randomString = [&](size_t maxLength) {
        std::string s(rng() % (maxLength + 1), ' ');
        for (char& c : s)
            c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string mask = randomString(7);
        std::string name = randomString(9);
        bool expected = test::ReferenceMatch(name, mask, [](char m, char n) { return m == n; });
        ASSERT_EQ(MatchWildcard(name.c_str(), mask.c_str(), Exact), expected) << "'" << name << "' vs '" << mask << "'";
    }
}

TEST(FileSystemTest, ToSystemPathTurnsBackslashesIntoSlashes)
{
    EXPECT_EQ(ToSystemPath(""), "");
    EXPECT_EQ(ToSystemPath("a\\b\\c.img"), "a/b/c.img");
    EXPECT_EQ(ToSystemPath("\\abs/mixed\\"), "/abs/mixed/");
    EXPECT_EQ(ToSystemPath("plain"), "plain");
}

TEST(FileSystemTest, PathIsDirectoryAndMakeDirectory)
{
    ScratchDir dir;
    test::WriteText(dir / "file", "x");
    EXPECT_TRUE(PathIsDirectory(dir.Path()));
    EXPECT_FALSE(PathIsDirectory(dir / "file"));
    EXPECT_FALSE(PathIsDirectory(dir / "missing"));

    EXPECT_TRUE(MakeDirectory(dir.Path() + "\\made"));
    EXPECT_TRUE(PathIsDirectory(dir.Path() + "\\made"));
    EXPECT_FALSE(MakeDirectory(dir / "made")) << "exists already";
    EXPECT_FALSE(MakeDirectory(dir / "file"));
    EXPECT_FALSE(MakeDirectory(dir / "missing/deeper")) << "parents are not made";
}

// A directory large enough for its files to be asked for their sizes on several threads lists
// the same items, types and sizes as one thread does: files, directories, a link to a
// directory (a directory) and a dangling link (a file of size 0).
TEST(DirectoryLargeTest, ManyThreadsListWhatOneThreadLists)
{
    ScratchDir dir;
    // Enough files for eight threads of their own (a thread asks for at least 2,048).
    constexpr int Files = 8 * 2048 + 100;
    for (int i = 0; i < Files; ++i)
        test::WriteText(dir / ("f" + std::to_string(i)), std::string(static_cast<size_t>(i % 97), 'x'));
    test::MakeDirs(dir / "d1");
    test::MakeDirs(dir / "d2");
    ASSERT_EQ(::symlink((dir / "d1").c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);

    struct Seen {
        std::string Name;
        bool Directory;
        uint64_t Length;
        bool operator==(const Seen& o) const
        {
            return Name == o.Name && Directory == o.Directory && Length == o.Length;
        }
    };
    auto list = [&](unsigned threads) {
        std::vector<Seen> seen;
        CDirectoryEnumerator e;
        if (e.FindFirst(dir / "*", threads))
            do
                if (e.GetName() != "." && e.GetName() != "..")
                    seen.push_back({e.GetName(), e.IsDirectory(), e.GetLength()});
            while (e.FindNext());
        return seen;
    };
    const std::vector<Seen> one = list(1);
    ASSERT_EQ(one.size(), size_t(Files + 4));
    for (const Seen& s : one) {
        if (s.Name[0] == 'f') {
            EXPECT_EQ(s.Length, uint64_t(std::stoi(s.Name.substr(1)) % 97)) << s.Name;
        }
        EXPECT_EQ(s.Directory, s.Name == "d1" || s.Name == "d2" || s.Name == "linked") << s.Name;
        if (s.Name == "dangling") {
            EXPECT_EQ(s.Length, 0u);
        }
    }
    for (unsigned threads : {2u, 3u, 8u, 64u})
        EXPECT_TRUE(list(threads) == one) << threads << " threads";
}

// Directories below a folder are made parents first and reported; asked again, nothing is made
// and nothing reported; removed in between, they are made again; a link put where one was is
// found, and nothing is made behind it.
TEST(DirectoryHandleTest, DirectoriesBelowAreMadeAgainWhenRemovedAndNeverThroughALink)
{
    ScratchDir dir;
    CDirectoryHandle base, below;
    ASSERT_TRUE(base.Open(dir.Path()));
    std::vector<std::string> made;
    ASSERT_EQ(below.MakeBelow(base, "a/b/c", &made), BelowResult::Made);
    EXPECT_EQ(made, (std::vector<std::string>{dir / "a", dir / "a/b", dir / "a/b/c"}));
    EXPECT_TRUE(PathIsDirectory(dir / "a/b/c"));
    EXPECT_EQ(below.GetPath(), dir.Path() + "a/b/c");

    made.clear();
    ASSERT_EQ(below.MakeBelow(base, "a\\b\\c", &made), BelowResult::Made);
    EXPECT_TRUE(made.empty());

    ASSERT_TRUE(RemoveEmptyDirectory(dir / "a/b/c"));
    ASSERT_TRUE(RemoveEmptyDirectory(dir / "a/b"));
    ASSERT_EQ(below.MakeBelow(base, "a/b/c", &made), BelowResult::Made);
    EXPECT_EQ(made, (std::vector<std::string>{dir / "a/b", dir / "a/b/c"}));
    EXPECT_TRUE(PathIsDirectory(dir / "a/b/c"));

    ASSERT_TRUE(RemoveEmptyDirectory(dir / "a/b/c"));
    ASSERT_TRUE(RemoveEmptyDirectory(dir / "a/b"));
    test::MakeDirs(dir / "elsewhere");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "a/b").c_str()), 0);
    made.clear();
    EXPECT_EQ(below.MakeBelow(base, "a/b/c", &made), BelowResult::LinkFound);
    EXPECT_FALSE(below.IsOpen());
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(PathIsDirectory(dir / "elsewhere/c")) << "made behind a link";
}

// Opening below a handle: what is there is found, a link or ".." anywhere on the way is not
// passed, and what is missing or no directory fails; the handle then holds nothing.
TEST(DirectoryHandleTest, OpensBelowWithoutFollowingLinks)
{
    ScratchDir dir;
    test::MakeDirs(dir / "a/b");
    test::MakeDirs(dir / "elsewhere/b");
    test::WriteText(dir / "a/file", "x");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "a/link").c_str()), 0);
    ASSERT_EQ(::symlink("b", (dir / "a/relative").c_str()), 0);
    CDirectoryHandle base;
    ASSERT_TRUE(base.Open(dir.Path()));
    const struct {
        const char* Below;
        BelowResult Result;
    } cases[] = {
        {"a", BelowResult::Made},
        {"a/b", BelowResult::Made},
        {"./a//b/", BelowResult::Made},
        {"", BelowResult::Made},
        {"a/link", BelowResult::LinkFound},
        {"a/link/b", BelowResult::LinkFound},
        {"a/relative", BelowResult::LinkFound},
        {"a/../a", BelowResult::Failed},
        {"..", BelowResult::Failed},
        {"a/missing", BelowResult::Failed},
        {"a/file", BelowResult::Failed},
        {"a/file/b", BelowResult::Failed},
    };
    for (const auto& c : cases) {
        CDirectoryHandle below;
        EXPECT_EQ(below.OpenBelow(base, c.Below), c.Result) << c.Below;
        EXPECT_EQ(below.IsOpen(), c.Result == BelowResult::Made) << c.Below;
    }
    // A handle opened below another one is a base in turn.
    CDirectoryHandle a, b;
    ASSERT_EQ(a.OpenBelow(base, "a"), BelowResult::Made);
    EXPECT_EQ(b.OpenBelow(a, "b"), BelowResult::Made);
    EXPECT_EQ(b.OpenBelow(a, "link"), BelowResult::LinkFound);
}

// A handle holds the directory it was opened to, wherever that moves: a file opened below the
// output folder's handle is found by its path again, so a directory moved away and a link put
// in its place refuse the open instead of writing through the link or into the moved one.
TEST(DirectoryHandleTest, FilesOpenBelowAHandleByThePathAsItStandsNow)
{
    ScratchDir dir;
    test::MakeDirs(dir / "out");
    test::MakeDirs(dir / "elsewhere");
    CDirectoryHandle folder, a;
    ASSERT_TRUE(folder.Open(dir / "out/"));
    ASSERT_EQ(a.MakeBelow(folder, "a\\"), BelowResult::Made);
    {
        CFile f;
        ASSERT_TRUE(f.Open(a, "f1", OpenMode::ExtractWrite));
        EXPECT_EQ(f.GetFilePath(), dir / "out/a\\f1");
        f.Close();
    }
    ASSERT_EQ(::rename((dir / "out/a").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "out/a").c_str()), 0);
    EXPECT_TRUE(test::Exists(dir / "moved/f1"));
    for (OpenMode mode : {OpenMode::ExtractWrite, OpenMode::ExtractNew}) {
        CFile f;
        EXPECT_FALSE(f.Open(folder, "a\\f2", mode));
        EXPECT_FALSE(f.Open(dir / "out/", "a/f2", mode));
    }
    CDirectoryHandle again;
    EXPECT_EQ(again.MakeBelow(folder, "a\\"), BelowResult::LinkFound);
    EXPECT_FALSE(test::Exists(dir / "moved/f2"));
    EXPECT_FALSE(test::Exists(dir / "elsewhere/f2"));
    // The held handle still leads to the moved directory: only its path says where it is now.
    CFile held;
    EXPECT_TRUE(held.Open(a, "f1", OpenMode::ArchiveRead));
}

/*
 * Runs tables of paths through the splitting helpers and compares each part with the expected
 * text, then has CreatePath make real folders on disk. Disk paths and masks accept both "\" and
 * "/" as separators, while names inside an archive split at "\" only. The CreatePath tests share a
 * fixture that moves the process into a scratch folder before the test body and back afterwards,
 * so relative paths land there. That current directory belongs to the whole process, so these
 * tests cannot run on parallel threads of one process.
 */
#include "app/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using test::ScratchDir;

TEST(PathSplitTest, DirectoryAndFileNameParts)
{
    struct Case {
        const char* Path;
        const char* Directory;          // without the drive
        const char* DirectoryWithDrive; // with it
        const char* FileName;
    };
    const std::vector<Case> cases = {
        {"C:\\games\\data\\*.img", "\\games\\data\\", "C:\\games\\data\\", "*.img"},
        {"gfx\\units\\*", "gfx\\units\\", "gfx\\units\\", "*"},
        {"readme.txt", "", "", "readme.txt"},
        {"x.img", "", "", "x.img"},
        {"C:x.img", "", "C:", "x.img"},
        {"C:", "", "C:", ""},
        {"a/b\\c/d.txt", "a/b\\c/", "a/b\\c/", "d.txt"},
        {"gfx/units/*.img", "gfx/units/", "gfx/units/", "*.img"},
        {"gfx\\", "gfx\\", "gfx\\", ""},
        {"\\x.img", "\\", "\\", "x.img"},
        {"D:/a/", "/a/", "D:/a/", ""},
        {"", "", "", ""},
    };
    // The directory part keeps its trailing separator, so the part with the drive followed by the
    // file name gives back the input exactly: "C:" plus "x.img" is "C:x.img".
    for (const Case& c : cases) {
        EXPECT_EQ(GetDirectoryPart(c.Path, false), c.Directory) << "'" << c.Path << "'";
        EXPECT_EQ(GetDirectoryPart(c.Path, true), c.DirectoryWithDrive) << "'" << c.Path << "' with drive";
        EXPECT_EQ(GetFileNamePart(c.Path), c.FileName) << "'" << c.Path << "'";
    }
}

TEST(PathSplitTest, ArchiveDirectoryOfMask)
{
    struct Case {
        const char* Mask;
        const char* Directory;
    };
    const std::vector<Case> cases = {
        {"C:\\games\\data\\*.img", "games\\data"},
        {"gfx\\units\\*.img", "gfx\\units"},
        {"gfx/units/*.img", "gfx\\units"},
        {"gfx/units\\*.img", "gfx\\units"},
        {"*.img", ""},
        {"\\gfx\\*.img", "gfx"},
        {"/gfx/*.img", "gfx"},
        {"gfx\\", "gfx"},
        {"C:gfx\\*.img", "gfx"},
        {"C:*.img", ""},
        {"\\*.img", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveDirectoryOfMask(c.Mask), c.Directory) << "'" << c.Mask << "'";
}

TEST(PathSplitTest, SplitEntryName)
{
    struct Case {
        const char* Name;
        const char* Directory;
        const char* File;
    };
    const std::vector<Case> cases = {
        {"gfx\\units\\y.img", "gfx\\units\\", "y.img"},
        {"x.img", "", "x.img"},
        {"gfx\\", "gfx\\", ""},
        {"\\x.img", "\\", "x.img"},
        {"gfx/units/y.img", "", "gfx/units/y.img"}, // "/" is part of an archive name
        {"a/b\\c", "a/b\\", "c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start filled, so a part that should be empty fails the test if the function
        // leaves it untouched.
        std::string directory = "junk", file = "junk";
        SplitEntryName(c.Name, directory, file);
        EXPECT_EQ(directory, c.Directory) << "'" << c.Name << "'";
        EXPECT_EQ(file, c.File) << "'" << c.Name << "'";
    }
}

TEST(PathSplitTest, LeavesOutputDirectory)
{
    struct Case {
        const char* Part;
        bool Leaves;
    };
    // Three things count as leaving: a separator at the start, a colon anywhere, and ".." as a
    // whole component between separators of either kind. "a\..\b" counts although it would end up
    // inside again; "a\..b\x.img" does not, since there the dots are just part of a name.
    const std::vector<Case> cases = {
        {"x.img", false},
        {"gfx\\units\\y.img", false},
        {"", false},
        {"\\x.img", true},
        {"/x.img", true},
        {"C:\\x.img", true},
        {"C:x.img", true},
        {"a\\b:c", true},
        {"..\\x.img", true},
        {"../x.img", true},
        {"a\\..\\b", true},
        {"a/../b", true},
        {"a\\../b", true},
        {"a/..\\b", true},
        {"..", true},
        {"a/..", true},
        {"a\\..", true},
        {"a\\..b\\x.img", false},
        {"a\\b..\\x.img", false},
        {"x..", false},
        {"..x", false},
        {"...", false},
        {"a\\...\\b", false},
        {".\\x.img", false},
        {"a\\.\\b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeavesOutputDirectory(c.Part), c.Leaves) << "'" << c.Part << "'";
}

namespace {

// Runs each test inside a scratch folder as the current directory, since the short relative
// paths are the interesting ones.
class CreatePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        // Saved before the move, because TearDown has no other way to find the way back.
        m_old = buf;
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    }
    // Runs before the fixture's members are destroyed, so the process has left the scratch folder
    // by the time dir goes.
    void TearDown() override { ASSERT_EQ(::chdir(m_old.c_str()), 0); }

    static bool IsDir(const std::string& p) { return std::filesystem::is_directory(p); }
    // Counts files and folders at every depth, so an equal count before and after a call shows
    // that it added nothing, not even an oddly named folder.
    int Count() const
    {
        int n = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(dir.Path());
             it != std::filesystem::recursive_directory_iterator(); ++it)
            ++n;
        return n;
    }

    ScratchDir dir;

private:
    std::string m_old;
};

} // namespace

TEST_F(CreatePathTest, ExistingDirectoryIsTrueWithoutCreating)
{
    test::MakeDirs("out");
    const int before = Count();
    EXPECT_TRUE(CreatePath("out\\"));
    EXPECT_TRUE(CreatePath("out"));
    EXPECT_TRUE(CreatePath("out/"));
    EXPECT_TRUE(CreatePath(""));
    EXPECT_TRUE(CreatePath(dir.Path()));
    EXPECT_EQ(Count(), before);
}

TEST_F(CreatePathTest, CreatesMissingParentsFirst)
{
    struct Case {
        const char* Path;
        std::vector<const char*> Made;
    };
    // The expected folders are spelled with "/", so a "\" kept as part of a folder name would fail
    // the check. The cases share one scratch folder: "ab\cd" finds "ab" already made by the case
    // before it.
    const std::vector<Case> cases = {
        {"out\\a\\b\\", {"out", "out/a", "out/a/b"}},
        {"o/", {"o"}},
        {"q/p", {"q", "q/p"}},
        {"m\\\\", {"m"}},
        {"mixed/sep\\dirs/", {"mixed", "mixed/sep", "mixed/sep/dirs"}},
        // One- and two-letter folders are real folders, not drive designators.
        {"a", {"a"}},
        {"ab", {"ab"}},
        {"x\\y\\", {"x", "x/y"}},
        {"ab\\cd", {"ab", "ab/cd"}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(CreatePath(c.Path)) << "'" << c.Path << "'";
        for (const char* made : c.Made)
            EXPECT_TRUE(IsDir(made)) << "'" << c.Path << "' should make '" << made << "'";
    }
    // Here the first parent exists beforehand and only the two levels below it are missing.
    test::MakeDirs("only");
    EXPECT_TRUE(CreatePath("only\\a\\b\\"));
    EXPECT_TRUE(IsDir("only/a/b"));

    const std::string absolute = dir.Path() + "\\abs\\deep";
    EXPECT_TRUE(CreatePath(absolute));
    EXPECT_TRUE(IsDir(dir / "abs/deep"));
}

TEST_F(CreatePathTest, PathThatIsAFileFails)
{
    // The file stands in the way both as the last component and as a parent; reading "x" back
    // shows that it was not replaced.
    test::WriteText("f", "x");
    EXPECT_FALSE(CreatePath("f"));
    EXPECT_FALSE(CreatePath("f\\"));
    EXPECT_FALSE(CreatePath("f\\sub\\"));
    EXPECT_FALSE(IsDir("f"));
    EXPECT_EQ(test::ReadText("f"), "x");
}

TEST_F(CreatePathTest, BareDriveDesignatorCountsAsExisting)
{
    // A folder literally named "C:" would raise the count, so true has to come without anything
    // being made.
    const int before = Count();
    EXPECT_TRUE(CreatePath("C:"));
    EXPECT_TRUE(CreatePath("C:\\"));
    EXPECT_EQ(Count(), before);
}

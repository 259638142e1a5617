#include "platform/TempFile.h"
#include "platform/File.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

using test::ScopedEnv;
using test::ScratchDir;

namespace {

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

} // namespace

TEST(TempFileTest, IsCreatedInTmpdirWithADatNameAndNeverListed)
{
    ScratchDir dir;
    for (const std::string& value : {dir.Path(), dir.Path() + "/"}) {
        ScopedEnv env("TMPDIR", value.c_str());
        CTempFile temp;
        ASSERT_TRUE(temp.Create()) << value;
        const std::string path = temp.Path();
        EXPECT_EQ(DirectoryOf(path), dir.Path()) << value;
        EXPECT_EQ(NameOf(path).substr(0, 3), "DAT") << path;
        EXPECT_GT(NameOf(path).size(), 3u) << path;
        // Its name is gone at once: a walk of the folder never finds it.
        EXPECT_FALSE(test::Exists(path));
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
        EXPECT_EQ(temp.File().GetFilePath(), path);

        // Open for reading and writing.
        temp.File().Write("abc", 3);
        temp.File().Seek(0, SeekFrom::Begin);
        char buf[4] = {};
        EXPECT_EQ(temp.File().Read(buf, 3), 3u);
        EXPECT_STREQ(buf, "abc");

        temp.Remove();
        EXPECT_FALSE(test::Exists(path));
        EXPECT_FALSE(temp.File().IsOpen());
        EXPECT_TRUE(temp.Path().empty());
        temp.Remove(); // nothing open: does nothing
    }
}

TEST(TempFileTest, NeverAppearsInTheFolderWhileInUse)
{
    ScratchDir dir;
    ScopedEnv env("TMPDIR", dir.Path().c_str());
    {
        CTempFile temp;
        ASSERT_TRUE(temp.Create());
        temp.File().Write("xyz", 3);
        EXPECT_EQ(temp.File().GetLength(), 3u);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(TempFileTest, EachCreateMakesAFreshFileAndRemovesThePrevious)
{
    ScratchDir dir;
    ScopedEnv env("TMPDIR", dir.Path().c_str());
    CTempFile a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    EXPECT_NE(a.Path(), b.Path());
    const std::string first = a.Path();
    a.File().Write("old", 3);
    ASSERT_TRUE(a.Create());
    EXPECT_FALSE(test::Exists(first));
    EXPECT_EQ(a.File().GetLength(), 0u);
}

TEST(TempFileTest, WithoutTmpdirUsesTmp)
{
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env("TMPDIR", value);
        CTempFile temp;
        ASSERT_TRUE(temp.Create());
        EXPECT_EQ(DirectoryOf(temp.Path()), "/tmp");
        EXPECT_EQ(NameOf(temp.Path()).substr(0, 3), "DAT");
        const std::string path = temp.Path();
        temp.Remove();
        EXPECT_FALSE(test::Exists(path));
    }
}

/*
 * Writes bytes to a CPackedOutput and reads them back, with TMPDIR steering where a temporary file
 * could go, so that a test can tell whether one was needed. Another test sets the output over an
 * open file instead.
 */
#include "archive/PackedOutput.h"

#include "platform/File.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using test::Bytes;

Bytes ReadBack(CPackedOutput& out)
{
    // Ten bytes of room beyond Length() let a form that reads back too long show up as a
    // difference instead of being cut off.
    Bytes back(out.Length() + 10);
    out.Rewind();
    size_t got = 0, n;
    while ((n = out.Read(back.data() + got, 4096 < back.size() - got ? 4096 : back.size() - got)) > 0)
        got += n;
    back.resize(got);
    return back;
}

void WriteInPieces(CPackedOutput& out, const Bytes& data, size_t piece)
{
    for (size_t at = 0; at < data.size(); at += piece)
        out.Write(data.data() + at, std::min(piece, data.size() - at));
}

// Up to the limit the packed form is held in memory: no temporary folder is needed. Past it,
// everything moves to a temporary file that no listing shows, and reads back whole.
TEST(PackedOutputTest, HoldsSmallFormsInMemoryAndLargeOnesInATemporaryFile)
{
    test::ScratchDir dir;
    {
        // This folder is never made, so an attempt to create a temporary file in it fails and the
        // writes up to the limit must do without one.
        test::ScopedEnv tmpdir("TMPDIR", (dir / "missing").c_str());
        CPackedOutput out;
        const Bytes data = test::RandomBytes(CPackedOutput::MemoryLimit, 1);
        WriteInPieces(out, data, 65536);
        EXPECT_EQ(out.Length(), data.size());
        EXPECT_TRUE(ReadBack(out) == data);
        EXPECT_THROW(out.Write("x", 1), CPackSpillFailure) << "one byte more needs a temporary file";
    }
    test::ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
    for (size_t size : {CPackedOutput::MemoryLimit + 1, 3 * CPackedOutput::MemoryLimit + 12345}) {
        CPackedOutput out;
        const Bytes data = test::RandomBytes(size, 2);
        WriteInPieces(out, data, 65521);
        EXPECT_EQ(out.Length(), size);
        EXPECT_TRUE(ReadBack(out) == data) << size;
        EXPECT_TRUE(ReadBack(out) == data) << size << ", read a second time";
        // Checked while out still holds its data, before Clear().
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
        out.Clear();
        EXPECT_EQ(out.Length(), 0u);
    }
}

TEST(PackedOutputTest, OverAFileWritesAtItsPosition)
{
    test::ScratchDir dir;
    test::WriteText(dir / "f", "head");
    CFile file;
    ASSERT_TRUE(file.Open(dir / "f", OpenMode::ArchiveAdd));
    file.SeekToEnd();
    CPackedOutput out(file);
    out.Write("tail", 4);
    // Length() counts what went through this output, not the four bytes of "head" before it.
    EXPECT_EQ(out.Length(), 4u);
    file.Close();
    EXPECT_EQ(test::ReadText(dir / "f"), "headtail");
}

} // namespace

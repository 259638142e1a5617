// Packing on worker threads must not change anything a user can see: the archive's bytes,
// every output line and the exit status are those of a one-thread run.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

namespace {

using test::Bytes;

test::RunResult WithThreads(int threads, const std::vector<std::string>& args, const std::string& cwd)
{
    return e2e::Vdat(args, cwd, {"VDAT_THREADS=" + std::to_string(threads)});
}

void MakeTree(const std::string& root)
{
    for (int i = 0; i < 120; ++i) {
        const std::string dir = root + "/tree/d" + std::to_string(i % 7) + (i % 3 ? "/sub" : "");
        Bytes data = i % 5 == 0 ? test::RandomBytes(3000 + 97 * i, i) : test::TextBytes(200 + 1531 * i, i);
        if (i % 17 == 0)
            data.clear();
        test::WriteFile(dir + "/f" + std::to_string(i) + (i % 2 ? ".img" : ".txt"), data);
    }
    test::WriteFile(root + "/tree/big.bin", test::TextBytes(3 << 20, 99)); // several zlib pieces and LZSS blocks
    // Tiny files, as mods hold scripts and texts: workers take them on a few at a time.
    for (int i = 0; i < 300; ++i)
        test::WriteFile(root + "/tree/tiny/t" + std::to_string(i), test::TextBytes(1 + i % 23, i));
}

struct ThreadCase {
    const char* Name;
    std::vector<std::string> Args; // the add command; the archive is "out.dat"
};

TEST(E2eThreads, ManyThreadsGiveTheBytesAndLinesOfOne)
{
    test::ScratchDir dir;
    MakeTree(dir.Path());
    const std::vector<ThreadCase> cases = {
        {"format 2, level 9, recursing", {"a", "-r", "out.dat", "tree/*"}},
        {"format 2, level 1", {"a", "-r", "-1", "out.dat", "tree/*"}},
        {"format 1", {"a", "-s", "-r", "out.dat", "tree/*"}},
        {"below a target directory", {"a", "-r", "-t", "data/", "out.dat", "tree/*"}},
        {"a second mask that matches nothing", {"a", "-r", "out.dat", "tree/*", "none/*"}},
        {"the same file by two masks", {"a", "-r", "out.dat", "tree/d1/*", "tree/d1/*"}},
    };
    int completed = 0;
    for (const ThreadCase& c : cases) {
        std::remove((dir / "out.dat").c_str());
        test::RunResult one = WithThreads(1, c.Args, dir.Path());
        const Bytes single = test::ReadFile(dir / "out.dat");
        std::remove((dir / "out.dat").c_str());
        test::RunResult many = WithThreads(8, c.Args, dir.Path());
        const Bytes multi = test::ReadFile(dir / "out.dat");
        EXPECT_EQ(many.Status, one.Status) << c.Name;
        EXPECT_EQ(many.Output, one.Output) << c.Name;
        EXPECT_EQ(many.Errors, "") << c.Name;
        EXPECT_TRUE(multi == single) << c.Name << ": the archives differ";
        if (one.Status == 0) {
            ++completed;
            EXPECT_GT(single.size(), 1000u) << c.Name;
        }
    }
    EXPECT_GE(completed, 4) << "too few cases packed anything";
}

// A file that cannot be opened stops the add at the same place with the same lines.
TEST(E2eThreads, AnUnreadableFileStopsTheAddAsInOneThread)
{
    test::ScratchDir dir;
    MakeTree(dir.Path());
    std::string outputs[2];
    Bytes archives[2];
    int statuses[2];
    {
        e2e::HeldLock lock(dir / "tree/d2/f9.img"); // refuses the open of the add command
        ASSERT_TRUE(lock.Held());
        for (int i = 0; i < 2; ++i) {
            std::remove((dir / "out.dat").c_str());
            test::RunResult r = WithThreads(i == 0 ? 1 : 8, {"a", "out.dat", "tree/d2/*"}, dir.Path());
            outputs[i] = r.Output;
            statuses[i] = r.Status;
            archives[i] = test::ReadFile(dir / "out.dat");
        }
    }
    EXPECT_EQ(statuses[0], 4);
    EXPECT_EQ(statuses[1], 4);
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_TRUE(archives[1] == archives[0]);
}

} // namespace

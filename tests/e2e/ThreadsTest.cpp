// Packing on worker threads must not change anything a user can see: the archive's bytes,
// every output line and the exit status are those of a one-thread run.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using test::Bytes;

using e2e::WithThreads;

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

// Large files are packed in pieces of whole blocks on several threads (format 1): the bytes are
// those of one thread also where a piece ends with a short block, where incompressible pieces
// wait for the verdict and the entry ends up stored, where they wait and then a compressible one
// decides, and where empty and short files between large ones carry the coder's state on.
TEST(E2eThreads, LargeFilesPackedInPiecesGiveTheBytesOfOneThread)
{
    test::ScratchDir dir;
    const size_t piece = size_t(1) << 20, block = 16384;
    auto mixed = [](size_t n, uint32_t seed) {
        Bytes data = test::RandomBytes(n / 2, seed);
        const Bytes text = test::TextBytes(n - n / 2, seed);
        data.insert(data.end(), text.begin(), text.end());
        return data;
    };
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a/text", test::TextBytes(3 * piece + 20, 1)}, // a last block of 20 bytes
        {"a/text2", test::TextBytes(2 * piece + block + 35, 2)},
        {"b/empty", Bytes()},
        {"b/noise", test::RandomBytes(2 * piece + 7, 3)},
        {"b/short", test::TextBytes(17, 4)},
        {"c/late", mixed(3 * piece + 100, 5)},
        {"c/tail", test::TextBytes(piece + 34, 6)}, // one piece: the rest joins it
    };
    // Short files of two letters code otherwise from another state of the coder: behind a large
    // file they show whether its pieces handed on the state its last block left.
    auto letters = [](Bytes data) {
        for (unsigned char& b : data)
            b = "ab"[b & 1];
        return data;
    };
    std::vector<std::pair<std::string, Bytes>> all = files;
    const Bytes lettersTail = letters(test::RandomBytes(block + 100, 7));
    for (const char* large : {"a/text", "c/late"}) {
        Bytes& data = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.first == large; })->second;
        std::copy(lettersTail.begin(), lettersTail.end(), data.end() - static_cast<long>(lettersTail.size()));
        for (int k = 10; k < 50; ++k) // one in fifty or so depends on the state it starts from
            all.push_back({std::string(large) + "z" + std::to_string(k),
                           letters(test::RandomBytes(3 + k % 32, static_cast<uint32_t>(k + 40)))});
    }
    for (const auto& f : all)
        test::WriteFile(dir / ("tree/" + f.first), f.second);
    const std::vector<ThreadCase> cases = {
        {"the whole tree", {"a", "-s", "-r", "out.dat", "tree/*"}},
        {"one large file alone", {"a", "-s", "out.dat", "tree/a/text"}},
        {"one that is stored", {"a", "-s", "out.dat", "tree/b/noise"}},
    };
    for (const ThreadCase& c : cases) {
        std::remove((dir / "out.dat").c_str());
        const test::RunResult one = WithThreads(1, c.Args, dir.Path());
        const Bytes single = test::ReadFile(dir / "out.dat");
        std::remove((dir / "out.dat").c_str());
        const test::RunResult many = WithThreads(6, c.Args, dir.Path());
        const Bytes multi = test::ReadFile(dir / "out.dat");
        EXPECT_EQ(one.Status, 0) << c.Name;
        EXPECT_EQ(many.Status, 0) << c.Name;
        EXPECT_EQ(many.Output, one.Output) << c.Name;
        EXPECT_TRUE(multi == single) << c.Name << ": the archives differ";
    }
    // And every file comes back out.
    ASSERT_EQ(WithThreads(6, {"a", "-s", "-r", "all.dat", "tree/*"}, dir.Path()).Status, 0);
    ASSERT_EQ(WithThreads(6, {"x", "-d", "out", "all.dat"}, dir.Path()).Status, 0);
    for (const auto& f : all)
        EXPECT_TRUE(test::ReadFile(dir / ("out/tree/" + f.first)) == f.second) << f.first;
}

// Format 2 packs large files ahead into scratch space past the archive's end, and copies each
// down in its turn: small files before and between them grow the archive into that space, an
// old catalog is cut first, a name is replaced, and files that pack to nothing smaller are
// stored; the archive and the lines are those of one thread.
TEST(E2eThreads, LargeFilesPackedAheadIntoTheArchiveGiveTheBytesOfOneThread)
{
    test::ScratchDir dir;
    const size_t mib = size_t(1) << 20;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a/small", test::TextBytes(70000, 1)}, // grows the archive before the first large file
        {"a/text", test::TextBytes(3 * mib + 5, 2)}, {"a/noise", test::RandomBytes(2 * mib + 9, 3)}, // stored
        {"b/exact", test::TextBytes(mib, 4)},        {"b/tiny", test::TextBytes(13, 5)},
        {"b/noise2", test::RandomBytes(mib + 1, 6)}, {"c/last", test::TextBytes(4 * mib, 7)},
    };
    for (const auto& f : files)
        test::WriteFile(dir / ("tree/" + f.first), f.second);
    test::WriteFile(dir / "old/one", test::TextBytes(5000, 8));
    test::WriteFile(dir / "old/two", test::RandomBytes(3 * mib, 9));
    const std::vector<ThreadCase> cases = {
        {"into a new archive", {"a", "-9", "-r", "out.dat", "tree/*"}},
        {"into one with a catalog", {"a", "out.dat", "old/*"}},
        {"replacing large entries", {"a", "-r", "out.dat", "tree/*"}},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const ThreadCase& c = cases[k];
        std::vector<Bytes> archives;
        std::vector<test::RunResult> runs;
        for (int threads : {1, 6}) {
            std::remove((dir / "out.dat").c_str());
            // The archive the command finds: the one of the cases before.
            for (size_t j = 0; j < k; ++j)
                ASSERT_EQ(WithThreads(1, cases[j].Args, dir.Path()).Status, 0);
            runs.push_back(WithThreads(threads, c.Args, dir.Path()));
            archives.push_back(test::ReadFile(dir / "out.dat"));
        }
        EXPECT_EQ(runs[0].Status, 0) << c.Name << runs[0].Output;
        EXPECT_EQ(runs[1].Status, 0) << c.Name << runs[1].Output;
        EXPECT_EQ(runs[1].Output, runs[0].Output) << c.Name;
        EXPECT_TRUE(archives[1] == archives[0])
            << c.Name << ": the archives differ (" << archives[1].size() << " and " << archives[0].size() << " bytes)";
    }
    ASSERT_EQ(WithThreads(6, {"x", "-d", "out", "out.dat"}, dir.Path()).Status, 0);
    for (const auto& f : files)
        EXPECT_TRUE(test::ReadFile(dir / ("out/tree/" + f.first)) == f.second) << f.first;
    EXPECT_TRUE(test::ReadFile(dir / "out/old/two") == test::ReadFile(dir / "old/two"));
}

// Files the writer passes over (the rest of a folder after a name that cannot be opened) and
// files that grow while the add runs: what workers packed ahead past the archive's end is never
// met by the writer, so a threaded add gives what one thread gives.
TEST(E2eThreads, LargeFilesPackedAheadMeetNeitherSkippedNorGrowingFiles)
{
    if (e2e::WindowsBinary)
        GTEST_SKIP() << "no scratch space on Windows; the links are POSIX ones";
    test::ScratchDir dir;
    for (int k = 0; k < 4; ++k) {
        const std::string folder = dir / ("w/a" + std::to_string(k));
        test::MakeDirs(folder);
        ASSERT_EQ(::symlink("missing", (folder + "/0link").c_str()), 0); // first: ends the folder
        test::WriteFile(folder + "/1big", test::TextBytes(3 << 20, 10 + k));
    }
    for (int k = 0; k < 12; ++k)
        test::WriteFile(dir / ("w/z/r" + std::to_string(10 + k)), test::RandomBytes(900000 + 4096 * k, 20 + k));
    for (int round = 0; round < 4; ++round) {
        std::remove((dir / "one.dat").c_str());
        std::remove((dir / "many.dat").c_str());
        const test::RunResult one = e2e::WithThreads(1, {"a", "-r", "one.dat", "w/*"}, dir.Path());
        const test::RunResult many = e2e::WithThreads(12, {"a", "-r", "many.dat", "w/*"}, dir.Path());
        EXPECT_EQ(many.Status, one.Status) << many.Output;
        EXPECT_EQ(many.Output, one.Output);
        EXPECT_TRUE(test::ReadFile(dir / "many.dat") == test::ReadFile(dir / "one.dat")) << "round " << round;
    }

    // A file that grows while a threaded add runs (by up to 32 MiB) is added whole, as it was
    // when read.
    for (int k = 0; k < 3; ++k)
        test::WriteFile(dir / ("g2/f" + std::to_string(k)), test::RandomBytes(2 << 20, 31 + k));
    for (int round = 0; round < 4; ++round) {
        std::remove((dir / "grow.dat").c_str());
        test::WriteFile(dir / "g1/grow", test::RandomBytes(2 << 20, 30));
        std::atomic<bool> stop{false};
        std::thread grower([&] {
            const Bytes more = test::RandomBytes(100000, 40);
            for (int n = 0; n < 320 && !stop; ++n) {
                std::FILE* f = std::fopen((dir / "g1/grow").c_str(), "ab");
                if (f) {
                    std::fwrite(more.data(), 1, more.size(), f);
                    std::fclose(f);
                }
            }
        });
        const test::RunResult r = e2e::WithThreads(8, {"a", "grow.dat", "g1/*", "g2/*"}, dir.Path());
        stop = true;
        grower.join();
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_NE(r.Output.find("4 file(s) added"), std::string::npos) << r.Output;
    }
}

// Scratch space takes the archive's own disk: only what its free space leaves beside everything
// the add may write. On a small file system that holds the result but not the result and the
// packed forms waiting beside it, a threaded add works as one thread's does.
TEST(E2eThreads, ScratchSpaceLeavesTheDiskTheRoomTheAddNeeds)
{
    if (e2e::WindowsBinary || ::geteuid() != 0)
        GTEST_SKIP() << "needs a small file system of its own (mounted as root)";
    test::ScratchDir dir;
    const std::string disk = dir / "disk";
    test::MakeDirs(disk);
    if (std::system(("mount -t tmpfs -o size=48m tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a file system here";
    struct Unmount {
        std::string Path;
        ~Unmount() { (void)std::system(("umount '" + Path + "'").c_str()); }
    } unmount{disk};
    // Stored: 40 MiB in the archive, and as much again packed ahead if nothing held workers back.
    for (int k = 0; k < 2; ++k)
        test::WriteFile(dir / ("big/r" + std::to_string(k)), test::RandomBytes(20 << 20, 50 + k));
    std::vector<Bytes> archives;
    for (int threads : {1, 8}) {
        const test::RunResult r = e2e::WithThreads(threads, {"a", "disk/t.dat", "big/*"}, dir.Path());
        EXPECT_EQ(r.Status, 0) << threads << " threads:\n" << r.Output;
        archives.push_back(test::ReadFile(dir / "disk/t.dat"));
        std::remove((dir / "disk/t.dat").c_str());
    }
    EXPECT_TRUE(archives[1] == archives[0]);
}

} // namespace

// Work done ahead on worker threads, and the walk it starts from: a recursive add that meets
// links back up the tree, temporary files inside the tree being added, a missing temporary
// folder, and extraction ahead where outputs share a name, already exist, or the command
// stops in the middle. Every case compares a one-thread run with a many-thread run.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

using test::Bytes;

// A program that never ends is stopped after a few seconds of processor time.
void LimitTime()
{
    struct rlimit limit = {20, 20};
    ::setrlimit(RLIMIT_CPU, &limit);
}

test::RunResult WithThreads(int threads, const std::vector<std::string>& args, const std::string& cwd,
                            const std::vector<std::string>& environment = {})
{
    std::vector<std::string> all = environment;
    all.push_back("VDAT_THREADS=" + std::to_string(threads));
    all.push_back(e2e::Binary);
    all.insert(all.end(), args.begin(), args.end());
    return test::Run("/usr/bin/env", all, cwd, LimitTime);
}

std::vector<std::string> EntryNames(const Bytes& archive)
{
    std::vector<std::string> names;
    for (const e2e::Entry& e : e2e::ReadFormat2(archive))
        names.push_back(e.Name);
    return names;
}

TEST(E2ePool, RecursiveAddNeverEntersADirectoryOnItsPath)
{
    if (e2e::WindowsBinary)
        GTEST_SKIP() << "symbolic links of this kind are made by POSIX systems";
    test::ScratchDir dir;
    test::WriteText(dir / "d/a.txt", "a");
    test::WriteText(dir / "d/sub/b.txt", "b");
    test::WriteText(dir / "other/c.txt", "c");
    ASSERT_EQ(::symlink(".", (dir / "d/l1").c_str()), 0);
    ASSERT_EQ(::symlink(".", (dir / "d/l2").c_str()), 0);
    ASSERT_EQ(::symlink("..", (dir / "d/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("../other", (dir / "d/off").c_str()), 0);       // off the path: followed
    ASSERT_EQ(::symlink("../a.txt", (dir / "d/sub/f.txt").c_str()), 0); // a link to a file: followed
    for (int threads : {1, 8}) {
        std::remove((dir / "g.dat").c_str());
        const test::RunResult r = WithThreads(threads, {"a", "-r", "g.dat", "d/*"}, dir.Path());
        ASSERT_EQ(r.Status, 0) << threads << " threads:\n" << r.Output;
        EXPECT_NE(r.Output.find("Adding: d\\a.txt\nAdding: d\\off\\c.txt\nAdding: d\\sub\\b.txt\n"
                                "Adding: d\\sub\\f.txt\n----------\n4 file(s) added\n"),
                  std::string::npos)
            << threads << " threads:\n"
            << r.Output;
        EXPECT_EQ(EntryNames(test::ReadFile(dir / "g.dat")),
                  (std::vector<std::string>{"d\\a.txt", "d\\off\\c.txt", "d\\sub\\b.txt", "d\\sub\\f.txt"}));
    }
}

// The temporary folder inside the tree being added: the folder of files large enough that
// their packed forms need temporary files, which the walk meets while workers hold them.
TEST(E2ePool, TemporaryFilesInsideTheTreeAreNeverAdded)
{
    if (e2e::WindowsBinary)
        GTEST_SKIP() << "the Windows program's temporary files keep their names while open, and under wine "
                        "the folder TMPDIR names also receives the files wine makes itself";
    test::ScratchDir dir;
    for (int i = 0; i < 8; ++i)
        test::WriteFile(dir / ("tree/a/f" + std::to_string(i)), test::TextBytes(20000 + i, i));
    for (int i = 0; i < 16; ++i)
        test::WriteFile(dir / ("tree/c/g" + std::to_string(10 + i)), test::RandomBytes((3 << 19) + i, i));
    const std::vector<std::string> environment = {"TMPDIR=" + (dir / "tree/c")};
    std::string outputs[2];
    Bytes archives[2];
    for (int t = 0; t < 2; ++t) {
        std::remove((dir / "out.dat").c_str());
        const test::RunResult r =
            WithThreads(t == 0 ? 1 : 8, {"a", "-r", "out.dat", "tree/*"}, dir.Path(), environment);
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_EQ(r.Errors, "");
        outputs[t] = r.Output;
        archives[t] = test::ReadFile(dir / "out.dat");
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_TRUE(archives[1] == archives[0]) << "the archives differ";
    EXPECT_EQ(EntryNames(archives[1]).size(), 24u);
    EXPECT_EQ(e2e::ListTree(dir / "tree/c").size(), 16u) << "a temporary file was left behind";
}

// With the temporary folder missing, only entries whose packed form is too large for memory
// fail; small files are added with the bytes they always get.
// Small packed forms stay in memory, large ones go into the archive (packed in place by the
// writer, or ahead by workers past the archive's end): no add needs a temporary folder.
TEST(E2ePool, AddsNeedNoTemporaryFolder)
{
    if (e2e::WindowsBinary)
        GTEST_SKIP() << "under wine a missing TMPDIR keeps the program from starting";
    test::ScratchDir dir;
    for (int i = 0; i < 40; ++i)
        test::WriteFile(dir / ("src/s" + std::to_string(10 + i) + ".txt"), test::TextBytes(50 + 997 * i, i));
    test::WriteFile(dir / "large/z.bin", test::RandomBytes(3 << 20, 1)); // packs to over a mebibyte
    test::WriteFile(dir / "large/y.txt", test::TextBytes(5 << 20, 2));
    const std::vector<std::string> present = {"TMPDIR=" + dir.Path()};
    ASSERT_EQ(WithThreads(1, {"a", "ref.dat", "src/*"}, dir.Path(), present).Status, 0);
    ASSERT_EQ(WithThreads(1, {"a", "ref.dat", "large/*"}, dir.Path(), present).Status, 0);
    const Bytes reference = test::ReadFile(dir / "ref.dat");
    const std::vector<std::string> missing = {"TMPDIR=" + (dir / "missing")};
    for (int threads : {1, 8}) {
        const std::string name = "out" + std::to_string(threads) + ".dat";
        for (const char* mask : {"src/*", "large/*"}) {
            const test::RunResult r = WithThreads(threads, {"a", name, mask}, dir.Path(), missing);
            EXPECT_EQ(r.Status, 0) << threads << " threads, " << mask << ":\n" << r.Output;
        }
        EXPECT_TRUE(test::ReadFile(dir / name) == reference) << threads << " threads";
    }
}

struct ExtractCase {
    const char* Name;
    std::vector<std::string> Args; // "OUT" stands for the output folder of the run
    int Status;
};

// Extraction ahead leaves what a one-thread run leaves: every line, the status, and every file
// and folder below the output folder, also when outputs share a name, already exist, or the
// command stops in the middle (the files and folders past that point are not there).
TEST(E2ePool, ExtractionAheadLeavesTheFilesOfOneThread)
{
    test::ScratchDir dir;
    // Many tiny entries in a few folders; names that meet again without their folders.
    for (int i = 0; i < 600; ++i)
        test::WriteFile(dir / ("tree/d" + std::to_string(i % 4) + "/x" + std::to_string(i % 150) + "/f" +
                               std::to_string(i) + ".txt"),
                        test::TextBytes(3 + i % 40, i));
    for (int i = 0; i < 6; ++i)
        test::WriteFile(dir / ("tree/same" + std::to_string(i) + "/name.txt"), test::TextBytes(100 + i, i));
    ASSERT_EQ(WithThreads(1, {"a", "-r", "tiny.dat", "tree/*"}, dir.Path()).Status, 0);
    const Bytes archive = test::ReadFile(dir / "tiny.dat");
    const std::vector<e2e::Entry> catalog = e2e::ReadFormat2(archive);
    ASSERT_EQ(catalog.size(), 606u);
    // A copy in which an entry in the middle is damaged: its stored bytes stay, its packed
    // size no longer fits the file (the read comes short).
    const size_t victim = 300;
    std::vector<e2e::Entry> damaged = catalog;
    Bytes data(archive.begin(), archive.begin() + archive.size());
    damaged[victim].PackedSize = 1u << 30;
    Bytes broken;
    {
        uint32_t end = 0;
        for (const e2e::Entry& e : catalog)
            end = std::max(end, e.Offset + e.PackedSize);
        broken = e2e::Format2File(Bytes(archive.begin(), archive.begin() + end), damaged);
    }
    test::WriteFile(dir / "broken.dat", broken);
    const std::string blocked = catalog[200].Name; // its output path is made a folder below

    const std::vector<ExtractCase> cases = {
        {"all", {"x", "-d", "OUT", "tiny.dat"}, 0},
        {"without paths: names meet", {"x", "-p", "-d", "OUT", "tiny.dat"}, 0},
        {"two masks: entries twice", {"x", "-d", "OUT", "tiny.dat", "tree\\d1\\*", "*.txt"}, 0},
        {"a damaged entry in the middle", {"x", "-d", "OUT", "broken.dat"}, 3},
        {"an output that cannot be opened", {"x", "-d", "OUT", "tiny.dat"}, 3},
    };
    for (const ExtractCase& c : cases) {
        std::map<std::string, Bytes> trees[2];
        std::vector<std::string> listings[2];
        test::RunResult runs[2];
        for (int t = 0; t < 2; ++t) {
            const std::string out = "out-" + std::to_string(&c - cases.data()) + "-" + std::to_string(t);
            // Files already there: one that an entry before the stop replaces, one past it
            // that must keep its old bytes.
            test::WriteText(dir / (out + "/tree/d0/x0/f0.txt"), "old");
            test::WriteText(dir / (out + "/tree/d3/x149/f599.txt"), "old");
            if (std::string(c.Name) == "an output that cannot be opened") {
                std::string path = blocked;
                std::replace(path.begin(), path.end(), '\\', '/');
                test::MakeDirs(dir / (out + "/" + path + "/in-the-way"));
            }
            std::vector<std::string> args = c.Args;
            for (std::string& a : args)
                if (a == "OUT")
                    a = out;
            runs[t] = WithThreads(t == 0 ? 1 : 8, args, dir.Path());
            trees[t] = e2e::ReadTree(dir / out);
            listings[t] = e2e::ListTree(dir / out);
            std::string& text = runs[t].Output;
            for (size_t at; (at = text.find(out)) != std::string::npos;)
                text.replace(at, out.size(), "OUT");
        }
        EXPECT_EQ(runs[0].Status, c.Status) << c.Name;
        EXPECT_EQ(runs[1].Status, runs[0].Status) << c.Name;
        EXPECT_EQ(runs[1].Output, runs[0].Output) << c.Name;
        EXPECT_EQ(runs[1].Errors, "") << c.Name;
        EXPECT_TRUE(trees[1] == trees[0]) << c.Name << ": the files differ";
        EXPECT_EQ(listings[1], listings[0]) << c.Name << ": the files and folders differ";
        if (c.Status != 0) {
            EXPECT_EQ(test::ReadText(dir / ("out-" + std::to_string(&c - cases.data()) + "-1/tree/d3/x149/f599.txt")),
                      "old")
                << c.Name;
        }
    }
}

} // namespace

// Unpacking on worker threads must not change what extraction writes or prints: the files,
// every output line and the exit status are those of a one-thread run, also when an entry in
// the middle is corrupt.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using test::Bytes;

using e2e::WithThreads;

TEST(E2eThreads, ManyThreadsExtractTheFilesAndLinesOfOne)
{
    test::ScratchDir dir;
    for (int i = 0; i < 150; ++i) {
        Bytes data = i % 4 == 0 ? test::RandomBytes(5000 + 31 * i, i) : test::TextBytes(100 + 2711 * i, i);
        if (i % 23 == 0)
            data.clear();
        test::WriteFile(dir / ("tree/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin"), data);
    }
    test::WriteFile(dir / "tree/big.bin", test::TextBytes(17 << 20, 5)); // larger than what is unpacked ahead
    ASSERT_EQ(WithThreads(1, {"a", "-r", "two.dat", "tree/*"}, dir.Path()).Status, 0);
    ASSERT_EQ(WithThreads(1, {"a", "-s", "-r", "one.dat", "tree/*"}, dir.Path()).Status, 0);

    // A copy of the format-2 archive with one entry's stream damaged in its second half.
    Bytes broken = test::ReadFile(dir / "two.dat");
    std::vector<e2e::Entry> catalog = e2e::ReadFormat2(broken);
    ASSERT_GT(catalog.size(), 100u);
    // The largest packed entry that workers unpack ahead (small and very large ones are left
    // to the writer), so that the failure travels through the workers' path.
    const e2e::Entry* chosen = nullptr;
    for (const e2e::Entry& e : catalog)
        if (e.Packed && e.RealSize < (16u << 20) && (!chosen || e.RealSize > chosen->RealSize))
            chosen = &e;
    ASSERT_NE(chosen, nullptr);
    ASSERT_GT(chosen->RealSize, 64u << 10);
    const e2e::Entry& victim = *chosen;
    for (uint32_t k = victim.PackedSize / 2; k < victim.PackedSize; ++k)
        broken[victim.Offset + k] ^= 0x5A;
    test::WriteFile(dir / "broken.dat", broken);

    const std::vector<std::vector<std::string>> cases = {
        {"x", "-d", "OUT", "two.dat"},
        {"x", "-d", "OUT", "one.dat"},
        {"x", "-d", "OUT", "two.dat", "tree/d1/*", "*.bin"}, // overlapping masks: extracted twice
        {"x", "-p", "-d", "OUT", "one.dat", "*1*"},
        {"x", "-d", "OUT", "broken.dat"},
    };
    for (std::vector<std::string> args : cases) {
        std::string name;
        for (const std::string& a : args)
            name += a + " ";
        std::map<std::string, Bytes> trees[2];
        test::RunResult runs[2];
        for (int t = 0; t < 2; ++t) {
            const std::string out = "out" + std::to_string(t);
            for (std::string& a : args)
                if (a == "OUT" || a == "out0")
                    a = out;
            runs[t] = WithThreads(t == 0 ? 1 : 8, args, dir.Path());
            trees[t] = e2e::ReadTree(dir / out);
            for (std::string& a : args)
                if (a == out)
                    a = "OUT";
        }
        EXPECT_EQ(runs[1].Status, runs[0].Status) << name;
        // The output folder's name is the one difference between the two runs' lines.
        std::string many = runs[1].Output;
        for (size_t at; (at = many.find("out1")) != std::string::npos;)
            many.replace(at, 4, "out0");
        EXPECT_EQ(many, runs[0].Output) << name;
        EXPECT_EQ(runs[1].Errors, "") << name;
        EXPECT_TRUE(trees[1] == trees[0]) << name << ": the extracted files differ";
        EXPECT_FALSE(trees[0].empty()) << name;
        if (args[3] == "broken.dat") {
            EXPECT_EQ(runs[0].Status, 3) << "the corrupt entry was not noticed";
        }
    }
}

} // namespace

// An entry named by another tool with a "/" ("d/a.txt": its directory part is empty, so nothing
// makes out/d for it) before entries that make out/d. One thread fails on it; workers that made
// out/d for the later entries must not let it succeed, and leave no folder behind.
TEST(E2eThreads, AFolderMadeAheadIsNotThereForAnEarlierEntry)
{
    std::vector<e2e::Source> sources = {{"d/a.txt", test::ToBytes("first"), 0}};
    for (int i = 0; i < 40; ++i)
        sources.push_back({"d\\b" + std::to_string(10 + i) + ".txt", test::TextBytes(100 + i, i), 0});
    const std::string expected = e2e::Framed("Extracting: d/a.txt Error!!! Unable open out file out\\d/a.txt\n");
    for (const bool format1 : {false, true}) {
        SCOPED_TRACE(format1 ? "format 1" : "format 2");
        test::ScratchDir dir;
        test::WriteFile(dir / "t.dat", format1 ? e2e::Format1StoredArchive(sources) : e2e::Format2Archive(sources));
        for (const int threads : {1, 8, 8, 8, 8, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            e2e::ExpectRun(
                e2e::Vdat({"x", "-d", "out", "t.dat"}, dir.Path(), {"VDAT_THREADS=" + std::to_string(threads)}), 3,
                expected);
            EXPECT_EQ(e2e::ListTree(dir / "out"), std::vector<std::string>{});
            std::filesystem::remove_all(dir / "out");
        }
    }
}

// Shrink against a plain model of its loop, over random layouts made by the program itself (adds
// of empty and short files, replaced entries, deletes), both formats, with the journal: entries in
// offset order (equal offsets in catalog order), each one not at the next free position is
// reported and counted, gets that position, and keeps its bytes. The crash-test build runs the
// same program with batches of 64 KiB, so that runs of moves cross batch boundaries.
#include "e2e/E2eSupport.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace e2e;
using test::Bytes;

namespace {

#ifdef VDAT_CRASH_BINARY
const std::string SmallBatchBinary = VDAT_CRASH_BINARY;
#else
const std::string SmallBatchBinary;
#endif

struct Expected {
    std::string Lines; // the "Moving:" lines
    unsigned Moved = 0;
    std::vector<Entry> Catalog; // in catalog order, with the new offsets
};

Expected Model(std::vector<Entry> catalog, uint32_t start)
{
    std::vector<size_t> order(catalog.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return catalog[a].Offset < catalog[b].Offset; });
    Expected e;
    uint32_t next = start;
    for (size_t i : order) {
        if (catalog[i].Offset != next) {
            e.Lines += "Moving: " + catalog[i].Name + "\n";
            ++e.Moved;
            catalog[i].Offset = next;
        }
        next += catalog[i].PackedSize;
    }
    e.Catalog = catalog;
    return e;
}

std::string MovingLines(const std::string& output)
{
    std::string lines;
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
        if (output.compare(at, 8, "Moving: ") == 0)
            lines += output.substr(at, end + 1 - at);
    return lines;
}

void Check(bool format1, uint32_t seed, bool smallBatches)
{
    SCOPED_TRACE(smallBatches ? "batches of 64 KiB" : "the program's batches");
    test::ScratchDir dir;
    std::mt19937 random(seed);
    auto add = [&](const std::vector<std::string>& names) {
        const std::vector<std::string> level =
            random() % 2 ? std::vector<std::string>{"-0"} : std::vector<std::string>{};
        ASSERT_EQ(Vdat(AddCommand(format1, level, "arc.dat", names), dir.Path()).Status, 0);
    };
    std::vector<std::string> names;
    const int files = 4 + static_cast<int>(random() % 10);
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        // Empty ones often, short ones, and now and then one of a few batches.
        const unsigned kind = random() % 6;
        const size_t size = kind < 2 ? 0 : kind < 5 ? random() % 40 : 20000 + random() % 120000;
        test::WriteFile(dir / name, test::RandomBytes(size, seed * 100 + static_cast<uint32_t>(i)));
        names.push_back(name);
    }
    add(names);
    for (int step = 0; step < 4; ++step) {
        std::vector<std::string> picked;
        for (const std::string& n : names)
            if (random() % 3 == 0)
                picked.push_back(n);
        if (picked.empty())
            continue;
        if (random() % 2) {
            for (const std::string& n : picked) // replaced: the old bytes stay as a gap
                test::WriteFile(dir / n, test::RandomBytes(random() % 3 == 0 ? 0 : random() % 3000, random()));
            add(picked);
        } else {
            std::vector<std::string> args = {"d", "arc.dat"};
            args.insert(args.end(), picked.begin(), picked.end());
            ASSERT_EQ(Vdat(args, dir.Path()).Status, 0);
        }
    }
    const Bytes before = test::ReadFile(dir / "arc.dat");
    const std::vector<Entry> catalog = format1 ? ReadFormat1(before) : ReadFormat2(before);
    std::vector<std::string> catalogNames;
    for (const Entry& e : catalog)
        catalogNames.push_back(e.Name);
    const Expected expected = Model(catalog, format1 ? Format1CatalogSize(catalogNames) : 0);

    test::RunResult r;
    if (smallBatches) {
        test::ScopedEnv threads("VDAT_THREADS", "1");
        r = test::Run(SmallBatchBinary, {"k", "arc.dat"}, dir.Path());
    } else {
        r = Vdat({"k", "arc.dat"}, dir.Path());
    }
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(MovingLines(r.Output), expected.Lines);
    EXPECT_NE(r.Output.find("\n" + std::to_string(expected.Moved) + " file(s) moved."), std::string::npos) << r.Output;
    const Bytes after = test::ReadFile(dir / "arc.dat");
    const std::vector<Entry> shrunk = format1 ? ReadFormat1(after) : ReadFormat2(after);
    ASSERT_EQ(shrunk.size(), catalog.size());
    for (size_t i = 0; i < shrunk.size(); ++i) {
        EXPECT_EQ(shrunk[i].Name, catalog[i].Name);
        EXPECT_EQ(shrunk[i].Offset, expected.Catalog[i].Offset) << shrunk[i].Name;
        EXPECT_TRUE(EntryBytes(after, shrunk[i]) == EntryBytes(before, catalog[i])) << shrunk[i].Name;
    }
    EXPECT_FALSE(test::Exists(dir / "arc.dat.journal"));
}

// An empty entry that moves on its own, before, between or after the runs that move bytes, is
// reported and counted like any other.
TEST(E2eShrinkModel, EmptyEntryThatMovesAloneIsReported)
{
    for (bool format1 : {false, true}) {
        SCOPED_TRACE(format1 ? "format 1" : "format 2");
        test::ScratchDir dir;
        test::WriteFile(dir / "a.bin", Bytes());
        test::WriteText(dir / "b.txt", std::string(100, 'q'));
        const std::vector<std::string> add = format1 ? std::vector<std::string>{"a", "-s", "t.dat", "a.bin", "b.txt"}
                                                     : std::vector<std::string>{"a", "t.dat", "b.txt", "a.bin"};
        ASSERT_EQ(Vdat(add, dir.Path()).Status, 0);
        ASSERT_EQ(Vdat({"d", "t.dat", "b.txt"}, dir.Path()).Status, 0);
        const test::RunResult r = Vdat({"k", "t.dat"}, dir.Path());
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(MovingLines(r.Output), "Moving: a.bin\n");
        EXPECT_NE(r.Output.find("\n1 file(s) moved."), std::string::npos) << r.Output;
    }
}

TEST(E2eShrinkModel, RandomLayoutsMatchThePlainLoop)
{
    ForEachFormatAndSeed(12, [](bool format1, uint32_t seed) {
        Check(format1, seed, false);
        if (!SmallBatchBinary.empty() && !WindowsBinary)
            Check(format1, seed, true);
    });
}

} // namespace

// Random trees and archives, every command run once at one thread and once at many in two
// folders that hold the same things: the archives' bytes, every output line, the exit status and
// the files and folders left must be those of the one-thread run. The trees hold many empty and
// short files (whose packed form in format 1 depends on the entries before them), the second add
// replaces entries, and the made archives hold names with "/" and entries whose folders other
// entries need.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

using test::Bytes;

constexpr int ManyThreads = 8;
constexpr uint32_t CasesPerFormat = 10;

class Twins {
public:
    std::string One() const { return m_dir / "one"; }
    std::string Many() const { return m_dir / "many"; }

    void Write(const std::string& path, const Bytes& data)
    {
        test::WriteFile(One() + "/" + path, data);
        test::WriteFile(Many() + "/" + path, data);
    }
    void MakeDirs(const std::string& path)
    {
        test::MakeDirs(One() + "/" + path);
        test::MakeDirs(Many() + "/" + path);
    }

    // Runs the command in both folders and expects the same result of both; the status.
    int Run(const std::vector<std::string>& args, const std::string& what)
    {
        std::string command;
        for (const std::string& a : args)
            command += " " + a;
        SCOPED_TRACE(what + ":" + command);
        const test::RunResult one = e2e::WithThreads(1, args, One());
        const test::RunResult many = e2e::WithThreads(ManyThreads, args, Many());
        EXPECT_EQ(many.Status, one.Status);
        EXPECT_EQ(many.Output, one.Output);
        EXPECT_EQ(one.Errors, "");
        EXPECT_EQ(many.Errors, "");
        EXPECT_EQ(e2e::FirstDifference(e2e::TreeContents(One()), e2e::TreeContents(Many()), "at one thread",
                                       "at many threads"),
                  "")
            << "one thread printed:\n"
            << one.Output;
        return one.Status;
    }

private:
    test::ScratchDir m_dir;
};

// Contents of a file of the tree: many empty ones and ones of 1-34 bytes over two letters
// (short enough that their packed form in format 1 may depend on the entries packed before
// them, repetitive enough to pack), some longer text, some that do not pack.
Bytes RandomContent(std::mt19937& rng)
{
    const unsigned kind = rng() % 20;
    if (kind < 6)
        return Bytes();
    if (kind < 16) {
        Bytes b(rng() % 4 == 0 ? 1 + rng() % 34 : 10 + rng() % 25);
        for (unsigned char& c : b)
            c = rng() % 2 == 0 ? 'a' : 'b';
        return b;
    }
    const size_t size = kind < 19 ? 35 + rng() % 3000 : 100 + rng() % 2000;
    const uint32_t seed = rng();
    return kind < 19 ? test::TextBytes(size, seed) : test::RandomBytes(size, seed);
}

// The tree below src: a few folders, files named so that their order mixes the kinds.
std::map<std::string, Bytes> RandomTree(std::mt19937& rng)
{
    static const char* const folders[] = {"", "d0/", "d1/", "d1/e/", "d2/"};
    std::map<std::string, Bytes> files;
    // Chains of empty and short files make a difference in format 1 only now and then: the
    // trees are large enough to hold many.
    const unsigned count = 80 + rng() % 220;
    while (files.size() < count) {
        std::string name = "src/" + std::string(folders[rng() % 5]);
        for (unsigned n = 1 + rng() % 4; n > 0; --n)
            name += static_cast<char>("abc0"[rng() % 4]);
        files[name] = RandomContent(rng);
    }
    return files;
}

// Names as another tool may write them: folders of one letter (some differing only in case),
// separated by "\" and sometimes by "/", now and then a "." component, a doubled separator or a
// "/" at the end, and files named like the folders.
std::string RandomEntryName(std::mt19937& rng)
{
    static const char* const parts[] = {"d", "e", "D", "a"};
    std::string name;
    for (unsigned depth = rng() % 3; depth > 0; --depth) {
        name += parts[rng() % 4];
        name += rng() % 3 == 0 ? "/" : "\\";
        if (rng() % 16 == 0)
            name += rng() % 2 ? ".\\" : "\\";
    }
    name += parts[rng() % 4];
    if (rng() % 2)
        name += ".txt";
    if (rng() % 20 == 0)
        name += "/";
    return name;
}

// An archive of stored entries with such names (none twice, letter case aside).
Bytes RandomNamesArchive(std::mt19937& rng, bool format1)
{
    std::vector<e2e::Source> sources;
    std::set<std::string> folded;
    for (unsigned n = 4 + rng() % 20; n > 0; --n) {
        const std::string name = RandomEntryName(rng);
        if (!folded.insert(e2e::Fold(name)).second)
            continue;
        e2e::Source s;
        s.Name = name;
        const size_t size = rng() % 4 == 0 ? 0 : 1 + rng() % 40;
        s.Content = test::TextBytes(size, rng());
        s.Level = 0;
        sources.push_back(s);
    }
    // Entries in front of them (in catalog order) let the workers get ahead of the writer.
    for (unsigned n = rng() % 30; n > 0; --n) {
        const std::string name = "0" + std::to_string(10 + n) + ".txt";
        sources.push_back({name, test::TextBytes(1 + n, n), 0});
    }
    return format1 ? e2e::Format1StoredArchive(sources) : e2e::Format2Archive(sources);
}

// What may stand in the output folder before an extraction: nothing, a folder an entry needs,
// a file where an entry needs a folder, a file an entry replaces.
void RandomOutputFolder(std::mt19937& rng, Twins& twins, const std::string& out)
{
    switch (rng() % 5) {
    case 0:
        twins.MakeDirs(out + "/d");
        break;
    case 1:
        twins.Write(out + "/e", test::ToBytes("in the way"));
        break;
    case 2:
        twins.Write(out + "/d/a.txt", test::ToBytes("old"));
        break;
    default:
        break;
    }
}

// Runs one case; the status of the extraction of the names (which may fail) goes to statuses.
void RunCase(bool format1, unsigned seed, std::map<int, int>& statuses)
{
    std::mt19937 rng(seed);
    Twins twins;
    std::map<std::string, Bytes> tree = RandomTree(rng);
    for (const auto& f : tree)
        twins.Write(f.first, f.second);
    const std::vector<std::string> levels = {"-9", "-1", "-5", "-0"};
    auto add = [&](const std::string& mask) {
        std::vector<std::string> options = {"-r"};
        if (rng() % 4 != 0)
            options.push_back(levels[rng() % levels.size()]);
        return e2e::AddCommand(format1, options, "t.dat", {mask});
    };
    EXPECT_EQ(twins.Run(add("src/*"), "a new archive"), 0);

    // Some files change (to any size, empty too) and a few are new: the second add replaces
    // their entries.
    for (auto& f : tree)
        if (rng() % 3 == 0) {
            f.second = RandomContent(rng);
            twins.Write(f.first, f.second);
        }
    for (unsigned n = rng() % 6; n > 0; --n) {
        const std::string name = "src/d1/n" + std::to_string(rng() % 100);
        twins.Write(name, RandomContent(rng));
    }
    EXPECT_EQ(twins.Run(add(rng() % 2 ? "src/*" : "src/d1/*"), "replacing entries"), 0);

    EXPECT_EQ(twins.Run({"x", "-d", "out", "t.dat"}, "extracting the added tree"), 0);

    // An archive of names with "/" and of folders that other entries need, extracted with
    // and without folders, into a folder that may hold something already.
    for (int k = 0; k < 3; ++k) {
        const std::string archive = "names" + std::to_string(k) + ".dat";
        const std::string out = "got" + std::to_string(k);
        twins.Write(archive, RandomNamesArchive(rng, format1));
        RandomOutputFolder(rng, twins, out);
        const std::vector<std::vector<std::string>> extracts = {
            {"x", "-d", out, archive},
            {"x", "-d", out, archive},
            {"x", "-d", out, archive, "d*", "*"},
            {"x", "-p", "-d", out, archive},
        };
        ++statuses[twins.Run(extracts[rng() % extracts.size()], "extracting the names")];
    }
}

TEST(E2eThreads, RandomTreesAndNamesGiveTheResultsOfOneThread)
{
    std::map<int, int> statuses;
    e2e::ForEachFormatAndSeed(
        CasesPerFormat, [&](bool format1, uint32_t seed) { RunCase(format1, seed + (format1 ? 1000 : 0), statuses); });
    // The names lead to both ends: some extractions complete, some stop at an entry.
    EXPECT_GT(statuses[0], 0);
    EXPECT_GT(statuses[3], 0);
}

} // namespace

// A real tree through both formats: add with -r, list, extract into a new folder, compare every
// byte; the same tree added twice gives the same archive.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace e2e;
using test::Bytes;
using test::ScratchDir;

namespace {

// A few hundred files in nested folders: empty files, names with spaces and mixed case,
// text and noise, and one file of more than 1 MiB. No two names of one folder fold alike.
std::map<std::string, Bytes> MakeTree()
{
    const std::vector<std::string> folders = {
        "",
        "Units",
        "Units/Heavy Tanks",
        "Units/light",
        "maps",
        "maps/Desert Storm",
        "maps/Desert Storm/deep/deeper",
        "sounds",
        "a",
        "UI",
    };
    std::map<std::string, Bytes> files;
    for (uint32_t i = 0; i < 320; ++i) {
        const std::string& folder = folders[i % folders.size()];
        std::string name;
        switch (i % 4) {
        case 0:
            name = "file " + std::to_string(i) + ".txt";
            break;
        case 1:
            name = "Mixed_Case_" + std::to_string(i) + ".DAT";
            break;
        case 2:
            name = "x" + std::to_string(i);
            break;
        default:
            name = "Tank Model (" + std::to_string(i) + ").Img";
        }
        Bytes content;
        if (i % 7 != 0) {
            const size_t size = (i * 2654435761u) % 9000;
            content = i % 3 == 0 ? test::RandomBytes(size, i) : test::TextBytes(size, i);
        }
        files[(folder.empty() ? "" : folder + "/") + name] = content;
    }
    Bytes big = test::TextBytes(1200000, 99);
    const Bytes noise = test::RandomBytes(300000, 99);
    big.insert(big.begin() + 500000, noise.begin(), noise.end());
    files["maps/Big Map.bin"] = big;
    return files;
}

// The sources in the order 'a -r ARCHIVE tree/*' meets them.
std::vector<Source> AddedSources(const std::string& root, const std::map<std::string, Bytes>& files)
{
    std::vector<Source> sources;
    for (const std::string& name : AddOrder(root, "tree")) {
        std::string path = name.substr(5);
        std::replace(path.begin(), path.end(), '\\', '/');
        sources.push_back({name, files.at(path), 9});
    }
    return sources;
}

template <typename T>
std::vector<std::string> NamesOf(const std::vector<T>& items)
{
    std::vector<std::string> names;
    for (const T& item : items)
        names.push_back(item.Name);
    return names;
}

class E2eRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(E2eRoundTrip, TreeComesBackByteForByte)
{
    const bool format1 = GetParam();
    ScratchDir dir;
    const std::map<std::string, Bytes> files = MakeTree();
    WriteTree(dir / "tree", files);
    test::MakeDirs(dir / "tree/empty folder");
    const std::vector<Source> sources = AddedSources(dir.Path(), files);
    ASSERT_EQ(sources.size(), files.size());

    std::vector<std::string> add = {"a", "-r"};
    if (format1)
        add.push_back("-s");
    add.insert(add.end(), {"game.dat", "tree/*"});
    const test::RunResult added = Vdat(add, dir.Path());
    const Bytes archive = test::ReadFile(dir / "game.dat");
    std::vector<Entry> catalog;
    std::string afterFlush;
    if (format1) {
        catalog = ReadFormat1(archive);
        EXPECT_EQ(NamesOf(catalog), NamesOf(Format1Catalog(sources))); // folder by folder
        afterFlush = FreeingSpace(archive.size() - Format1CatalogSize(NamesOf(sources)));
    } else {
        catalog = Format2Catalog(sources);
        EXPECT_EQ(archive, Format2Archive(sources));
    }
    ExpectRun(
        added, 0,
        Framed(Lines("Adding", NamesOf(sources)) + "----------\n" + std::to_string(sources.size()) + " file(s) added\n",
               afterFlush));

    // Every entry under its own name and size; packed only where that saves bytes.
    ASSERT_EQ(catalog.size(), sources.size());
    for (const Entry& e : catalog) {
        auto s = std::find_if(sources.begin(), sources.end(), [&](const Source& x) { return x.Name == e.Name; });
        ASSERT_NE(s, sources.end()) << e.Name;
        EXPECT_EQ(e.RealSize, s->Content.size()) << e.Name;
        EXPECT_EQ(e.Packed, e.PackedSize < e.RealSize) << e.Name;
        if (!e.Packed) {
            EXPECT_EQ(EntryBytes(archive, e), s->Content) << e.Name;
        }
    }
    ExpectRun(Vdat({"l", "game.dat"}, dir.Path()), 0, Framed(Listing(catalog)));

    ExpectRun(Vdat({"x", "-d", "restored", "game.dat"}, dir.Path()), 0,
              Framed(Lines("Extracting", NamesOf(catalog)) + "----------\n" + std::to_string(catalog.size()) +
                     " file(s) extracted\n"));
    EXPECT_TRUE(ReadTree(dir / "restored/tree") == files);
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), archive);

    // The same tree into a second archive gives the same bytes.
    add[add.size() - 2] = "again.dat";
    ASSERT_EQ(Vdat(add, dir.Path()).Status, 0);
    EXPECT_TRUE(test::ReadFile(dir / "again.dat") == archive);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, E2eRoundTrip, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Format1" : "Format2"; });

} // namespace

// Writes the fuzzers' seed corpora with the project's own code: small archives of both formats,
// packed streams, and plain inputs. Usage: make_seeds OUTPUT_DIR

#include "format1/DatFile1.h"
#include "format1/Lzss.h"
#include "format2/DatFile2.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Slurp(const std::string& path)
{
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
}

void Spit(const std::string& path, const Bytes& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

Bytes Text(size_t n)
{
    Bytes b;
    const char* words = "unit walker armor speed=12 fire range 0.5 tank\n";
    for (size_t i = 0; b.size() < n; ++i)
        b.push_back(static_cast<unsigned char>(words[i % 47]));
    return b;
}

// Builds an archive in the given format from (name, contents, level) items.
template <typename Archive>
Bytes Build(const std::string& scratch, const std::vector<std::tuple<std::string, Bytes, int>>& items)
{
    std::remove(scratch.c_str());
    {
        Archive archive;
        if (!archive.Open(scratch, OpenMode::ArchiveAdd))
            std::exit(1);
        for (const auto& [name, data, level] : items) {
            std::string src = scratch + ".src";
            Spit(src, data);
            CFile in;
            in.Open(src, OpenMode::SourceRead);
            CArchive stream(&in, CArchive::load);
            if (!archive.AddFile(stream, static_cast<uint32_t>(data.size()), name, level))
                std::exit(1);
        }
        archive.Flush();
    }
    return Slurp(scratch);
}

void PutBe32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<unsigned char>(v >> shift));
}

// A format-1 catalog whose header and root block claim the given counts: `names` directory
// names ".", the root's block header, then `records` stored, empty entries named by one letter.
Bytes Format1Catalog(uint32_t directories, uint32_t entries, size_t names, size_t records)
{
    Bytes b;
    PutBe32(b, directories);
    PutBe32(b, directories);
    PutBe32(b, 0);
    PutBe32(b, 0);
    for (size_t i = 0; i < names; ++i) {
        b.push_back(1);
        b.push_back('.');
    }
    PutBe32(b, entries);
    PutBe32(b, entries);
    PutBe32(b, 16);
    PutBe32(b, 0);
    for (size_t i = 0; i < records; ++i) {
        b.push_back(1);
        b.push_back(static_cast<unsigned char>('a' + i % 26));
        PutBe32(b, 0x20);
        PutBe32(b, 0);
        PutBe32(b, 0);
        PutBe32(b, 0);
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    for (const char* t : {"fuzz_open", "fuzz_extract", "fuzz_lzss_decode", "fuzz_roundtrip", "fuzz_memory"})
        ::mkdir((out + "/" + t).c_str(), 0777);
    const std::string scratch = "/tmp/vdat-seed-" + std::to_string(::getpid()) + ".dat";

    const std::vector<std::tuple<std::string, Bytes, int>> items = {
        {"readme.txt", Text(40), 0},
        {"gfx\\x.img", Text(600), 9},
        {"gfx\\units\\empty.img", {}, 9},
        {"SFX\\Boom.wav", {1, 2, 3, 250, 251}, 6},
    };
    const Bytes two = Build<CDatFile2>(scratch, items);
    const Bytes one = Build<CDatFile1>(scratch, items);
    const Bytes emptyTwo = {0, 0, 0, 0, 4, 0, 0, 0, 12, 0, 0, 0};
    const Bytes emptyOne(16, 0);
    // Names that a careless extraction or listing would act on: leaving the output folder,
    // escape sequences and line ends that rewrite a terminal.
    const std::vector<std::tuple<std::string, Bytes, int>> hostileItems = {
        {"..\\up.txt", Text(10), 0},
        {"a/../../b.txt", Text(10), 0},
        {"C:\\drive.txt", Text(10), 0},
        {std::string("\x1b]0;title\x07\x1b[2J\r\nfake line"), Text(10), 0},
    };
    const Bytes hostileTwo = Build<CDatFile2>(scratch, hostileItems);
    const Bytes hostileOne = Build<CDatFile1>(scratch, hostileItems);
    // Memory bombs: counts far beyond what the bytes hold, and valid catalogs of many empty
    // entries, whose memory must stay a small multiple of their bytes.
    std::vector<std::tuple<std::string, Bytes, int>> emptyItems;
    for (int i = 0; i < 1000; ++i)
        emptyItems.emplace_back("e" + std::to_string(i), Bytes(), 0);
    const Bytes manyEmptyTwo = Build<CDatFile2>(scratch, emptyItems);
    const std::vector<std::pair<std::string, Bytes>> bombs = {
        // 64 KiB of names under a count of 2^32 - 1: large enough for the check of the memory
        // target to see a loader whose memory grows many times faster than its input.
        {"format1-directory-count-bomb.dat", Format1Catalog(0xFFFFFFFF, 0, 32760, 0)},
        {"format1-entry-count-bomb.dat", Format1Catalog(1, 0xFFFFFFFF, 1, 4)},
        {"format1-many-empty.dat", Format1Catalog(1, 2000, 1, 2000)},
        {"format2-many-empty.dat", manyEmptyTwo},
    };
    for (const char* t : {"fuzz_open", "fuzz_extract", "fuzz_memory"}) {
        const std::string dir = out + "/" + t + "/";
        Spit(dir + "format2.dat", two);
        Spit(dir + "format1.dat", one);
        Spit(dir + "format2-empty.dat", emptyTwo);
        Spit(dir + "format1-empty.dat", emptyOne);
        Spit(dir + "format2-hostile-names.dat", hostileTwo);
        Spit(dir + "format1-hostile-names.dat", hostileOne);
        // Extracting thousands of entries per input would slow that target down a hundredfold.
        if (std::string(t) != "fuzz_extract")
            for (const auto& [name, bytes] : bombs)
                Spit(dir + name, bytes);
    }

    Bytes lz;
    LzssEncode(Text(300).data(), 300, lz);
    Spit(out + "/fuzz_lzss_decode/text.lz", lz);
    Bytes block = {uint8_t(lz.size() >> 8), uint8_t(lz.size())};
    block.insert(block.end(), lz.begin(), lz.end());
    Spit(out + "/fuzz_lzss_decode/block.bin", block);

    Spit(out + "/fuzz_roundtrip/text.bin", Text(2000));
    Spit(out + "/fuzz_roundtrip/runs.bin", Bytes(300, 'A'));
    Spit(out + "/fuzz_roundtrip/tiny.bin", {'A'});
    std::remove(scratch.c_str());
    std::remove((scratch + ".src").c_str());
    return 0;
}

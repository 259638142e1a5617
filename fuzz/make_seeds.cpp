// Writes the fuzzers' seed corpora with the project's own code: small archives of both formats,
// packed streams, and plain inputs. Usage: make_seeds OUTPUT_DIR
#include "FuzzSupport.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    for (const char* t : {"fuzz_open", "fuzz_extract", "fuzz_lzss_decode", "fuzz_roundtrip"})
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
    for (const char* t : {"fuzz_open", "fuzz_extract"}) {
        const std::string dir = out + "/" + t + "/";
        Spit(dir + "format2.dat", two);
        Spit(dir + "format1.dat", one);
        Spit(dir + "format2-empty.dat", emptyTwo);
        Spit(dir + "format1-empty.dat", emptyOne);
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

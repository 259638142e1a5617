// Throughput of the format-1 coder alone: codes a file in chunks of 16384 bytes, carrying the
// encoder's leftovers from chunk to chunk, and prints the best of three passes. Built against
// a Release build's libraries:
//   g++ -O2 -std=c++17 -Isrc bench/lzss.cpp build/libvdat_format1.a build/libvdat_archive.a
//       build/libvdat_platform.a -o build/bench-lzss && build/bench-lzss FILE
#include "format1/Lzss.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-lzss FILE\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 1;
    std::vector<unsigned char> data;
    unsigned char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;)
        data.insert(data.end(), piece, piece + n);
    std::fclose(f);
    double best = 1e30;
    size_t coded = 0;
    for (int pass = 0; pass < 3; pass++) {
        const auto start = std::chrono::steady_clock::now();
        LzssCarry carry{};
        std::vector<unsigned char> out;
        coded = 0;
        for (size_t at = 0; at < data.size(); at += LzssChunkSize) {
            out.clear();
            LzssEncode(data.data() + at, std::min<size_t>(LzssChunkSize, data.size() - at), out, carry);
            coded += out.size();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%zu bytes coded to %zu in %.3f s: %.1f MiB/s\n", data.size(), coded, best,
                data.size() / best / (1 << 20));
    return 0;
}

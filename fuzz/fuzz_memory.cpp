// Opening, listing and extracting an archive made of arbitrary bytes, with the memory the run
// holds at its peak checked against the input's size: a catalog whose counts promise more than
// its bytes can hold must be refused before its memory is taken, whatever the size of the file.
#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The in-memory catalog of either format is a few times its bytes (names in strings, records
// in arrays); 8 leaves room for growth of the arrays by doubling.
constexpr uint64_t PeakPerInputByte = 8;
// What a run needs whatever its input: zlib's state and window, the 64 KiB pieces of the copy
// loops, the 4096-byte stream buffers, the archive objects (measured: about 150 KiB).
constexpr uint64_t PeakBase = uint64_t(1) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string sink = SinkPath("memory.out");
    // The input's file reads the input's bytes where they are, and the extracted files keep no
    // bytes: what is measured is the program's own memory.
    const std::string path = PlaceInput(data, size, "memory");
    ResetPeak();
    if (auto archive = OpenAsDriverDoes(path)) {
        ListAll(*archive);
        ExtractAll(*archive, sink);
    }
    const uint64_t limit = PeakPerInputByte * size + PeakBase;
    if (PeakBytes() > limit) {
        std::fprintf(stderr, "peak memory %lld bytes for an input of %zu bytes (limit %llu)\n",
                     static_cast<long long>(PeakBytes()), size, static_cast<unsigned long long>(limit));
        std::abort();
    }
    return 0;
}

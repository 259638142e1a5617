// Arbitrary bytes through both packers and back: LZSS packed streams and format-2 zlib streams.
#include "FuzzSupport.h"

#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "format1/Lzss.h"
#include "format2/Zlib.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <cstring>
#include <vector>

namespace {

// Packs the file at source, unpacks the result from disk and compares it with data, which must
// hold the same bytes. A step that fails aborts, which the fuzzer reports as a crash.
void RoundTrip(const uint8_t* data, size_t size, const std::string& source, bool lzss)
{
    const std::string packedPath = source + (lzss ? ".lz" : ".z");
    const std::string outPath = source + ".back";
    CFile in, packed, out;
    if (!in.Open(source, OpenMode::ArchiveRead) || !packed.Open(packedPath, OpenMode::ExtractWrite))
        std::abort();
    CArchive input(&in, CArchive::load);
    CPackedOutput packedOut(packed);
    LzssCarry carry{};
    // The level follows from the input's length and stays within 1 to 9: 300 bytes give 300 % 9 =
    // 3, so level 4.
    bool ok = lzss ? WritePackedStream(input, static_cast<uint32_t>(size), packedOut, carry)
                   : DeflateEntry(input, static_cast<uint32_t>(size), 1 + size % 9, packedOut);
    if (!ok)
        std::abort();
    // Closing completes the file at its path before the same object reopens it for reading.
    packed.Close();
    if (!packed.Open(packedPath, OpenMode::ArchiveRead) || !out.Open(outPath, OpenMode::ExtractWrite))
        std::abort();
    CArchive output(&out, CArchive::store);
    CExtractSink sink(output, static_cast<uint32_t>(size));
    uint32_t packedSize = static_cast<uint32_t>(packed.GetLength());
    ok = lzss ? ReadPackedStream(packed, packedSize, sink) : InflateEntry(packed, packedSize, sink);
    output.Close();
    if (!ok || !sink.Complete())
        std::abort();
    out.Close();
    std::vector<uint8_t> back;
    // An empty input skips memcmp, since an empty vector's data pointer may be null.
    if (!ReadBack(outPath, back) || back.size() != size || (size && std::memcmp(back.data(), data, size) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string source = PlaceInput(data, size, "source");
    RoundTrip(data, size, source, true);
    // Both runs write the same .back file, so they must stay in sequence.
    RoundTrip(data, size, source, false);
    return 0;
}

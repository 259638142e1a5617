// The format-1 decoder and packed-stream reader on arbitrary input.
#include "FuzzSupport.h"

#include "archive/EntryData.h"
#include "format1/Lzss.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> out;
    LzssDecode(data, size, out);
    // Every group of one flag byte and eight items yields at most 8 * 18 bytes.
    if (out.size() > (size + 8) / 9 * 144 + 144)
        std::abort();

    static const std::string sinkPath = SinkPath("packed.out");
    CFile file, sinkFile;
    if (!file.Open(PlaceInput(data, size, "packed"), OpenMode::ArchiveRead) ||
        !sinkFile.Open(sinkPath, OpenMode::ExtractWrite))
        std::abort();
    CArchive stream(&sinkFile, CArchive::store);
    CExtractSink sink(stream, 1u << 20);
    ReadPackedStream(file, static_cast<uint32_t>(size), sink);
    stream.Close();
    return 0;
}

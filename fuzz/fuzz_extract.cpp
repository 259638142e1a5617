// Extracting every entry of an archive made of arbitrary bytes into a file that keeps its length.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string sink = SinkPath("extract.out");
    if (auto archive = OpenAsDriverDoes(PlaceInput(data, size, "extract")))
        ExtractAll(*archive, sink);
    return 0;
}

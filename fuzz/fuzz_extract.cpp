// Extracting every entry of an archive made of arbitrary bytes into a scratch file.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = WriteScratch(data, size, "extract");
    if (auto archive = OpenAsDriverDoes(path))
        ExtractAll(*archive, path + ".out");
    return 0;
}

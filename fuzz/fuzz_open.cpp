// Opening and listing an archive made of arbitrary bytes.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = WriteScratch(data, size, "open");
    if (auto archive = OpenAsDriverDoes(path)) {
        ListAll(*archive);
        archive->FindFirst("*");
    }
    return 0;
}

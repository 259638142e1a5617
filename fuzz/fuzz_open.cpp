// Opening and listing an archive made of arbitrary bytes.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (auto archive = OpenAsDriverDoes(PlaceInput(data, size, "open"))) {
        ListAll(*archive);
        archive->FindFirst("*");
    }
    return 0;
}

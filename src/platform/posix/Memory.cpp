#include "platform/Memory.h"

#include <malloc.h>

void ReturnLargeBuffersToTheSystem()
{
#ifdef M_MMAP_THRESHOLD
    // A fixed threshold: blocks from 256 KiB on are mapped and unmapped on their own instead
    // of staying in the threads' heaps once the allocator has raised its threshold.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

#include "platform/Memory.h"

// mallopt is the GNU C library's; other C libraries keep their own thresholds.
#if defined(__has_include)
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#endif

void ReturnLargeBuffersToTheSystem()
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
    // A fixed threshold: blocks from 256 KiB on are mapped and unmapped on their own instead
    // of staying in the threads' heaps once the allocator has raised its threshold.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

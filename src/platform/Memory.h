// How the process's allocator treats large buffers.
#pragma once

// Large buffers (unpacked entries held for the writer, zlib's working memory) are given back
// to the system when freed, so that peak memory stays that of the work in flight even when
// many threads allocate them.
void ReturnLargeBuffersToTheSystem();

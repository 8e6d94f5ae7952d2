#include "app/platform/process_resources.h"

#include <malloc.h>

#include <limits>

namespace kestrove::platform {

std::size_t open_files_limit() {
    // Sockets and files are kernel handles here, without a per-process limit worth the name
    // (the C run time's _getmaxstdio counts only FILE streams, which the server does not use).
    return std::numeric_limits<std::size_t>::max();
}

void keep_large_blocks_apart() {
    // Nothing to do: the Windows heap gives blocks above its virtual-allocation threshold
    // (512 KiB on 64-bit) their own allocations, released when freed.
}

void return_free_memory() {
    // HeapCompact on the heap behind the C run time's malloc, whichever heap that is: it
    // coalesces the free blocks and decommits the large free ones.
    ::_heapmin();
}

}  // namespace kestrove::platform

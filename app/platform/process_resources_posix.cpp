#include "app/platform/process_resources.h"

#include <malloc.h>
#include <sys/resource.h>

#include <limits>

namespace kestrove::platform {

std::size_t open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
    // A fixed threshold: glibc otherwise raises it to the largest block freed so far, after
    // which every later job buffer and sheet chunk comes from the heap and stays there.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void return_free_memory() {
    // Under AddressSanitizer glibc's heap is unused and uninitialised: two first calls of
    // malloc_trim from two threads race in its set-up, and there is nothing to give back.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    ::malloc_trim(0);
#endif
}

}  // namespace kestrove::platform

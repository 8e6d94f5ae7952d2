#pragma once
// What the process may hold of the system, and giving back what it no longer uses.
#include <cstddef>

namespace kestrove::platform {

// The soft limit on open descriptors; a large number when there is none (always on Windows,
// whose files and sockets are handles without a per-process limit).
std::size_t open_files_limit();

// Blocks of 1 MiB and more get their own mappings, given back to the system when freed.
// Nothing to do on Windows, whose heap does so for large blocks by itself.
void keep_large_blocks_apart();

// Returns freed heap memory to the system (every allocator arena, not only the top of the
// heap), so that a long-running process does not keep the peak of a big job while idle.
// On Windows: HeapCompact of the C run time's heap.
void return_free_memory();

}  // namespace kestrove::platform

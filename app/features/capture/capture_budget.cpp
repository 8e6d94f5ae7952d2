/*
 * Fits the capture's shared limits to the machine it runs on.
 */
#include "app/features/capture/capture_budget.h"

#include "app/platform/process_resources.h"
#include "app/platform/spool_file.h"

#include <algorithm>

namespace kestrove {

CaptureBudget::Limits default_capture_limits() {
    CaptureBudget::Limits limits;
    limits.connections = std::clamp<std::size_t>(platform::open_files_limit() / 4, 16, 1024);
    limits.spool_folder = platform::temporary_directory();
    // When the free space cannot be read, the preset size stands; 6 GiB free gives 3 GiB.
    if (const auto free = platform::free_space(limits.spool_folder)) limits.spool_bytes = std::min(limits.spool_bytes, *free / 2);
    return limits;
}

}  // namespace kestrove

// Process entry: build the run time, run the command on this thread, shut down, exit.
#include "app/lib.h"
#include "app/platform/console.h"
#include "app/platform/process_resources.h"
#include "app/async/runtime.h"

#include <cstdio>

int main(int argc, char** argv) {
    kestrove::open_missing_standard_streams();
    kestrove::ignore_broken_pipe_signal();
    // Sheet chunks, glyph bitmaps and the compressor's state (a few hundred KiB each) then come
    // from the heap, and a freed one is reused rather than unmapped and faulted in again.
    kestrove::platform::keep_large_blocks_apart();
    auto runtime = kestrove::Runtime::build();
    if (!runtime) kestrove::fatal_stop("Failed building the Runtime: " + runtime.error());
    std::uint8_t code = (*runtime)->block_on(kestrove::run(kestrove::process_arguments(argc, argv)));
    (*runtime)->shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

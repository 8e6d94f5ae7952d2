// Process entry: build the run time, run the command on this thread, shut down, exit.
#include "app/lib.h"
#include "app/platform/console.h"
#include "app/async/runtime.h"

#include <cstdio>

int main(int argc, char** argv) {
    kestrove::open_missing_standard_streams();
    kestrove::ignore_write_failure_signals();
    auto runtime = kestrove::Runtime::build();
    if (!runtime) kestrove::fatal_stop("Failed building the Runtime: " + runtime.error());
    std::uint8_t code = (*runtime)->block_on(kestrove::run(kestrove::process_arguments(argc, argv)));
    (*runtime)->shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

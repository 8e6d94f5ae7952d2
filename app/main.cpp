// Process entry: build the run time, run the command on this thread, shut down, exit.
#include "app/lib.h"
#include "app/core/command_output.h"
#include "app/platform/code_page.h"
#include "app/platform/console.h"
#include "app/async/runtime.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    kestrove::open_missing_standard_streams();
    // Every argument, variable and file name would be read in the wrong code page: stop before
    // any of them is.
    if (auto code_page = kestrove::platform::legacy_code_page()) {
        kestrove::write_error_text("error: the active code page is " + std::to_string(*code_page) +
                                   ", not UTF-8: kestrove needs Windows 10 version 1903 or later\n");
        return 1;
    }
    kestrove::ignore_broken_pipe_signal();
    auto runtime = kestrove::Runtime::build();
    if (!runtime) kestrove::fatal_stop("Failed building the Runtime: " + runtime.error());
    std::uint8_t code = (*runtime)->block_on(kestrove::run(kestrove::process_arguments(argc, argv)));
    (*runtime)->shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

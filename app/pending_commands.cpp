// Stand-ins for runners that are not built yet. Whoever implements a runner deletes its
// block here in the same change.
#include "app/commands.h"

#include <cstdio>
#include <cstdlib>

namespace kestrove {

namespace {
[[noreturn]] void not_available(const char* command) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: the %s command is not available in this build\n", command);
    std::fflush(stderr);
    std::_Exit(1);
}
}  // namespace

// ---- print
boost::asio::awaitable<CommandResult> run_print_command(PrintArgs, bool) {
    not_available("print");
    co_return CommandResult{};
}

}  // namespace kestrove

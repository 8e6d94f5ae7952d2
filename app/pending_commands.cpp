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

// ---- render
CommandResult run_render_command(RenderArgs) { not_available("render"); }

// ---- print
boost::asio::awaitable<CommandResult> run_print_command(PrintArgs, bool) {
    not_available("print");
    co_return CommandResult{};
}

// ---- serve
boost::asio::awaitable<CommandResult> run_serve_command(ServeArgs, bool) {
    not_available("serve");
    co_return CommandResult{};
}

// ---- printers
boost::asio::awaitable<CommandResult> run_printers_command(PrintersArgs, bool) {
    not_available("printers");
    co_return CommandResult{};
}

}  // namespace kestrove

// Stand-ins for the discover and add flows and their web routes until they are built; whoever
// builds one deletes its block here in the same change.
#include <cstdio>
#include <cstdlib>

#include "app/features/printers/subcommands.h"

namespace kestrove {

namespace {
[[noreturn]] void subcommand_not_available(const char* command) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: the printers %s command is not available in this build\n", command);
    std::fflush(stderr);
    std::_Exit(1);
}
}  // namespace

// ---- discover
boost::asio::awaitable<CommandResult> run_discover_printers(std::optional<std::filesystem::path>,
                                                            DiscoverPrintersArgs) {
    subcommand_not_available("discover");
    co_return CommandResult{};
}

// ---- add
boost::asio::awaitable<CommandResult> run_add_printers(std::optional<std::filesystem::path>, AddPrinterArgs, bool) {
    subcommand_not_available("add");
    co_return CommandResult{};
}

}  // namespace kestrove

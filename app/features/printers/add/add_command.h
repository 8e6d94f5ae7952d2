#pragma once
// The flows of `printers discover` and `printers add` (with or without --discover), called
// by run_printers_command with the config path of `printers` unchanged.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>

#include "app/cli/args.h"
#include "app/commands.h"

namespace kestrove {

// May end the process itself with exit status 130 when Ctrl+C stops the scan.
boost::asio::awaitable<CommandResult> run_discover_printers(std::optional<std::filesystem::path> config,
                                                            DiscoverPrintersArgs args);
boost::asio::awaitable<CommandResult> run_add_printers(std::optional<std::filesystem::path> config,
                                                       AddPrinterArgs args, bool non_interactive);

}  // namespace kestrove

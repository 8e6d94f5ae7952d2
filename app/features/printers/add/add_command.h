#pragma once
// The flow of `printers add` (with or without --discover), called by run_printers_command
// with the config path of `printers` unchanged.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>

#include "app/cli/args.h"
#include "app/commands.h"

namespace kestrove {

boost::asio::awaitable<CommandResult> run_add_printers(std::optional<std::filesystem::path> config,
                                                       AddPrinterArgs args, bool non_interactive);

}  // namespace kestrove

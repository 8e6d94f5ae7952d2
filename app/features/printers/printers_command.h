#pragma once
// The `printers` commands: list, add and discover, each with the config path of `printers`.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <variant>

#include "app/core/command_result.h"
#include "app/features/printers/add/add_command.h"
#include "app/features/printers/discover/discover_command.h"
#include "app/features/printers/list/list_command.h"

namespace kestrove {

// One of list, add, discover (in this order).
using PrintersCommand = std::variant<ListPrintersArgs, AddPrinterArgs, DiscoverPrintersArgs>;

struct PrintersArgs {
    std::optional<std::filesystem::path> config;
    PrintersCommand command;
};

boost::asio::awaitable<CommandResult> run_printers_command(PrintersArgs args, bool non_interactive);

}  // namespace kestrove

#pragma once
// The flows of `printers list`, called by run_printers_command: list once,
// or the live monitor.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>

#include "app/core/command_result.h"
#include "app/features/printers/model.h"

namespace kestrove {

// What the command line fills for `printers list`.
struct ListPrintersArgs {
    std::optional<PrinterTransport> transport;
    bool monitor = false;
};

// `printers list` without --monitor: the configuration line and the discover hint on
// standard error, the list on standard output.
boost::asio::awaitable<CommandResult> run_list_printers_once(std::optional<std::filesystem::path> config,
                                                             ListPrintersArgs args);
// `printers list --monitor`: needs a terminal on standard output and no --non-interactive.
boost::asio::awaitable<CommandResult> run_printer_monitor(std::optional<std::filesystem::path> config,
                                                          ListPrintersArgs args, bool non_interactive);

}  // namespace kestrove

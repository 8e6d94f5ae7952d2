#pragma once
// The `print` command: one ESC/POS input sent to a USB printer of the inventory or to a
// network printer.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/command_result.h"
#include "app/features/printers/model.h"
#include "app/input/input_format.h"

namespace kestrove {

// What the command line fills for `print`.
struct PrintArgs {
    std::optional<std::filesystem::path> source;
    InputFormat format = InputFormat::Auto;
    std::optional<std::string> printer;
    std::optional<std::filesystem::path> config;
    std::optional<NetworkTarget> network;
};

// The registration that the "Add a printer…" choice starts: takes the --config path, gives the
// name of the printer it registered. Printer management's flow, passed in by the program so
// that printing depends on the printers model alone.
using AddPrinterFromPrint = std::function<Result<std::string, CliError>(const std::optional<std::filesystem::path>& config)>;

boost::asio::awaitable<CommandResult> run_print_command(PrintArgs args, bool non_interactive,
                                                        AddPrinterFromPrint add_printer);

}  // namespace kestrove

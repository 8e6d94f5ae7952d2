#pragma once
// The `print` command: one ESC/POS input sent to a USB printer of the inventory or to a
// network printer.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "app/command_result.h"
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

boost::asio::awaitable<CommandResult> run_print_command(PrintArgs args, bool non_interactive);

}  // namespace kestrove

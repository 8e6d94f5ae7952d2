#pragma once
// The flow of `printers add` (with or without --discover), called by run_printers_command
// with the config path of `printers` unchanged.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/command_result.h"
#include "app/features/printers/model.h"

namespace kestrove {

// What the command line fills for `printers add`.
struct AddPrinterArgs {
    std::optional<std::string> name;
    std::optional<PrinterTransport> transport;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> serial;
    std::optional<std::string> profile;
    bool discover = false;
    std::vector<Ipv4Subnet> subnet;        // in command-line order
    std::optional<std::uint64_t> timeout;  // milliseconds
};

boost::asio::awaitable<CommandResult> run_add_printers(std::optional<std::filesystem::path> config,
                                                       AddPrinterArgs args, bool non_interactive);

// The print command's "Add a printer…" choice: every option absent, asking at the terminal;
// the name of the printer it registered.
Result<std::string, CliError> add_printer_from_print(const std::optional<std::filesystem::path>& config);

}  // namespace kestrove

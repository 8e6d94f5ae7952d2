#pragma once
// Where a print goes and what it sends: prepare_print settles the target (--network, --printer,
// the only configured printer, or the interactive choice) and then the source (the whole input,
// or standard input to be streamed). Also the two texts that describe a target.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/features/printing/print_command.h"
#include "app/core/errors.h"
#include "app/features/printers/inventory.h"
#include "render/result.h"

namespace kestrove {

// A USB connection's OUT endpoint is 0x01..0x0F and it has no IN endpoint: sending reads nothing.
struct PrintTarget {
    std::optional<std::string> printer_name;  // absent for --network
    PrinterConnection connection;
    bool operator==(const PrintTarget&) const = default;
};

struct PrintJob {
    PrintTarget target;
    std::vector<std::uint8_t> bytes;
};
struct StreamStdin {
    PrintTarget target;
};
using PreparedPrint = std::variant<PrintJob, StreamStdin>;

struct PrinterChoice {
    std::optional<std::string> name;  // absent only for "Add a printer…"
    std::optional<std::string> profile;
    std::string transport;  // the name of the printer's PrinterTransport
    bool operator==(const PrinterChoice&) const = default;
};

inline constexpr std::string_view kAddPrinterLabel = "Add a printer\u2026";

// The selection list; tests replace it. Takes the labels, gives the chosen index.
using PrinterPromptRunner = std::function<Result<std::size_t, CliError>(const std::vector<std::string>& labels)>;

struct PrepareHooks {
    PrinterPromptRunner prompt;        // empty: the terminal's selection list
    AddPrinterFromPrint add_printer;   // empty: "Add a printer…" registers nothing (PrinterPrompt)
    std::function<bool()> stdin_is_terminal;  // empty: the real standard input
};

// Chooses target and source; a Job holds the whole input. `interactive` is the answer of
// has_interactive_console.
Result<PreparedPrint, CliError> prepare_print(const PrintArgs& args, bool interactive, const PrepareHooks& hooks = {});

// The configured printer of that exact name, read from the inventory anew.
Result<PrintTarget, ApplicationError> resolve_configured_printer(std::string_view name,
                                                                 const std::optional<std::filesystem::path>& config);

// Sorted as printer names are (lower-case forms, then bytes), stable.
void sort_printer_choices(std::vector<PrinterChoice>& choices);

// "host:port", or "[host]:port" when the host holds a colon and is not already bracketed.
std::string format_network_target(std::string_view host, std::uint16_t port);
std::string format_network_target(const NetworkEndpoint& endpoint);

// The lines that describe the target, each ending in a line feed.
std::string print_target_text(const PrintTarget& target);
// Writes print_target_text to standard error.
void print_target_lines(const PrintTarget& target);

}  // namespace kestrove

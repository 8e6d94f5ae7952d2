#pragma once
// Registering one printer in "printers.toml": the checks every new printer passes
// (validate_registration, shared with the web API), the USB candidates of the command line,
// the option texts of its questions, and the command-line flow itself (run_add_printer), which
// takes explicit options or asks for what is missing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/features/printers/add/add_command.h"
#include "app/features/printers/discover/discovery.h"
#include "app/core/errors.h"
#include "app/features/printers/inventory.h"
#include "app/features/printers/usb_match.h"
#include "app/platform/screen.h"
#include "app/platform/terminal.h"
#include "app/platform/usb/usb.h"
#include "app/prompt/prompt.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::string_view kNoSerialWarning =
    "This printer reports no serial number. Printing will be ambiguous while another device with the same USB "
    "identity is connected.";

// The checks before a write, in order: blank name, blank profile, then blank host and port 0,
// or blank serial number, OUT endpoint outside 0x01-0x0f and IN endpoint outside 0x81-0x8f.
// Values are passed on unchanged (nothing is trimmed).
Result<AddPrinterRequest, ApplicationError> validate_registration(std::optional<std::filesystem::path> config,
                                                                   std::string name,
                                                                   std::optional<std::string> profile,
                                                                   PrinterConnection connection);

// Empty after trimming Unicode white space.
bool is_blank(std::string_view text);

// One selectable USB printer endpoint (one per bulk OUT endpoint of a free interface).
struct UsbCandidate {
    std::string bus;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::optional<std::uint8_t> in_endpoint;  // only when the interface has exactly one
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    bool identity_shared = false;  // no serial, and another device has the same ids
    std::uint8_t address = 0;
    std::uint8_t interface_number = 0;
    std::uint8_t out_endpoint = 0;
    bool operator==(const UsbCandidate&) const = default;
};

// The interfaces no configured printer claims, one candidate per OUT endpoint, sorted by label.
std::vector<UsbCandidate> new_usb_candidates(const std::vector<ConnectedUsbInterface>& interfaces,
                                             const PrinterInventory& inventory);
// "Already configured:" and one line per configured printer that is connected; nothing when none is.
std::string already_configured_text(const std::vector<ConnectedUsbInterface>& interfaces,
                                    const PrinterInventory& inventory);

// Option texts of the questions.
std::string describe_usb_candidate(const UsbCandidate& candidate);
// "host:port", then " (via IF; configured as A, B)" with whichever parts there are.
std::string network_printer_text(const DiscoveredNetworkPrinter& printer);
// The title of the USB list, with the name (quoted and escaped) when one was given.
std::string new_usb_printer_title(const std::optional<std::string>& name);
// Unsigned 16-bit decimal, 1 to 65535; the refusal texts of the port question.
std::optional<std::string> validate_port_answer(std::string_view answer);

// What the flow works with besides its arguments; tests give their own.
struct AddPrinterContext {
    platform::UsbBackend* usb = nullptr;  // null: the system's
    // Opens the terminal for the questions; null: the process's terminal.
    std::function<prompt::PromptResult<std::unique_ptr<platform::Terminal>>()> open_terminal;
    TextWriter* err = nullptr;  // null: standard error
};

// Registers one printer and returns its name. `interactive` allows questions for what the
// options leave open; everything is reported on standard error.
Result<std::string, CliError> run_add_printer(std::optional<std::filesystem::path> config, AddPrinterArgs args,
                                              bool interactive, const AddPrinterContext& context = {});

// None: NoDiscoveredPrinters; one: it; several: asked, or AmbiguousDiscoveredPrinters when not
// interactive.
Result<DiscoveredNetworkPrinter, CliError> pick_discovered_network_printer(
    const std::vector<DiscoveredNetworkPrinter>& found, std::uint16_t port, bool interactive,
    const AddPrinterContext& context = {});

// The add prompt test: questions only without --non-interactive and with standard input and
// standard error on a terminal.
bool add_prompt_allowed(bool non_interactive);

}  // namespace kestrove

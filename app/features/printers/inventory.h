#pragma once
// The printer inventory "printers.toml": where it is, how it reads into a
// PrinterInventory, and how one printer is added to it under its lock. Nothing is
// cached: every operation reads the file anew.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/printers/model.h"
#include "app/core/errors.h"
#include "render/result.h"

namespace kestrove {

// The USB identity of a configured printer.
struct UsbSelector {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::uint8_t interface_number = 0;
    std::uint8_t out_endpoint = 0;
    std::optional<std::uint8_t> in_endpoint;
    bool operator==(const UsbSelector&) const = default;
};

// The network identity of a configured printer; the port is never 0 once read.
struct NetworkEndpoint {
    std::string host;
    std::uint16_t port = 9100;
    bool operator==(const NetworkEndpoint&) const = default;
};

struct InventoryLocation {
    std::filesystem::path path;
    bool is_explicit = false;  // the path came from --config
};

// USB or network, in the order of the PrinterTransport words. Code that branches on a
// connection visits it with one case per alternative (app/core/overloaded.h), so that a new
// transport fails to compile wherever it is not handled yet.
using PrinterConnection = std::variant<UsbSelector, NetworkEndpoint>;
static_assert(std::variant_size_v<PrinterConnection> == kPrinterTransportNames.size(),
              "one alternative per transport, in the order of kPrinterTransportNames");

// The transport of the connection's alternative.
inline PrinterTransport transport_of(const PrinterConnection& connection) {
    return static_cast<PrinterTransport>(connection.index());
}

// One configured printer: with a connection of any transport (PrinterEntry), or of one
// (UsbPrinterEntry, NetworkPrinterEntry).
template <class Connection>
struct ConfiguredPrinter {
    std::string name;
    std::optional<std::string> profile;
    Connection connection;
    bool operator==(const ConfiguredPrinter&) const = default;
};
using PrinterEntry = ConfiguredPrinter<PrinterConnection>;
using UsbPrinterEntry = ConfiguredPrinter<UsbSelector>;
using NetworkPrinterEntry = ConfiguredPrinter<NetworkEndpoint>;

// Every configured printer, in ascending byte order of the names.
struct PrinterInventory {
    std::vector<PrinterEntry> printers;
    bool operator==(const PrinterInventory&) const = default;
};

// The inventory's USB printers, and its network printers, each in the inventory's order.
std::vector<UsbPrinterEntry> usb_printers(const PrinterInventory& inventory);
std::vector<NetworkPrinterEntry> network_printers(const PrinterInventory& inventory);

// A new inventory entry, validated by its callers before add_printer writes it.
struct AddPrinterRequest {
    std::optional<std::filesystem::path> config;  // absent: the default location
    std::string name;
    std::optional<std::string> profile;
    PrinterConnection connection;
};

struct AddedPrinter {
    std::filesystem::path path;  // the inventory file that was written
    std::string name;
    std::optional<std::string> profile;
    PrinterConnection connection;
};

// The settings of a network scan.
struct NetworkScanSettings {
    std::vector<Ipv4Subnet> subnets;
    std::chrono::milliseconds timeout{1000};
    std::uint16_t port = 9100;
};

// The --config path unchanged (explicit), or "printers.toml" in config_directory().
// Fails only with NoUserConfigDirectory, and only without a path.
Result<InventoryLocation, ApplicationError> inventory_file_location(const std::optional<std::filesystem::path>& config);
Result<std::filesystem::path, ApplicationError> inventory_file_path(const std::optional<std::filesystem::path>& config);

// Reads and validates the inventory. A missing file is an empty inventory at the default
// location and ReadPrinterConfiguration at an explicit one; bad content is
// InvalidPrinterConfiguration with the first fault's message. Only a regular file is read:
// anything else (a pipe, a device) is ReadPrinterConfiguration with "not a regular file" at
// once, so that no command waits on a writer that may never come.
Result<PrinterInventory, ApplicationError> load_inventory(const std::optional<std::filesystem::path>& config);
// As load_inventory, but a missing file is an empty inventory at either location.
Result<PrinterInventory, ApplicationError> load_inventory_or_empty(const std::optional<std::filesystem::path>& config);

// Reads an inventory text; the error is the message of the first fault, taking the
// printers in ascending byte order of their names.
Result<PrinterInventory, std::string> parse_inventory(std::string_view text);

// The number rule of the inventory's number keys given as strings: decimal, or
// hexadecimal after "0x"/"0X", with one optional "+" directly before the digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The TOML document holding only the given printer, as add_printer appends it. Fails with
// the writer's text when a value cannot be written (text that is not UTF-8).
Result<std::string, std::string> printer_table_text(std::string_view name, const std::optional<std::string>& profile,
                                                    const PrinterConnection& connection);

// Appends the request's printer table under the exclusive lock on ".NAME.lock" beside the
// file, then replaces the file atomically. Refuses a name the file already holds
// (PrinterAlreadyConfigured) and a file that would grow beyond what the loaders read
// (WritePrinterConfiguration); checks nothing else in the request. May wait for the lock.
// A file that is not a regular file (nor a symbolic link) is never replaced.
Result<AddedPrinter, ApplicationError> add_printer(AddPrinterRequest request);

// True when the ports are equal and the entry's host is exactly the address in dotted
// decimal without leading zeros; host names and other spellings never match.
bool formatted_text_equals(const boost::asio::ip::address_v4& address, std::uint16_t port,
                           const NetworkPrinterEntry& entry);

// The scan settings, unchanged; a port of 0 fails with InvalidPrinterPort.
Result<NetworkScanSettings, ApplicationError> make_network_connection(std::uint16_t port, std::vector<Ipv4Subnet> subnets,
                                                                      std::chrono::milliseconds timeout);

// Reads a PrinterTransport from JSON: exactly one of the names of kPrinterTransportNames. The
// error is the reader's text (an unknown variant names every name; another kind is an invalid type).
Result<PrinterTransport, std::string> transport_from_json(const nlohmann::json& value);

}  // namespace kestrove

#pragma once
// One reading of the configured printers: which of them can be reached right now. The
// printer list, the availability monitor and the printers web API all build their answers
// from take_inventory_snapshot; nothing survives from one reading to the next.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/printers/model.h"
#include "app/core/errors.h"
#include "app/core/overloaded.h"
#include "app/features/printers/inventory.h"
#include "app/features/printers/usb_match.h"
#include "app/platform/usb/usb.h"
#include "render/result.h"

namespace kestrove {

enum class Availability : std::uint8_t { Connected, Unavailable };

// "connected" / "unavailable"
std::string_view to_string(Availability availability);

struct SnapshotUsbConnection {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> bus;          // present only while the device is connected
    std::optional<std::uint8_t> address;     // present only while the device is connected
    std::optional<std::string> manufacturer;  // the device's, when connected and reported
    std::optional<std::string> product;       // the device's, when connected and reported
    std::optional<std::string> serial_number;  // the device's, else the configured one
    std::uint8_t interface_number = 0;
    std::vector<std::uint8_t> out_endpoints;
    std::vector<std::uint8_t> in_endpoints;
    bool operator==(const SnapshotUsbConnection&) const = default;
};

// A network printer is shown as it is configured.
using SnapshotConnection = std::variant<SnapshotUsbConnection, NetworkEndpoint>;

struct SnapshotPrinter {
    std::string name;
    std::optional<std::string> profile;
    SnapshotConnection connection;
    Availability availability = Availability::Unavailable;

    PrinterTransport transport() const {
        return std::visit(
            Overloaded{
                [](const SnapshotUsbConnection&) { return PrinterTransport::Usb; },
                [](const NetworkEndpoint&) { return PrinterTransport::Network; },
            },
            connection);
    }
    bool operator==(const SnapshotPrinter&) const = default;
};

using SnapshotTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct InventorySnapshot {
    std::vector<SnapshotPrinter> printers;  // in the order of compare_printer_entries
    std::optional<std::string> warning;     // the error of a failed monitor cycle
    SnapshotTime updated_at{};              // UTC
    bool operator==(const InventorySnapshot&) const = default;
};

// One flag per network entry of the inventory, in inventory order; true = reachable.
using ReachabilityFlags = std::vector<bool>;

struct PrinterListReading {
    std::filesystem::path path;  // the inventory file
    std::vector<SnapshotPrinter> printers;
};

// The time limits of one network check: an attempt, a pause after a failed one, a second
// attempt.
struct NetworkCheckTimings {
    std::chrono::milliseconds attempt{1000};
    std::chrono::milliseconds pause{2000};
};

// Loads the inventory, checks the network printers (unless the filter is usb) and assembles
// the sorted list. Inventory errors and EnumerateUsb are returned unchanged.
boost::asio::awaitable<Result<PrinterListReading, ApplicationError>> take_inventory_snapshot(
    std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport);
boost::asio::awaitable<Result<PrinterListReading, ApplicationError>> take_inventory_snapshot(
    std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport,
    platform::UsbBackend& usb, NetworkCheckTimings timings);

// Checks every network entry, network_checks_at_once() attempts at a time (a smaller inventory
// all at the same time); never fails (a failed check is false).
boost::asio::awaitable<ReachabilityFlags> probe_configured_printers(const PrinterInventory& inventory,
                                                                    NetworkCheckTimings timings = {});
std::size_t network_checks_at_once();

// The addresses a host name stands for (none when it does not resolve). Empty means the
// system resolver; tests give their own so that no lookup leaves the machine.
using HostResolver =
    std::function<boost::asio::awaitable<std::vector<boost::asio::ip::tcp::endpoint>>(std::string, std::uint16_t)>;

// A TCP connection to host:port within one attempt's time, or after the pause within a
// second one. The connection is closed at once; nothing is sent. An address text is used
// as it is; a name goes through `resolve`.
boost::asio::awaitable<bool> check_network_printer(std::string host, std::uint16_t port,
                                                   NetworkCheckTimings timings = {}, HostResolver resolve = {});

// Lists the present USB devices only when USB printers are requested and configured, then
// matches and sorts. Fails only with EnumerateUsb.
Result<PrinterListReading, ApplicationError> assemble_printer_list(std::optional<PrinterTransport> transport,
                                                                   const PrinterInventory& inventory,
                                                                   std::filesystem::path path,
                                                                   const ReachabilityFlags& flags,
                                                                   platform::UsbBackend& usb);
Result<PrinterListReading, ApplicationError> assemble_printer_list(std::optional<PrinterTransport> transport,
                                                                   const PrinterInventory& inventory,
                                                                   std::filesystem::path path,
                                                                   const ReachabilityFlags& flags);

// Connected first, then the Unicode lower-cased names bytewise, then the names, then usb
// before network.
std::strong_ordering compare_printer_entries(const SnapshotPrinter& a, const SnapshotPrinter& b);
void sort_printer_entries(std::vector<SnapshotPrinter>& printers);

// The order of the print command's printer choice: a choice without a name is the empty
// name; lower-cased names bytewise, then the names. Any type with an optional `name`.
std::strong_ordering compare_printer_choice_names(const std::optional<std::string>& a,
                                                  const std::optional<std::string>& b);
template <class Choice>
void sort_printer_choices(std::vector<Choice>& choices) {
    std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
        return compare_printer_choice_names(a.name, b.name) < 0;
    });
}

// "2026-12-18T07:54:29.1234567Z": the fraction only when not zero, trailing zeros removed.
std::string format_rfc3339(SnapshotTime time);
// The current UTC time of the system clock.
SnapshotTime snapshot_clock_now();

// The compact JSON text, keys in their fixed order, absent values as null.
std::string snapshot_json(const InventorySnapshot& snapshot);

}  // namespace kestrove

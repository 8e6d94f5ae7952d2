#pragma once
// Printer discovery: which IPv4 networks to scan and how one address is tried, the plan of
// one run, and the run itself (USB printer-class interfaces first, then raw TCP probes of the
// planned networks), reporting every find to a sink as it happens.
//
//     auto options = discovery_options(args.transport, args.port, args.subnet, args.timeout);
//     auto plan = prepare_discovery(config, *options);
//     auto outcome = co_await run_discovery(std::move(*plan), [&](const DiscoveryEvent& e) { ... });
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/features/printers/model.h"
#include "app/core/errors.h"
#include "app/features/printers/inventory.h"
#include "app/features/printers/usb_match.h"
#include "app/platform/net_if.h"
#include "app/platform/usb/usb.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::uint16_t kDefaultDiscoveryPort = 9100;
inline constexpr std::uint64_t kDefaultDiscoveryTimeoutMs = 1000;
// Probes of one run that may be connecting at the same time.
inline constexpr std::size_t kMaxConcurrentProbes = 128;

// ---------------------------------------------------------------- networks and targets

// The addresses a run probes in a network, ascending: network+1 .. broadcast-1 below /31,
// both addresses of a /31, the address itself for a /32.
std::vector<std::uint32_t> subnet_hosts(const Ipv4Subnet& subnet);

// One IPv4 address of the machine.
struct InterfaceAddress {
    std::string interface_name;
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    bool operator==(const InterfaceAddress&) const = default;
};

// One network a run probes; its own addresses (the machine's, from any interface) are skipped.
struct ScanNetwork {
    Ipv4Subnet subnet;
    std::optional<std::string> interface;
    std::vector<std::uint32_t> own_addresses;
    bool operator==(const ScanNetwork&) const = default;
};

enum class SkipReason : std::uint8_t { TooLarge, UnusableNetmask };
// "too_large", "unusable_netmask"
std::string_view to_string(SkipReason reason);

// An interface address whose network is not scanned automatically.
struct SkippedNetwork {
    std::string interface;
    std::optional<Ipv4Subnet> subnet;  // present for TooLarge
    SkipReason reason = SkipReason::TooLarge;
    bool operator==(const SkippedNetwork&) const = default;
};

// The number of probes for the networks: their hosts minus their own addresses, summed.
std::uint64_t count_probe_targets(const std::vector<ScanNetwork>& networks);
std::uint64_t count_probe_targets(const ScanNetwork& network);

// The IPv4 entries of the lister's result, in order.
std::vector<InterfaceAddress> ipv4_interface_addresses(const std::vector<platform::InterfaceAddressRecord>& records);

struct NetworkSelection {
    std::vector<ScanNetwork> networks;
    std::vector<SkippedNetwork> skipped;
};
// The automatic choice: /24 and smaller networks of non-loopback addresses, once each.
NetworkSelection select_scan_networks(const std::vector<InterfaceAddress>& addresses);
// One network per requested subnet, in order; SubnetTooLargeToScan for a prefix below 16.
Result<std::vector<ScanNetwork>, ApplicationError> resolve_requested_subnets(const std::vector<Ipv4Subnet>& requested,
                                                                            const std::vector<InterfaceAddress>& addresses);

// "{interface} ({subnet}): larger than /24" or "{interface}: its netmask does not name a scannable subnet".
std::string describe_skipped_network(const SkippedNetwork& skipped);
std::vector<std::string> describe_skipped_networks(const std::vector<SkippedNetwork>& skipped);

enum class DiscoveryScope : std::uint8_t { UsbOnly, NetworkOnly, UsbAndNetwork };
inline bool scope_includes_network(DiscoveryScope scope) { return scope != DiscoveryScope::UsbOnly; }

// NoDiscoverableSubnets for NetworkOnly (the caller found nothing to scan); nothing otherwise.
std::optional<ApplicationError> no_discoverable_networks_error(DiscoveryScope scope,
                                                               const std::vector<SkippedNetwork>& skipped);

// The validated options of one discovery; the network fields matter only when the scope
// includes the network.
struct DiscoveryOptions {
    DiscoveryScope scope = DiscoveryScope::UsbAndNetwork;
    std::vector<Ipv4Subnet> requested_subnets;  // empty: choose automatically
    std::uint16_t port = kDefaultDiscoveryPort;
    std::uint64_t timeout_ms = kDefaultDiscoveryTimeoutMs;
    bool operator==(const DiscoveryOptions&) const = default;
};

// Port 9100 and 1000 ms unless given; port 0 is InvalidPrinterPort; with transport usb any
// network option is NetworkScanOptionForUsbDiscovery.
Result<DiscoveryOptions, CliError> discovery_options(std::optional<PrinterTransport> transport,
                                                     std::optional<std::uint16_t> port,
                                                     std::vector<Ipv4Subnet> subnets,
                                                     std::optional<std::uint64_t> timeout_ms);

// ---------------------------------------------------------------- probing

// Tries one address: true when something accepts a TCP connection there. Shared by every
// probe of a run and used from several coroutines at once; holds no mutable state.
class NetworkProber {
public:
    virtual ~NetworkProber() = default;
    // Completes on the caller's executor; never fails (every error is false).
    virtual boost::asio::awaitable<bool> probe(std::uint32_t address, std::uint16_t port,
                                               std::uint64_t timeout_ms) const = 0;
};

// Connects and closes at once, sending nothing; gives up when the timeout runs out (measured
// from the start of the attempt; a timeout too large to represent means none).
class TcpProber final : public NetworkProber {
public:
    boost::asio::awaitable<bool> probe(std::uint32_t address, std::uint16_t port,
                                       std::uint64_t timeout_ms) const override;
};

// ---------------------------------------------------------------- the plan

// Everything one run needs.
struct DiscoveryPlan {
    DiscoveryOptions options;
    PrinterInventory inventory;
    InventoryLocation location;
    std::vector<ScanNetwork> networks;   // empty for UsbOnly
    std::vector<SkippedNetwork> skipped;  // empty for UsbOnly and for requested subnets
    std::shared_ptr<const NetworkProber> prober;
    platform::UsbBackend* usb = nullptr;  // null: the system's
};

// Where a plan gets the machine's interface addresses; tests give their own.
using InterfaceLister = std::function<Result<std::vector<platform::InterfaceAddressRecord>, IoError>()>;

// Reads the inventory (a missing file is empty), finds the networks and prepares the prober.
Result<DiscoveryPlan, CliError> prepare_discovery(const std::optional<std::filesystem::path>& config,
                                                  DiscoveryOptions options);
Result<DiscoveryPlan, CliError> prepare_discovery(const std::optional<std::filesystem::path>& config,
                                                  DiscoveryOptions options, const InterfaceLister& lister);

// ---------------------------------------------------------------- the run

// A present USB printer-class device that could not be used; passed on unchanged.
using UsbDiscoveryFailure = UsbInspectionFailure;

struct DiscoveredUsbPrinter {
    ConnectedUsbInterface interface;
    std::optional<std::string> configured_name;
    std::optional<std::string> configured_profile;
    bool is_new() const { return !configured_name.has_value(); }
};

struct DiscoveredNetworkPrinter {
    std::string host;  // dotted decimal
    std::uint16_t port = 0;
    std::optional<std::string> interface;
    std::vector<std::string> configured_names;  // every matching inventory entry, inventory order
    std::optional<std::string> configured_profile;  // the first matching entry's
    bool is_new() const { return configured_names.empty(); }
    bool operator==(const DiscoveredNetworkPrinter&) const = default;
};

struct DiscoveryPrepared {
    std::filesystem::path inventory_path;
    DiscoveryOptions options;
    std::vector<ScanNetwork> targets;
    std::vector<SkippedNetwork> skipped;
};

struct DiscoveryProgress {
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
};

// Prepared first; then the USB printers and failures; then progress and network printers.
using DiscoveryEvent = std::variant<DiscoveryPrepared, DiscoveredUsbPrinter, UsbDiscoveryFailure,
                                    DiscoveredNetworkPrinter, DiscoveryProgress>;
// Called on the run's executor; the event is valid only during the call.
using DiscoverySink = std::function<void(const DiscoveryEvent&)>;

struct DiscoveryOutcome {
    InventoryLocation location;
    std::vector<DiscoveredUsbPrinter> usb_printers;          // sorted interface order
    std::vector<DiscoveredNetworkPrinter> network_printers;  // ascending address, one per address
    std::vector<UsbDiscoveryFailure> usb_failures;           // enumeration order
    bool new_usb_found = false;
    bool new_network_found = false;
};

// Completes when the consumer of the events can take more; the run waits on it before it
// starts further probes and before it reports each answer, so that a consumer that does not
// keep up holds the scan where it is instead of queuing its events.
using DiscoveryPace = std::function<boost::asio::awaitable<void>()>;

// Runs the plan. The caller's executor must run one handler at a time (the main context or a
// strand): the sink, the run and its probes share it. At most kMaxConcurrentProbes probes run
// at once; the next target starts when one finishes. Cancelling or destroying the run aborts
// every probe still connecting. The only error is EnumerateUsb.
boost::asio::awaitable<Result<DiscoveryOutcome, ApplicationError>> run_discovery(DiscoveryPlan plan,
                                                                                 DiscoverySink sink,
                                                                                 DiscoveryPace pace = nullptr);

}  // namespace kestrove

/*
 * Finds printers on USB and by TCP connection attempts across IPv4 subnets, and matches them with
 * the configured inventory. Options are checked first, then prepare_discovery turns them into a
 * plan holding the inventory, the networks and the prober, and run_discovery carries the plan out.
 * The run reports events to a sink as they happen and returns a sorted outcome at the end. Probes
 * run as separate coroutines, limited by a permit count, and hand their answers back through a
 * shared ProbeRun. That state has no lock, so the run and its probes must share an executor that
 * does not run them concurrently. Addresses are held as 32-bit numbers with the first octet most
 * significant.
 */
#include "app/features/printers/discover/discovery.h"
#include "app/features/printers/printers_errors.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <deque>
#include <exception>
#include <unordered_set>
#include <utility>

namespace kestrove {

namespace {

// A probe that found a listener.
struct FoundHost {
    std::optional<std::string> interface;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

}  // namespace

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 24 gives
// 0xFFFFFF00. The prefix must not exceed 32.
std::uint32_t prefix_mask(std::uint8_t prefix) {
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

Ipv4Subnet subnet_of(std::uint32_t address, std::uint8_t prefix) {
    return Ipv4Subnet{address & prefix_mask(prefix), prefix};
}

bool contains_address(const std::vector<std::uint32_t>& list, std::uint32_t address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace

// ---------------------------------------------------------------- networks and targets

namespace {

// Dotted decimal of an address held with the first octet most significant.
std::string ipv4_text(std::uint32_t a) {
    // For example, 0xC0A80125 gives 192.168.1.37.
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// The address with its host bits cleared equals the network (prefix 0 holds every address).
bool subnet_contains(const Ipv4Subnet& subnet, std::uint32_t address) {
    // If the stored network had host bits set, no address would ever match for that prefix.
    return (address & prefix_mask(subnet.prefix)) == subnet.network;
}

}  // namespace

std::vector<std::uint32_t> subnet_hosts(const Ipv4Subnet& subnet) {
    const std::uint32_t hostmask = ~prefix_mask(subnet.prefix);
    const std::uint32_t first = subnet.network;
    const std::uint32_t broadcast = first | hostmask;
    std::vector<std::uint32_t> hosts;
    if (subnet.prefix >= 31) {
        for (std::uint64_t a = first; a <= broadcast; ++a) hosts.push_back(static_cast<std::uint32_t>(a));
        return hosts;
    }
    // Only /16 and smaller are ever scanned, but a wider subnet must not wrap around either.
    hosts.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{hostmask} - 1, 1u << 20)));
    for (std::uint64_t a = std::uint64_t{first} + 1; a < broadcast; ++a) hosts.push_back(static_cast<std::uint32_t>(a));
    return hosts;
}

std::string_view to_string(SkipReason reason) {
    return reason == SkipReason::TooLarge ? "too_large" : "unusable_netmask";
}

// Computes without building a list how many targets TargetCursor will hand out for this network.
// The two must agree, or the progress would not end at its total. For a /24 the host mask is 255,
// which gives 254 hosts; one own address among them leaves 253.
std::uint64_t count_probe_targets(const ScanNetwork& network) {
    const std::uint32_t hostmask = ~prefix_mask(network.subnet.prefix);
    const std::uint32_t broadcast = network.subnet.network | hostmask;
    // Subtracting one from a /32, whose host mask is 0, would wrap around, so /31 and /32 take the
    // other branch and give 2 and 1.
    std::uint64_t hosts = network.subnet.prefix >= 31 ? std::uint64_t{hostmask} + 1 : std::uint64_t{hostmask} - 1;
    // Own addresses are counted once each, however often the list names them.
    std::vector<std::uint32_t> own = network.own_addresses;
    // std::unique removes only neighbouring duplicates, so the list has to be sorted first.
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    for (std::uint32_t address : own) {
        if (!subnet_contains(network.subnet, address)) continue;
        // The network and broadcast addresses of a /30 or wider were never counted as hosts, so an
        // own address equal to one of them must not be subtracted.
        const bool is_host = network.subnet.prefix >= 31 || (address != network.subnet.network && address != broadcast);
        if (is_host && hosts > 0) --hosts;
    }
    return hosts;
}

// Networks that overlap are counted in full each time, just as their targets are probed once for
// each network.
std::uint64_t count_probe_targets(const std::vector<ScanNetwork>& networks) {
    std::uint64_t total = 0;
    for (const auto& network : networks) total += count_probe_targets(network);
    return total;
}

// Drops the records that are not IPv4 and keeps the order of the rest; that order later decides
// which interface gives a network its name.
std::vector<InterfaceAddress> ipv4_interface_addresses(const std::vector<platform::InterfaceAddressRecord>& records) {
    std::vector<InterfaceAddress> out;
    for (const auto& record : records)
        if (record.is_ipv4) out.push_back(InterfaceAddress{record.interface_name, record.address, record.netmask});
    return out;
}

namespace {

std::vector<InterfaceAddress> interface_addresses_in_subnet(const std::vector<InterfaceAddress>& addresses,
                                                            const Ipv4Subnet& subnet) {
    std::vector<InterfaceAddress> out;
    for (const auto& entry : addresses)
        if (subnet_contains(subnet, entry.address)) out.push_back(entry);
    return out;
}

}  // namespace

// Chooses the networks of an automatic scan. Every address outside loopback ends up in a network
// or in the skipped list, except that a subnet already chosen is not added again.
NetworkSelection select_scan_networks(const std::vector<InterfaceAddress>& addresses) {
    NetworkSelection selection;
    for (const auto& entry : addresses) {
        // Loopback addresses are passed over without an entry in the skipped list.
        if ((entry.address >> 24) == 127) continue;
        const int ones = std::popcount(entry.netmask);
        const int leading = std::countl_one(entry.netmask);
        if (ones != leading) {
            selection.skipped.push_back(SkippedNetwork{entry.interface_name, std::nullopt, SkipReason::UnusableNetmask});
            continue;
        }
        const auto prefix = static_cast<std::uint8_t>(ones);
        const Ipv4Subnet subnet = subnet_of(entry.address, prefix);
        // An automatic scan takes only /24 and narrower; a /23 would already mean 510 hosts. Wider
        // subnets, down to /16, have to be requested explicitly.
        if (prefix < 24) {
            selection.skipped.push_back(SkippedNetwork{entry.interface_name, subnet, SkipReason::TooLarge});
            continue;
        }
        // Two interfaces in the same subnet lead to one scan, named after the interface listed
        // first.
        const bool known = std::any_of(selection.networks.begin(), selection.networks.end(),
                                       [&](const ScanNetwork& n) { return n.subnet == subnet; });
        if (!known) selection.networks.push_back(ScanNetwork{subnet, entry.interface_name, {}});
    }
    for (auto& network : selection.networks)
        for (const auto& entry : addresses)
            if (subnet_contains(network.subnet, entry.address)) network.own_addresses.push_back(entry.address);
    return selection;
}

// Gives one network for each requested subnet, in the same order and with repeats kept. A single
// subnet that is too large fails the whole request.
Result<std::vector<ScanNetwork>, ApplicationError> resolve_requested_subnets(const std::vector<Ipv4Subnet>& requested,
                                                                            const std::vector<InterfaceAddress>& addresses) {
    std::vector<ScanNetwork> networks;
    for (const auto& subnet : requested) {
        // /16, with 65534 hosts, is the widest that passes.
        if (subnet.prefix < 16) return Unexpected(printers_error::SubnetTooLargeToScan{subnet.to_string()});
        ScanNetwork network{subnet, std::nullopt, {}};
        const auto matches = interface_addresses_in_subnet(addresses, subnet);
        // The first interface with an address in the subnet gives the name. Without a match the
        // subnet is still scanned, only with no interface name, as it may be reached through a
        // router.
        if (!matches.empty()) network.interface = matches.front().interface_name;
        for (const auto& match : matches) network.own_addresses.push_back(match.address);
        networks.push_back(std::move(network));
    }
    return networks;
}

std::string describe_skipped_network(const SkippedNetwork& skipped) {
    // The subnet is tested as well as the reason because it is dereferenced below; an entry
    // without one gets the general text.
    if (skipped.reason == SkipReason::TooLarge && skipped.subnet)
        return fmt::format("{} ({}): larger than /24", skipped.interface, skipped.subnet->to_string());
    return fmt::format("{}: its netmask does not name a scannable subnet", skipped.interface);
}

std::vector<std::string> describe_skipped_networks(const std::vector<SkippedNetwork>& skipped) {
    std::vector<std::string> out;
    for (const auto& entry : skipped) out.push_back(describe_skipped_network(entry));
    return out;
}

namespace {

std::string join_skipped_descriptions(const std::vector<SkippedNetwork>& skipped) {
    return fmt::format("{}", fmt::join(describe_skipped_networks(skipped), "; "));
}

}  // namespace

std::optional<ApplicationError> no_discoverable_networks_error(DiscoveryScope scope,
                                                               const std::vector<SkippedNetwork>& skipped) {
    // Only a scan limited to the network fails for lack of networks. With USB included the run
    // goes on, and its network part has zero targets.
    if (scope != DiscoveryScope::NetworkOnly) return std::nullopt;
    // The detail brings its own leading colon and stays empty when nothing was skipped.
    std::string detail;
    if (!skipped.empty()) detail = ": " + join_skipped_descriptions(skipped);
    return printers_error::NoDiscoverableSubnets{std::move(detail)};
}

// Fills in the defaults and refuses combinations that make no sense, for every caller alike. No
// transport means both USB and network.
Result<DiscoveryOptions, CliError> discovery_options(std::optional<PrinterTransport> transport,
                                                     std::optional<std::uint16_t> port,
                                                     std::vector<Ipv4Subnet> subnets,
                                                     std::optional<std::uint64_t> timeout_ms) {
    DiscoveryOptions options;
    if (transport == PrinterTransport::Usb) {
        // The values are still optional here, so an option that merely repeats the default is
        // refused with USB too.
        if (!subnets.empty() || port || timeout_ms) return Unexpected(printers_error::NetworkScanOptionForUsbDiscovery{});
        options.scope = DiscoveryScope::UsbOnly;
        return options;
    }
    options.port = port.value_or(kDefaultDiscoveryPort);
    // Port 0 cannot be connected to. A timeout of 0 is not refused.
    if (options.port == 0) return Unexpected(CliError(printers_error::InvalidPrinterPort{}));
    options.timeout_ms = timeout_ms.value_or(kDefaultDiscoveryTimeoutMs);
    // USB has already returned above, so a transport that is set at this point means network only.
    options.scope = transport ? DiscoveryScope::NetworkOnly : DiscoveryScope::UsbAndNetwork;
    options.requested_subnets = std::move(subnets);
    return options;
}

// ---------------------------------------------------------------- probing

asio::awaitable<bool> TcpProber::probe(std::uint32_t address, std::uint16_t port, std::uint64_t timeout_ms) const {
    // True if a TCP connection is accepted within the timeout. No data is sent to the host; the
    // socket is closed as soon as the connection is made.
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    asio::steady_timer deadline(executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(address), port);
    // The deadline counts from here; a sum that cannot be represented means no deadline.
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    // Compared as milliseconds before anything is added, so a huge timeout such as UINT64_MAX
    // cannot overflow the time point.
    const bool bounded = timeout_ms < static_cast<std::uint64_t>(room.count());
    if (bounded)
        deadline.expires_at(now + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms)));
    else
        deadline.expires_at(std::chrono::steady_clock::time_point::max());
    // With as_tuple a refused connection is an ordinary result, which ends the race at once. As an
    // exception it would not count as a success for ||, and the probe would wait for the deadline
    // even though the host had answered.
    auto result = co_await (socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable)) ||
                            deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (result.index() != 0) co_return false;  // the deadline came first
    const auto [ec] = std::get<0>(result);
    boost::system::error_code ignored;
    socket.close(ignored);
    // The connect finished before the deadline, but it may have failed, for example because the
    // port is closed.
    co_return !ec;
}

// ---------------------------------------------------------------- the plan

Result<DiscoveryPlan, CliError> prepare_discovery(const std::optional<std::filesystem::path>& config,
                                                  DiscoveryOptions options) {
    // The lambda names its return type because KESTROVE_TRY has to return the error from inside
    // it.
    const InterfaceLister system = []() -> InterfaceLister::result_type {
        return KESTROVE_TRY(platform::list_interface_addresses());
    };
    return prepare_discovery(config, std::move(options), system);
}

// Does the blocking work before the run: it reads the inventory and lists the interfaces, but
// sends nothing to the network. The lister is a parameter so that the interface list can come from
// somewhere other than the system.
Result<DiscoveryPlan, CliError> prepare_discovery(const std::optional<std::filesystem::path>& config,
                                                  DiscoveryOptions options, const InterfaceLister& lister) {
    DiscoveryPlan plan;
    auto inventory = KESTROVE_TRY(load_inventory_or_empty(config));
    auto location = KESTROVE_TRY(inventory_file_location(config));
    plan.inventory = std::move(inventory);
    plan.location = std::move(location);
    // A scan of USB alone never calls the lister, so it cannot fail because of the network
    // interfaces.
    if (scope_includes_network(options.scope)) {
        auto records = lister();
        if (!records) return Unexpected(CliError(printers_error::EnumerateNetworkInterfaces{records.error()}));
        const auto addresses = ipv4_interface_addresses(*records);
        // Requested subnets replace the automatic selection completely, and the skipped list then
        // stays empty.
        if (!options.requested_subnets.empty()) {
            auto networks = KESTROVE_TRY(resolve_requested_subnets(options.requested_subnets, addresses));
            plan.networks = std::move(networks);
        } else {
            auto selection = select_scan_networks(addresses);
            plan.networks = std::move(selection.networks);
            plan.skipped = std::move(selection.skipped);
        }
        // Reached only after an automatic selection, because every requested subnet that passes
        // gives a network.
        if (plan.networks.empty()) {
            if (auto error = no_discoverable_networks_error(options.scope, plan.skipped)) return Unexpected(CliError(*error));
        }
    }
    // Moved last, since the scope and the requested subnets are read above.
    plan.options = std::move(options);
    // run_discovery probes through this pointer alone, so it must be set; the USB backend, in
    // contrast, may be null and then falls back to the system's.
    plan.prober = std::make_shared<TcpProber>();
    return plan;
}

// ---------------------------------------------------------------- the run

namespace {

bool scope_includes_usb(DiscoveryScope scope) { return scope != DiscoveryScope::NetworkOnly; }

// The USB finds, one per assignment, with the assigned entry's name and profile.
std::vector<DiscoveredUsbPrinter> discovered_usb_printers(const std::vector<UsbAssignment>& assignments,
                                                          const std::vector<UsbPrinterEntry>& entries) {
    std::vector<DiscoveredUsbPrinter> printers;
    for (const auto& assignment : assignments) {
        DiscoveredUsbPrinter printer{assignment.interface, std::nullopt, std::nullopt};
        // An interface that no inventory entry claims is still reported, without name or profile.
        // The index refers to the same entry list that was given to the assignment, and the bounds
        // check guards the access.
        if (assignment.assigned && assignment.entry_index < entries.size()) {
            printer.configured_name = entries[assignment.entry_index].name;
            printer.configured_profile = entries[assignment.entry_index].profile;
        }
        printers.push_back(std::move(printer));
    }
    return printers;
}

// The network find with the names of every inventory entry at exactly that address and port.
DiscoveredNetworkPrinter match_discovered_network_printer(const std::vector<NetworkPrinterEntry>& entries,
                                                          const FoundHost& host) {
    DiscoveredNetworkPrinter printer;
    printer.host = ipv4_text(host.address);
    printer.port = host.port;
    printer.interface = host.interface;
    const asio::ip::address_v4 address(host.address);
    bool first = true;
    for (const auto& entry : entries) {
        if (!formatted_text_equals(address, host.port, entry)) continue;
        printer.configured_names.push_back(entry.name);
        // Several entries can share one address and port. All their names are listed, but the
        // profile is that of the first match, even if a later entry has a different one.
        if (first) printer.configured_profile = entry.profile;
        first = false;
    }
    return printer;
}

// Stable, by address ascending.
void sort_discovered_hosts(std::vector<FoundHost>& hosts) {
    // Being stable, the sort leaves the earliest answer first among equal addresses, and that is
    // the one std::unique keeps afterwards.
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const FoundHost& a, const FoundHost& b) { return a.address < b.address; });
}

// The probes of one run in flight, and their answers waiting for the run. Lives on the run's
// executor only; probe completions keep it alive after the run is gone.
struct ProbeRun {
    explicit ProbeRun(const asio::any_io_executor& executor) : wake(executor) {}

    // The counting semaphore of the run: a probe holds one permit while it connects.
    std::size_t permits = kMaxConcurrentProbes;
    asio::steady_timer wake;  // cancelled when an answer arrives
    // An empty element stands for a probe that finished without finding anything; it is still
    // queued because it counts towards the progress.
    std::deque<std::optional<FoundHost>> answers;
    std::vector<std::shared_ptr<asio::cancellation_signal>> active;  // one slot per permit
    // Indexes in active whose probe has ended. Reusing them keeps active from growing beyond the
    // number of permits.
    std::vector<std::size_t> free_slots;
    // Goes up exactly when permits goes down, so the two always add up to kMaxConcurrentProbes.
    std::size_t in_flight = 0;
    bool aborted = false;

    // Asks every running probe to stop. A probe's completion may clear its slot but never resizes
    // active, so the loop stays valid even if a completion runs during it. The flag is set first
    // so that late completions no longer queue answers.
    void abort() {
        aborted = true;
        for (auto& signal : active)
            if (signal) signal->emit(asio::cancellation_type::terminal);
    }
};

// Walks the targets of the plan's networks in order, host lists built one network at a time.
class TargetCursor {
public:
    // Keeps a reference, and the targets it returns point into the same vector, so the networks
    // must outlive the cursor and stay unchanged.
    explicit TargetCursor(const std::vector<ScanNetwork>& networks) : networks_(networks) {}
    struct Target {
        std::uint32_t address;
        const ScanNetwork* network;
    };
    std::optional<Target> next() {
        for (;;) {
            if (network_ < networks_.size() && hosts_loaded_ && index_ < hosts_.size()) {
                const std::uint32_t address = hosts_[index_++];
                if (contains_address(networks_[network_].own_addresses, address)) continue;
                return Target{address, &networks_[network_]};
            }
            // On the very first call nothing is loaded yet, so the index stays at 0; later this
            // point is reached only when the current list is exhausted.
            if (hosts_loaded_) {
                ++network_;
                hosts_loaded_ = false;
            }
            if (network_ >= networks_.size()) return std::nullopt;
            // A /16 takes 65534 addresses of four bytes, about 256 KiB, so holding one list at a
            // time limits the memory when several subnets are requested.
            hosts_ = subnet_hosts(networks_[network_].subnet);
            index_ = 0;
            hosts_loaded_ = true;
        }
    }

private:
    const std::vector<ScanNetwork>& networks_;
    std::size_t network_ = 0;
    std::vector<std::uint32_t> hosts_;
    std::size_t index_ = 0;
    bool hosts_loaded_ = false;
};

// One probe task: the prober's answer as a find, or nothing.
asio::awaitable<std::optional<FoundHost>> probe_host(std::shared_ptr<const NetworkProber> prober,
                                                     std::uint32_t address, std::uint16_t port,
                                                     std::uint64_t timeout_ms, std::optional<std::string> interface) {
    // The parameters are taken by value because start_probe returns long before this finishes; the
    // shared pointer also keeps the prober alive if the plan is destroyed first.
    const bool listening = co_await prober->probe(address, port, timeout_ms);
    if (!listening) co_return std::nullopt;
    co_return FoundHost{std::move(interface), address, port};
}

// Spawns one probe and books its permit and slot. The caller must have checked that a permit is
// free, as the unsigned count would otherwise wrap around.
void start_probe(const std::shared_ptr<ProbeRun>& run, const asio::any_io_executor& executor,
                 const DiscoveryPlan& plan, const TargetCursor::Target& target) {
    --run->permits;
    ++run->in_flight;
    std::size_t slot;
    if (!run->free_slots.empty()) {
        slot = run->free_slots.back();
        run->free_slots.pop_back();
    } else {
        slot = run->active.size();
        run->active.emplace_back();
    }
    // The completion handler holds a copy of this signal, so the signal outlives the coroutine
    // whose cancellation slot belongs to it.
    auto signal = std::make_shared<asio::cancellation_signal>();
    run->active[slot] = signal;
    // The bound slot is what lets ProbeRun::abort reach this one coroutine. The handler owns a
    // share of the run, so it can give back its permit even when run_discovery has already ended.
    asio::co_spawn(executor,
                   probe_host(plan.prober, target.address, plan.options.port, plan.options.timeout_ms,
                              target.network->interface),
                   asio::bind_cancellation_slot(
                       signal->slot(), [run, slot, signal](std::exception_ptr error, std::optional<FoundHost> found) {
                           // The slot is released only if it still holds this probe's own signal,
                           // so a slot that was given to another probe is never cleared by
                           // mistake.
                           if (run->active[slot] == signal) {
                               run->active[slot].reset();
                               run->free_slots.push_back(slot);
                           }
                           ++run->permits;
                           --run->in_flight;
                           // Nobody reads the answers after an abort, so only the bookkeeping
                           // above is still done.
                           if (run->aborted) return;
                           // A probe that ended abnormally found nothing.
                           run->answers.push_back(error ? std::nullopt : std::move(found));
                           // Has no effect if the run is not waiting; the run looks at the answers
                           // before it waits, so it finds this one anyway.
                           run->wake.cancel();
                       }));
}

// Stops the remaining probes when run_discovery is left early, by cancellation or by an exception
// from the sink or the pace. After a normal end none are in flight and it does nothing.
struct AbortOnExit {
    std::shared_ptr<ProbeRun> run;
    ~AbortOnExit() {
        if (run && run->in_flight > 0) run->abort();
    }
};

}  // namespace

// Reports the plan first, then USB, then the network. The sink gets network finds in the order of
// their answers, while the outcome lists them by address. An empty pace means the run never pauses
// for its reader.
asio::awaitable<Result<DiscoveryOutcome, ApplicationError>> run_discovery(DiscoveryPlan plan, DiscoverySink sink,
                                                                          DiscoveryPace pace) {
    sink(DiscoveryPrepared{plan.location.path, plan.options, plan.networks, plan.skipped});

    DiscoveryOutcome outcome;
    if (scope_includes_usb(plan.options.scope)) {
        auto& usb = plan.usb != nullptr ? *plan.usb : platform::system_usb_backend();
        auto listed = enumerate_usb_printer_interfaces(usb);
        // A failure to list USB ends the whole run, so no network probe is started even if the
        // scope includes the network.
        if (!listed) co_return Unexpected(listed.error());
        // Sorted before the assignment, which therefore does not depend on the order in which the
        // system lists the devices.
        sort_connected_usb_interfaces(listed->interfaces);
        const auto configured = usb_printers(plan.inventory);
        const auto assigned = assign_usb_interfaces(configured, std::move(listed->interfaces));
        outcome.usb_printers = discovered_usb_printers(assigned.assignments, configured);
        outcome.usb_failures = std::move(listed->failures);
        for (const auto& printer : outcome.usb_printers) sink(printer);
        for (const auto& failure : outcome.usb_failures) sink(failure);
    }

    if (scope_includes_network(plan.options.scope)) {
        const auto configured = network_printers(plan.inventory);
        const std::uint64_t total = count_probe_targets(plan.networks);
        std::uint64_t completed = 0;
        // Sent before any probe, so the reader knows the total from the start, even when it is
        // zero.
        sink(DiscoveryProgress{0, total});
        auto executor = co_await asio::this_coro::executor;
        auto run = std::make_shared<ProbeRun>(executor);
        AbortOnExit abort_on_exit{run};
        TargetCursor targets(plan.networks);
        // One target is always fetched ahead, so the loop can tell whether any are left without
        // starting a probe.
        std::optional<TargetCursor::Target> pending = targets.next();
        // The address alone identifies a find, because all probes of a run use the same port.
        std::unordered_set<std::uint32_t> reported;
        std::vector<FoundHost> found;
        for (;;) {
            // Awaited before new probes start, so a slow reader keeps the scan from going ahead.
            // Probes already running still finish meanwhile and queue their answers.
            if (pace) co_await pace();
            // Targets go to the probes as permits free up; never more than the permits at once.
            while (pending && run->permits > 0) {
                start_probe(run, executor, plan, *pending);
                pending = targets.next();
            }
            if (run->answers.empty()) {
                // With no probe in flight every permit is free, so the loop above would have
                // started any target left. Reaching this point therefore means that everything has
                // been probed.
                if (run->in_flight == 0) break;
                // Only a cancel from a finished probe, or of this coroutine, ends the wait. There
                // is no suspension between the check for answers and the wait, so an answer cannot
                // slip in unnoticed.
                run->wake.expires_at(asio::steady_timer::time_point::max());
                (void)co_await run->wake.async_wait(asio::as_tuple(asio::use_awaitable));
                auto state = co_await asio::this_coro::cancellation_state;
                // The wait ends with the same error in both cases, so the state has to be asked.
                // Throwing unwinds the frame, and AbortOnExit then cancels the running probes.
                if (state.cancelled() != asio::cancellation_type::none)
                    throw boost::system::system_error(asio::error::operation_aborted);
                continue;
            }
            while (!run->answers.empty()) {
                // More answers may be queued during this wait, which is why the front element is
                // taken only afterwards.
                if (pace) co_await pace();
                auto answer = std::move(run->answers.front());
                run->answers.pop_front();
                if (answer) {
                    // The insertion fails for an address already reported, as happens when
                    // requested subnets overlap, so the sink sees each host once.
                    if (reported.insert(answer->address).second)
                        sink(match_discovered_network_printer(configured, *answer));
                    found.push_back(std::move(*answer));
                }
                // Counts every answer, including misses and repeated hosts, and so reaches the
                // total exactly when all probes have answered.
                ++completed;
                sink(DiscoveryProgress{completed, total});
            }
        }
        // Sorting puts repeated addresses next to each other, which std::unique needs. Answers
        // from .20, .5 and again .20 leave .5 and .20.
        sort_discovered_hosts(found);
        found.erase(std::unique(found.begin(), found.end(),
                                [](const FoundHost& a, const FoundHost& b) { return a.address == b.address; }),
                    found.end());
        for (const auto& host : found)
            outcome.network_printers.push_back(match_discovered_network_printer(configured, host));
    }

    outcome.location = std::move(plan.location);
    // These flags are taken from the finished lists, so a run without USB or network finds leaves
    // the matching flag false.
    outcome.new_usb_found = std::any_of(outcome.usb_printers.begin(), outcome.usb_printers.end(),
                                        [](const DiscoveredUsbPrinter& p) { return p.is_new(); });
    outcome.new_network_found = std::any_of(outcome.network_printers.begin(), outcome.network_printers.end(),
                                            [](const DiscoveredNetworkPrinter& p) { return p.is_new(); });
    co_return outcome;
}

}  // namespace kestrove

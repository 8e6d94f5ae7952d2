// Discovery networks, targets and the run: network selection from interface addresses, the
// options, and runs over a scripted prober and the fake USB layer (event order, matching,
// ordering, the probe limit, dropping a run), plus the TCP prober against loopback.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <set>

#include "app/features/printers/model.h"
#include "app/core/value_text.h"
#include "app/features/printers/discover/discovery.h"
#include "app/platform/usb/usb_fake.h"
#include "app/features/printers/printers_errors.h"
#include "tests/support/fake_usb_printer.h"
#include "tests/support/discovery_listeners.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace asio = boost::asio;

// Checks discovery from the inside, stage by stage: interface addresses and options become scan
// networks, these become a plan, and the plan is run as a coroutine that reports events and
// returns an outcome. The network tests call the selection functions directly with made-up
// addresses. The run tests build a plan by hand, with a scripted prober or fake USB devices, and
// drive it on an io_context of their own, so timing and order are under the test's control. The
// last test uses the real TCP prober on loopback.
std::uint32_t ip(const char* text) {
    std::uint32_t out = 0;
    EXPECT_TRUE(parse_ipv4(text, out)) << text;
    return out;
}
// The text must be a valid subnet: the result is dereferenced without a check.
Ipv4Subnet cidr(const char* text) { return *parse_cidr_subnet(text); }

// ---------------------------------------------------------------- networks and targets

TEST(DiscoveryNetworks, HostsOfASubnet) {
    // Network and broadcast address are left out: 256 - 2 = 254.
    EXPECT_EQ(subnet_hosts(cidr("10.0.0.0/24")).size(), 254u);
    EXPECT_EQ(subnet_hosts(cidr("10.0.0.0/24")).front(), ip("10.0.0.1"));
    EXPECT_EQ(subnet_hosts(cidr("10.0.0.0/24")).back(), ip("10.0.0.254"));
    EXPECT_EQ(subnet_hosts(cidr("10.0.0.8/30")), (std::vector<std::uint32_t>{ip("10.0.0.9"), ip("10.0.0.10")}));
    // A /31 has no network or broadcast address to leave out, so both of its addresses count; a
    // /32 is its one address.
    EXPECT_EQ(subnet_hosts(cidr("10.0.0.8/31")), (std::vector<std::uint32_t>{ip("10.0.0.8"), ip("10.0.0.9")}));
    EXPECT_EQ(subnet_hosts(cidr("10.0.0.7/32")), (std::vector<std::uint32_t>{ip("10.0.0.7")}));
    EXPECT_EQ(subnet_hosts(cidr("192.168.0.0/16")).size(), 65534u);
    // This subnet ends at the largest 32-bit value, where a loop that counts past the end would
    // wrap to 0.
    EXPECT_EQ(subnet_hosts(cidr("255.255.255.0/24")).back(), ip("255.255.255.254"));
}

TEST(DiscoveryNetworks, AutomaticSelection) {
    const std::vector<InterfaceAddress> addresses = {
        {"lo", ip("127.0.0.1"), ip("255.0.0.0")},
        {"eth0", ip("192.168.1.20"), ip("255.255.255.0")},
        {"eth1", ip("192.168.1.21"), ip("255.255.255.0")},  // same /24: one network, two own addresses
        {"Ethernet", ip("10.1.2.3"), ip("255.255.0.0")},
        {"Wi-Fi", ip("10.9.9.9"), ip("255.0.255.0")},
        {"any", ip("172.16.0.1"), ip("0.0.0.0")},
        {"ptp", ip("10.5.5.5"), ip("255.255.255.255")},
    };
    const auto selection = select_scan_networks(addresses);
    ASSERT_EQ(selection.networks.size(), 2u);
    EXPECT_EQ(selection.networks[0],
              (ScanNetwork{cidr("192.168.1.0/24"), "eth0", {ip("192.168.1.20"), ip("192.168.1.21")}}));
    // 254 hosts less the two own addresses.
    EXPECT_EQ(count_probe_targets(selection.networks[0]), 252u);
    // A /32 is small enough to be selected, although its only address is the machine's own and
    // leaves nothing to probe.
    EXPECT_EQ(selection.networks[1], (ScanNetwork{cidr("10.5.5.5/32"), "ptp", {ip("10.5.5.5")}}));
    EXPECT_EQ(count_probe_targets(selection.networks[1]), 0u);
    ASSERT_EQ(selection.skipped.size(), 3u);
    // Skipped networks keep the order of the interfaces. One without a usable netmask has no
    // subnet to show, so only its name is given.
    EXPECT_EQ(describe_skipped_networks(selection.skipped),
              (std::vector<std::string>{"Ethernet (10.1.0.0/16): larger than /24",
                                        "Wi-Fi: its netmask does not name a scannable subnet",
                                        "any (0.0.0.0/0): larger than /24"}));
    EXPECT_EQ(to_string(selection.skipped[1].reason), "unusable_netmask");
    EXPECT_EQ(to_string(selection.skipped[2].reason), "too_large");
}

TEST(DiscoveryNetworks, RequestedSubnets) {
    const std::vector<InterfaceAddress> addresses = {{"lo", ip("127.0.0.1"), ip("255.0.0.0")}};
    auto networks = resolve_requested_subnets({cidr("127.0.0.0/24"), cidr("10.42.0.0/24"), cidr("10.42.0.0/24")}, addresses);
    ASSERT_TRUE(networks);
    ASSERT_EQ(networks->size(), 3u);
    EXPECT_EQ((*networks)[0], (ScanNetwork{cidr("127.0.0.0/24"), "lo", {ip("127.0.0.1")}}));
    EXPECT_EQ((*networks)[1], (ScanNetwork{cidr("10.42.0.0/24"), std::nullopt, {}}));
    // Only the first subnet holds an own address, and the repeated one is counted again: requests
    // are not merged.
    EXPECT_EQ(count_probe_targets(*networks), 253u + 254u + 254u);

    // /16 is the widest subnet that may be requested, against /24 for the automatic selection.
    auto sixteen = resolve_requested_subnets({cidr("192.168.0.0/16")}, addresses);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(count_probe_targets(*sixteen), 65534u);

    for (const char* wide : {"192.168.1.0/15", "0.0.0.0/0"}) {
        // One subnet that is too wide refuses the whole request, even after one that would do.
        auto refused = resolve_requested_subnets({cidr("10.0.0.0/24"), cidr(wide)}, addresses);
        ASSERT_FALSE(refused) << wide;
        EXPECT_TRUE(refused.error().is<printers_error::SubnetTooLargeToScan>());
    }
    EXPECT_EQ(resolve_requested_subnets({cidr("192.168.1.0/15")}, addresses).error().message(),
              "subnet 192.168.0.0/15 is too large to scan (at most /16)");
}

TEST(DiscoveryNetworks, NoDiscoverableNetworks) {
    // With USB in scope a run is still worthwhile without networks, so this is an error for a
    // network-only discovery alone.
    EXPECT_FALSE(no_discoverable_networks_error(DiscoveryScope::UsbAndNetwork, {}));
    EXPECT_EQ(no_discoverable_networks_error(DiscoveryScope::NetworkOnly, {})->message(),
              "no directly connected IPv4 network is small enough to scan automatically (at most /24)");
    const std::vector<SkippedNetwork> skipped = {{"Ethernet", cidr("10.0.0.0/16"), SkipReason::TooLarge},
                                                 {"Wi-Fi", std::nullopt, SkipReason::UnusableNetmask}};
    const auto error = no_discoverable_networks_error(DiscoveryScope::NetworkOnly, skipped);
    EXPECT_EQ(error->message(),
              "no directly connected IPv4 network is small enough to scan automatically (at most /24): Ethernet "
              "(10.0.0.0/16): larger than /24; Wi-Fi: its netmask does not name a scannable subnet");
    // The advice to pass an option is added for the command line only; the application error stays
    // free of it, as the HTTP interface has no such option.
    EXPECT_EQ(CliError(*error).message(), error->message() + "; pass --subnet <CIDR>");
}

TEST(DiscoveryNetworks, Options) {
    auto defaults = discovery_options(std::nullopt, std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(defaults);
    // Without a transport both kinds are searched, on port 9100 with a time-out of 1000 ms.
    EXPECT_EQ(*defaults, (DiscoveryOptions{DiscoveryScope::UsbAndNetwork, {}, 9100, 1000}));
    // A time-out of 0 is accepted and kept as given, unlike port 0 below.
    auto network = discovery_options(PrinterTransport::Network, 9200, {cidr("10.0.0.0/24")}, 0);
    ASSERT_TRUE(network);
    EXPECT_EQ(*network, (DiscoveryOptions{DiscoveryScope::NetworkOnly, {cidr("10.0.0.0/24")}, 9200, 0}));
    EXPECT_EQ(discovery_options(PrinterTransport::Usb, std::nullopt, {}, std::nullopt)->scope, DiscoveryScope::UsbOnly);

    struct Refused {
        std::optional<PrinterTransport> transport;
        std::optional<std::uint16_t> port;
        std::vector<Ipv4Subnet> subnets;
        std::optional<std::uint64_t> timeout;
        std::string message;
    };
    const std::string usb_message = "--subnet, --port, and --timeout are only valid when discovering network printers";
    // Each network option is refused by itself when only USB is searched. Port 0 is refused with
    // and without a transport.
    const Refused cases[] = {
        {PrinterTransport::Usb, 9100, {}, std::nullopt, usb_message},
        {PrinterTransport::Usb, std::nullopt, {cidr("10.0.0.0/24")}, std::nullopt, usb_message},
        {PrinterTransport::Usb, std::nullopt, {}, 500, usb_message},
        {std::nullopt, 0, {}, std::nullopt, "printer port must be between 1 and 65535"},
        {PrinterTransport::Network, 0, {}, std::nullopt, "printer port must be between 1 and 65535"},
    };
    for (const auto& c : cases) {
        auto result = discovery_options(c.transport, c.port, c.subnets, c.timeout);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST(DiscoveryNetworks, PreparePlan) {
    // Stands in for the system's interface list. Of these three records only Ethernet ends up in
    // the plan, as skipped: loopback is ignored, and so is the record marked false.
    const auto lister = [] {
        return Result<std::vector<platform::InterfaceAddressRecord>, IoError>(std::vector<platform::InterfaceAddressRecord>{
            {"lo", true, ip("127.0.0.1"), ip("255.0.0.0")},
            {"lo", false, 0, 0},
            {"Ethernet", true, ip("10.1.2.3"), ip("255.255.0.0")}});
    };
    testing::TempDir dir;
    const auto config = dir / "printers.toml";  // missing: an empty inventory
    // Nothing to scan on the network, yet the plan is made, because USB remains. The skipped
    // network is kept in it for reporting.
    auto both = prepare_discovery(config, *discovery_options(std::nullopt, std::nullopt, {}, std::nullopt), lister);
    ASSERT_TRUE(both) << both.error().message();
    EXPECT_TRUE(both->networks.empty());
    ASSERT_EQ(both->skipped.size(), 1u);
    EXPECT_TRUE(both->location.is_explicit);

    // The same interfaces without USB leave nothing to do. This error is already the command
    // line's, with the advice to pass a subnet.
    auto network = prepare_discovery(config, *discovery_options(PrinterTransport::Network, std::nullopt, {}, std::nullopt), lister);
    ASSERT_FALSE(network);
    EXPECT_EQ(network.error().message(),
              "no directly connected IPv4 network is small enough to scan automatically (at most /24): Ethernet "
              "(10.1.0.0/16): larger than /24; pass --subnet <CIDR>");

    const auto failing = [] {
        return Result<std::vector<platform::InterfaceAddressRecord>, IoError>(Unexpected(IoError::other("no access")));
    };
    // A failing interface list is an error even though USB could still be searched: only an empty
    // selection is tolerated.
    auto unreadable = prepare_discovery(config, *discovery_options(std::nullopt, std::nullopt, {}, std::nullopt), failing);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "could not enumerate network interfaces: no access");
    // USB alone never reads the interfaces.
    EXPECT_TRUE(prepare_discovery(config, *discovery_options(PrinterTransport::Usb, std::nullopt, {}, std::nullopt), failing));

    // The inventory is read for every scope, since USB finds are matched against it too; a broken
    // file therefore stops a USB-only discovery.
    testing::write_file(config, "not toml [");
    auto broken = prepare_discovery(config, *discovery_options(PrinterTransport::Usb, std::nullopt, {}, std::nullopt), lister);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().application()->is<printers_error::InvalidPrinterConfiguration>());
}

// ---------------------------------------------------------------- runs

// Answers after a delay per address; records how many probes run at once.
class ScriptedProber final : public NetworkProber {
public:
    // The addresses that answer yes once their delay is over; all others answer no.
    std::set<std::uint32_t> listening;
    std::map<std::uint32_t, int> delay_ms;  // default 5
    // The counters are mutable because probe() is const, and plain integers because each test runs
    // its io_context on one thread.
    mutable int running = 0;
    // The highest value `running` has reached, for checking the probe limit.
    mutable int most_running = 0;
    mutable int started = 0;
    // Probes whose wait ended with an exception, as it does when the run is cancelled.
    mutable int aborted = 0;

    // Counts itself in, waits out the delay of its address on the run's own executor, then looks
    // the address up in `listening`. Port and time-out are ignored.
    asio::awaitable<bool> probe(std::uint32_t address, std::uint16_t, std::uint64_t) const override {
        ++started;
        ++running;
        most_running = std::max(most_running, running);
        // Counts the probe out on every way of leaving: an answer, an exception, or the coroutine
        // being destroyed while it waits.
        struct Leave {
            int& running;
            ~Leave() { --running; }
        } leave{running};
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto it = delay_ms.find(address);
        timer.expires_after(std::chrono::milliseconds(it == delay_ms.end() ? 5 : it->second));
        try {
            co_await timer.async_wait(asio::use_awaitable);
        } catch (...) {
            // Counted and passed on: if the exception stopped here, a cancelled probe would look
            // like one that got an answer.
            ++aborted;
            throw;
        }
        co_return listening.count(address) > 0;
    }
};

// Keeps what a run reports, once as the sequence of event kinds and once as values sorted by type,
// so a test can check order and content separately.
struct Recorded {
    std::vector<std::string> kinds;
    std::vector<DiscoveryProgress> progress;
    std::vector<DiscoveredNetworkPrinter> network;
    std::vector<DiscoveredUsbPrinter> usb;
    std::vector<UsbDiscoveryFailure> failures;
    // The returned function writes to this object through `this`, so the object must stay in place
    // until the run has ended.
    DiscoverySink sink() {
        return [this](const DiscoveryEvent& e) {
            // Indexed by the position of the event's type in the variant, so the names must stand
            // in the same order as its alternatives, with one for each.
            static const char* names[] = {"prepared", "usb", "usb_failure", "network", "progress"};
            kinds.push_back(names[e.index()]);
            if (auto* p = std::get_if<DiscoveryProgress>(&e)) progress.push_back(*p);
            if (auto* n = std::get_if<DiscoveredNetworkPrinter>(&e)) network.push_back(*n);
            if (auto* u = std::get_if<DiscoveredUsbPrinter>(&e)) usb.push_back(*u);
            if (auto* f = std::get_if<UsbDiscoveryFailure>(&e)) failures.push_back(*f);
        };
    }
};

// Builds a plan without prepare_discovery(), so neither the configuration file nor the interfaces
// are read. The inventory stays as the plan's default, and a test with USB in scope sets `usb`
// itself.
DiscoveryPlan network_plan(std::vector<ScanNetwork> networks, std::shared_ptr<const NetworkProber> prober,
                           DiscoveryScope scope = DiscoveryScope::NetworkOnly) {
    DiscoveryPlan plan;
    plan.options.scope = scope;
    plan.options.port = 9100;
    plan.networks = std::move(networks);
    plan.prober = std::move(prober);
    return plan;
}

// Runs a plan on an io_context of its own and returns the outcome once the coroutine has stored
// it. The sink is called during this function only, so it may refer to the caller's locals.
Result<DiscoveryOutcome, ApplicationError> run_to_end(DiscoveryPlan plan, DiscoverySink sink) {
    asio::io_context io;
    std::optional<Result<DiscoveryOutcome, ApplicationError>> result;
    // Named: the coroutine refers to the lambda's captures while it runs.
    auto body = [&]() -> asio::awaitable<void> { result.emplace(co_await run_discovery(std::move(plan), std::move(sink))); };
    asio::co_spawn(
        io, body(),
        [](std::exception_ptr e) {
            // Lets an exception from the run come out of run_for() and fail the test.
            if (e) std::rethrow_exception(e);
        });
    // Returns as soon as no work is left; the 30 seconds only limit a run that hangs.
    io.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(result.has_value());
    // A result has to be returned even if the run did not end. The error type has no meaning here;
    // the expectation above has already reported the failure.
    return result ? std::move(*result) : Unexpected(core_error::NoUserConfigDirectory{});
}

TEST(DiscoveryRun, EventOrderMatchingAndOrderOfFinds) {
    auto prober = std::make_shared<ScriptedProber>();
    prober->listening = {ip("10.0.0.3"), ip("10.0.0.20"), ip("10.0.0.100")};
    // All three addresses are among the first 128 probes and so start together, which leaves the
    // delays to decide the order: .20 after 1 ms, .3 after 30, .100 after 60.
    prober->delay_ms = {{ip("10.0.0.20"), 1}, {ip("10.0.0.3"), 30}, {ip("10.0.0.100"), 60}};
    auto plan = network_plan({ScanNetwork{cidr("10.0.0.0/24"), "eth0", {ip("10.0.0.1")}}}, prober);
    plan.inventory.printers = {
        {"back", std::nullopt, NetworkEndpoint{"10.0.0.3", 9100}},
        {"front", "p1", NetworkEndpoint{"10.0.0.3", 9100}},
        {"side", std::nullopt, NetworkEndpoint{"10.0.0.3", 9101}},
        {"named", std::nullopt, NetworkEndpoint{"printer.local", 9100}},
        {"padded", std::nullopt, NetworkEndpoint{"10.0.0.020", 9100}},
    };
    Recorded events;
    auto outcome = run_to_end(std::move(plan), events.sink());
    ASSERT_TRUE(outcome);
    ASSERT_EQ(events.kinds.front(), "prepared");
    // One event with 0 completed before the first probe, then one for each of the 253 probes.
    ASSERT_EQ(events.progress.size(), 254u);
    EXPECT_EQ(events.progress.front().completed, 0u);
    EXPECT_EQ(events.progress.front().total, 253u);
    EXPECT_EQ(events.progress.back().completed, 253u);
    EXPECT_EQ(events.kinds.back(), "progress");
    // Network finds come in completion order, each just before the progress step of its probe.
    ASSERT_EQ(events.network.size(), 3u);
    EXPECT_EQ(events.network[0].host, "10.0.0.20");
    EXPECT_EQ(events.network[1].host, "10.0.0.3");
    for (std::size_t i = 0; i + 1 < events.kinds.size(); ++i)
        if (events.kinds[i] == "network") {
            EXPECT_EQ(events.kinds[i + 1], "progress");
        }
    // The outcome is in address order.
    ASSERT_EQ(outcome->network_printers.size(), 3u);
    EXPECT_EQ(outcome->network_printers[0].host, "10.0.0.3");
    EXPECT_EQ(outcome->network_printers[1].host, "10.0.0.20");
    EXPECT_EQ(outcome->network_printers[2].host, "10.0.0.100");
    EXPECT_EQ(outcome->network_printers[0].configured_names, (std::vector<std::string>{"back", "front"}));
    // The profile belongs to the first name, `back`, which has none; the p1 of `front` is not used
    // in its place.
    EXPECT_EQ(outcome->network_printers[0].configured_profile, std::nullopt);
    EXPECT_EQ(outcome->network_printers[0].interface, "eth0");
    EXPECT_TRUE(outcome->network_printers[1].configured_names.empty());
    // True because of .20 and .100, although .3 is already configured.
    EXPECT_TRUE(outcome->new_network_found);
    EXPECT_FALSE(outcome->new_usb_found);
    // NetworkOnly: no USB part at all.
    EXPECT_EQ(std::count(events.kinds.begin(), events.kinds.end(), "usb"), 0);
}

TEST(DiscoveryRun, AtMost128ProbesAtOnceFedAsTheyFinish) {
    auto prober = std::make_shared<ScriptedProber>();
    auto outcome = run_to_end(network_plan({ScanNetwork{cidr("10.8.0.0/22"), std::nullopt, {}}}, prober), [](auto&) {});
    ASSERT_TRUE(outcome);
    // 1024 - 2 hosts. The limit is reached exactly, so this shows both that it is not exceeded and
    // that it is used in full.
    EXPECT_EQ(prober->started, 1022);
    EXPECT_EQ(prober->most_running, 128);
}

TEST(DiscoveryRun, SameAddressThroughTwoNetworksIsOneFind) {
    auto prober = std::make_shared<ScriptedProber>();
    prober->listening = {ip("10.0.0.5")};
    auto plan = network_plan({ScanNetwork{cidr("10.0.0.4/30"), "first", {}}, ScanNetwork{cidr("10.0.0.4/30"), "second", {}}},
                             prober);
    Recorded events;
    auto outcome = run_to_end(std::move(plan), events.sink());
    ASSERT_TRUE(outcome);
    // Both networks have the hosts .5 and .6, and each is probed twice: the probes are not merged,
    // only the finds.
    EXPECT_EQ(events.progress.back().completed, 4u);
    EXPECT_EQ(events.network.size(), 1u);
    ASSERT_EQ(outcome->network_printers.size(), 1u);
}

TEST(DiscoveryRun, ZeroTargetsGiveOneProgressEvent) {
    auto prober = std::make_shared<ScriptedProber>();
    Recorded events;
    auto outcome = run_to_end(network_plan({ScanNetwork{cidr("10.5.5.5/32"), "ptp", {ip("10.5.5.5")}}}, prober),
                              events.sink());
    ASSERT_TRUE(outcome);
    // The single progress event is the 0 of 0, so a listener learns the total even when there is
    // nothing to probe.
    EXPECT_EQ(events.kinds, (std::vector<std::string>{"prepared", "progress"}));
    EXPECT_EQ(prober->started, 0);
}

platform::FakeUsbDevice printer_device(std::string bus, std::uint8_t address, std::optional<std::string> serial) {
    auto spec = testing::receipt_printer_spec(std::move(bus), address, std::move(serial));
    // The device's own text carries a terminal control sequence, and must not disturb matching or
    // order.
    spec.product = "Receipt\x1b[31m";
    return testing::fake_usb_device(spec);
}

TEST(DiscoveryRun, UsbPartAssignsFindsAndReportsFailures) {
    // Listed with bus 002 first, while the outcome has bus 001 first: the order comes from the
    // run, not from the backend.
    platform::FakeUsbBackend usb({printer_device("002", 4, "B"), printer_device("001", 9, "A")});
    platform::FakeUsbDevice denied = printer_device("003", 1, std::nullopt);
    denied.record.vendor_id = 0x04b8;
    denied.open_error = platform::UsbError{"Access denied (insufficient permissions)", -3,
                                           platform::UsbErrorKind::permission_denied};
    // A device that cannot be opened is reported as a failure event, and the other two are still
    // found.
    usb.devices().push_back(denied);
    DiscoveryPlan plan = network_plan({}, std::make_shared<ScriptedProber>(), DiscoveryScope::UsbOnly);
    // The plan only points to the backend, which must therefore outlive the run.
    plan.usb = &usb;
    // The two readable devices are told apart by serial number, so only B gets the name and A
    // counts as new.
    plan.inventory.printers = {{"counter", std::nullopt, UsbSelector{0x0416, 0x5011, std::string("B"), 0, 0x01, 0x81}}};
    Recorded events;
    auto outcome = run_to_end(std::move(plan), events.sink());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(events.kinds, (std::vector<std::string>{"prepared", "usb", "usb", "usb_failure"}));
    ASSERT_EQ(outcome->usb_printers.size(), 2u);
    EXPECT_EQ(outcome->usb_printers[0].interface.bus, "001");
    EXPECT_EQ(outcome->usb_printers[0].configured_name, std::nullopt);
    EXPECT_EQ(outcome->usb_printers[1].configured_name, "counter");
    EXPECT_EQ(outcome->usb_printers[1].configured_profile, std::nullopt);
    EXPECT_TRUE(outcome->new_usb_found);
    ASSERT_EQ(events.failures.size(), 1u);
    EXPECT_TRUE(events.failures[0].permission_denied);
    EXPECT_FALSE(events.failures[0].configuration_failed);

    platform::FakeUsbBackend broken;
    // A failed listing, unlike a device that will not open, ends the whole run. No progress event
    // follows, though a network was planned as well.
    broken.fail_listing(platform::UsbError{"no bus", std::nullopt, platform::UsbErrorKind::other});
    DiscoveryPlan failing = network_plan({ScanNetwork{cidr("10.0.0.0/30"), std::nullopt, {}}},
                                         std::make_shared<ScriptedProber>(), DiscoveryScope::UsbAndNetwork);
    failing.usb = &broken;
    Recorded first;
    auto failed = run_to_end(std::move(failing), first.sink());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<printers_error::EnumerateUsb>());
    EXPECT_EQ(first.kinds, (std::vector<std::string>{"prepared"}));
}

TEST(DiscoveryRun, DroppingTheRunAbortsItsProbes) {
    auto prober = std::make_shared<ScriptedProber>();
    // No probe can finish by itself within the 10 seconds given to the run below, so every ending
    // is due to the cancellation.
    for (std::uint32_t a = ip("10.0.0.1"); a <= ip("10.0.0.254"); ++a) prober->delay_ms[a] = 60000;
    asio::io_context io;
    asio::cancellation_signal cancel;
    bool done = false;
    int events_after_cancel = 0;
    bool cancelled = false;
    auto plan = network_plan({ScanNetwork{cidr("10.0.0.0/24"), std::nullopt, {}}}, prober);
    auto body = [&]() -> asio::awaitable<void> {
        (void)co_await run_discovery(std::move(plan), [&](const DiscoveryEvent&) { events_after_cancel += cancelled; });
    };
    asio::co_spawn(
        io, body(),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { done = true; }));
    // 50 ms lets the first batch of probes start before the run is dropped.
    asio::steady_timer later(io, std::chrono::milliseconds(50));
    later.async_wait([&](auto) {
        cancelled = true;
        cancel.emit(asio::cancellation_type::terminal);
    });
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(done);
    // Of the 254 addresses only the first 128 were started: the places freed by aborted probes are
    // not filled again.
    EXPECT_EQ(prober->started, 128);
    EXPECT_EQ(prober->aborted, 128);
    // Cancelling leaves no probe behind that could still refer to the run.
    EXPECT_EQ(prober->running, 0);
    EXPECT_EQ(events_after_cancel, 0);
}

TEST(TcpProber, ListenerClosedPortAndTimeout) {
    testing::LoopbackListener printer("127.0.0.5");
    const std::uint16_t port = printer.port();
    // On the same port as the real listener, so the address alone decides the answer.
    testing::SilentListener silent("127.0.0.6", port);
    TcpProber prober;
    asio::io_context io;
    std::vector<bool> answers;
    auto elapsed = std::chrono::steady_clock::duration{};
    auto body = [&]() -> asio::awaitable<void> {
            answers.push_back(co_await prober.probe(ip("127.0.0.5"), port, 2000));
            answers.push_back(co_await prober.probe(ip("127.0.0.7"), port, 2000));  // refused at once
            const auto start = std::chrono::steady_clock::now();
            // The silent address gives neither a connection nor a refusal, so this probe has to
            // end by its own time-out.
            answers.push_back(co_await prober.probe(ip("127.0.0.6"), port, 300));
            elapsed = std::chrono::steady_clock::now() - start;
            // A time-out too large to represent means no deadline, not an instant one.
            answers.push_back(co_await prober.probe(ip("127.0.0.5"), port, UINT64_MAX));
    };
    asio::co_spawn(io, body(), asio::detached);
    io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true}));
    // The lower bound shows that the prober really waited, with some slack below 300 ms; the upper
    // one leaves room for a busy machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kestrove

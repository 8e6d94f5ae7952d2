/*
 * Exercises the path from a printer inventory to the snapshot shown to users: sorting the entries,
 * writing the snapshot as JSON, assembling it from inventory, reachability flags and USB devices,
 * and probing network printers. Assembly is an ordinary call that gets its flags as literals and
 * its devices from a fake backend, so no hardware is needed. The probes are coroutines, each
 * driven to its end by run_coroutine on an io_context of its own. Listeners sit on a second
 * io_context that is never run, and the probes connect to loopback addresses, with names answered
 * by resolvers defined in the tests.
 */
#include "app/features/printers/snapshot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "app/platform/usb/usb_fake.h"
#include "app/features/printers/printers_errors.h"
#include "tests/app/features/printers/snapshot_printers.h"
#include "tests/support/fake_usb_printer.h"
#include "tests/support/process.h"
#include "tests/support/refusing_port.h"

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::FakeUsbBackend;
using platform::FakeUsbDevice;
using platform::UsbError;

// Turns a coroutine into a blocking call. The context is new for each call, so no handler from an
// earlier check can leak into the next one.
template <class T>
T run_coroutine(asio::awaitable<T> task) {
    asio::io_context context;
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    // Returns once the context has no work left, so the coroutine has finished and get() below
    // does not wait. An exception thrown in the coroutine is stored in the future and rethrown by
    // get(), which fails the test that called.
    context.run();
    return future.get();
}

using testing::network_printer;
using testing::usb_printer;

// Vendor and product ids are left to the defaults of fake_usb_device. Tests that expect a
// connected printer need those to match the 04b8:0202 selector of usb_entry.
FakeUsbDevice fake_printer(std::string bus, std::uint8_t address, std::optional<std::string> serial) {
    return testing::fake_usb_device({.bus = std::move(bus),
                                     .address = address,
                                     .interface_classes = {kUsbPrinterClass},
                                     .manufacturer = "Maker",
                                     .product = "TM-T20",
                                     .serial = std::move(serial)});
}

// Entry selecting 04b8:0202, interface 0, OUT endpoint 0x01. Without a serial it can match a
// device whatever serial that reports; without `in` no IN endpoint is configured.
PrinterEntry usb_entry(std::string name, std::optional<std::string> serial, std::optional<std::uint8_t> in = {}) {
    return PrinterEntry{std::move(name), "epson-tm-t20", UsbSelector{0x04b8, 0x0202, std::move(serial), 0, 0x01, in}};
}

// ---------------------------------------------------------------- ordering

TEST(PrinterOrder, ConnectedFirstThenLowerCasedNamesThenBytesThenUsbFirst) {
    // Each rule decides at least one neighbouring pair: both "Alpha" entries and "alpha" tie once
    // lower-cased, so bytes put 'A' (0x41) before 'a' (0x61), and the two connected "Alpha"
    // entries then differ only in transport. "zebra" still precedes the unavailable "Alpha"
    // because availability is compared first.
    std::vector<SnapshotPrinter> list = {
        network_printer("Alpha", Availability::Unavailable), network_printer("zebra", Availability::Connected),
        network_printer("alpha", Availability::Connected),   network_printer("Alpha", Availability::Connected),
        usb_printer("Alpha", Availability::Connected),       network_printer("beta", Availability::Unavailable),
    };
    sort_printer_entries(list);
    std::vector<std::pair<std::string, PrinterTransport>> order;
    // Name, availability and transport together tell the six entries apart, so a swap of any two
    // shows up in the comparison.
    for (const auto& p : list) order.emplace_back(p.name + "/" + std::string(to_string(p.availability)), p.transport());
    const std::vector<std::pair<std::string, PrinterTransport>> expected = {
        {"Alpha/connected", PrinterTransport::Usb},       {"Alpha/connected", PrinterTransport::Network},
        {"alpha/connected", PrinterTransport::Network},   {"zebra/connected", PrinterTransport::Network},
        {"Alpha/unavailable", PrinterTransport::Network}, {"beta/unavailable", PrinterTransport::Network},
    };
    EXPECT_EQ(order, expected);
}

// Names run from p100 to p129, all of one length, so byte order is number order. Every third
// printer is unavailable, giving 20 connected ones ahead of 10 others, and the input is in
// descending order.
TEST(PrinterOrder, SameRuleForThirtyPrinters) {
    std::vector<SnapshotPrinter> list;
    for (int i = 29; i >= 0; --i)
        list.push_back(network_printer(fmt::format("p{}", 100 + i), i % 3 ? Availability::Connected : Availability::Unavailable));
    sort_printer_entries(list);
    // Strictly below zero, because no two names are equal: a comparison that called two different
    // printers equal would fail here as well as a wrong order.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_TRUE(compare_printer_entries(list[i - 1], list[i]) < 0);
}

// The sort needs no more of an element than an optional `name`, as this local struct shows. The
// missing name comes first like an empty string, and "Beta" precedes "beta" because the
// lower-cased tie falls back to bytes.
TEST(PrinterChoices, NamelessChoiceSortsAsEmptyNameAndCaseTiesByBytes) {
    struct Choice {
        std::optional<std::string> name;
    };
    std::vector<Choice> choices = {{"beta"}, {"Beta"}, {std::nullopt}, {"alpha"}};
    sort_printer_choices(choices);
    EXPECT_EQ(choices[0].name, std::nullopt);
    EXPECT_EQ(choices[1].name, "alpha");
    EXPECT_EQ(choices[2].name, "Beta");
    EXPECT_EQ(choices[3].name, "beta");
}

// ---------------------------------------------------------------- JSON form

SnapshotTime at(std::int64_t seconds, std::int64_t nanoseconds = 0) {
    // Counts from the Unix epoch. Adding nanoseconds to seconds gives a nanosecond duration, so
    // the fraction is not rounded before it reaches the formatter.
    return SnapshotTime{std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)};
}

// The fraction loses its trailing zeros but keeps the leading ones: 120'000'000 ns is written .12,
// while 1 ns needs all nine digits. With zero nanoseconds the decimal point goes too.
TEST(SnapshotJson, UpdatedAtFraction) {
    // 2026-12-18T07:54:29Z
    const std::int64_t base = 1797580469;
    struct Case {
        std::int64_t nanoseconds;
        const char* text;
    } cases[] = {
        {0, "2026-12-18T07:54:29Z"},
        {120'000'000, "2026-12-18T07:54:29.12Z"},
        {123'456'700, "2026-12-18T07:54:29.1234567Z"},
        {1, "2026-12-18T07:54:29.000000001Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(at(base, c.nanoseconds)), c.text);
    EXPECT_EQ(format_rfc3339(at(0)), "1970-01-01T00:00:00Z");
}

TEST(SnapshotJson, NetworkPrinterWithoutProfileAndNoWarning) {
    InventorySnapshot snapshot;
    snapshot.updated_at = at(1797580469);
    snapshot.printers.push_back(network_printer("office", Availability::Connected));
    // The whole text is compared, so key order and the absence of spaces are part of what is
    // checked. A missing warning or profile is written as null rather than left out.
    EXPECT_EQ(snapshot_json(snapshot),
              R"({"updated_at":"2026-12-18T07:54:29Z","warning":null,"printers":[{"name":"office","transport":"network",)"
              R"("availability":"connected","profile":null,"connection":{"type":"network","host":"10.0.0.5","port":9100}}]})");
}

// Ids and endpoints appear in decimal: 0x04b8 is 1208, 0x0202 is 514 and 0x82 is 130. The quotes
// in the warning and the newline in the product must come out escaped; in the raw strings below,
// \n is a backslash and a letter.
TEST(SnapshotJson, UsbPrintersConnectedAndUnplugged) {
    InventorySnapshot snapshot;
    snapshot.updated_at = at(1797580469);
    snapshot.warning = "could not read \"x\"";
    SnapshotUsbConnection usb;
    usb.vendor_id = 0x04b8;
    usb.product_id = 0x0202;
    usb.bus = "001";
    usb.address = 7;
    usb.manufacturer = "Maker";
    usb.product = "TM\nT20";
    usb.serial_number = "S1";
    usb.interface_number = 0;
    usb.out_endpoints = {1};
    usb.in_endpoints = {0x82};
    snapshot.printers.push_back(SnapshotPrinter{"desk", "p1", usb, Availability::Connected});
    // Only the ids and the OUT endpoint are filled in, so this entry shows the two kinds of
    // absence: unset optional fields become null, an empty endpoint list becomes [].
    snapshot.printers.push_back(usb_printer("spare", Availability::Unavailable));
    EXPECT_EQ(snapshot_json(snapshot),
              R"({"updated_at":"2026-12-18T07:54:29Z","warning":"could not read \"x\"","printers":[)"
              R"({"name":"desk","transport":"usb","availability":"connected","profile":"p1","connection":{"type":"usb",)"
              R"("vendor_id":1208,"product_id":514,"bus":"001","address":7,"manufacturer":"Maker","product":"TM\nT20",)"
              R"("serial_number":"S1","interface_number":0,"out_endpoints":[1],"in_endpoints":[130]}},)"
              R"({"name":"spare","transport":"usb","availability":"unavailable","profile":null,"connection":{"type":"usb",)"
              R"("vendor_id":1208,"product_id":514,"bus":null,"address":null,"manufacturer":null,"product":null,)"
              R"("serial_number":null,"interface_number":0,"out_endpoints":[1],"in_endpoints":[]}}]})");
}

TEST(SnapshotJson, InvalidUtf8FromADeviceIsReplacedNotFatal) {
    InventorySnapshot snapshot;
    auto printer = usb_printer("desk", Availability::Connected);
    // The byte 0xFF cannot occur in UTF-8. The serializer has to put U+FFFD, encoded EF BF BD, in
    // its place and keep the "bad" before it.
    std::get<SnapshotUsbConnection>(printer.connection).product = std::string("bad\xff", 4);
    snapshot.printers.push_back(printer);
    EXPECT_NE(snapshot_json(snapshot).find("\"product\":\"bad\xEF\xBF\xBD\""), std::string::npos);
}

// ---------------------------------------------------------------- assembling the list

TEST(AssemblePrinterList, ConnectedDeviceHasBusAndAddressUnpluggedKeepsConfiguredSerial) {
    PrinterInventory inventory;
    inventory.printers = {usb_entry("desk", std::nullopt, 0x82), usb_entry("spare", "CFG-2")};
    // One device without a serial: "desk" takes it; "spare" wants serial CFG-2, which a
    // device reporting none never matches.
    FakeUsbBackend usb({fake_printer("001", 5, std::nullopt)});
    // The first argument filters by transport, nullopt meaning both. The braces are the network
    // reachability flags, empty here because the inventory has USB entries only.
    auto reading = assemble_printer_list(std::nullopt, inventory, "/x/printers.toml", {}, usb);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->path, "/x/printers.toml");
    ASSERT_EQ(reading->printers.size(), 2u);
    const auto& desk = reading->printers[0];
    EXPECT_EQ(desk.name, "desk");
    EXPECT_EQ(desk.availability, Availability::Connected);
    const auto& connected = std::get<SnapshotUsbConnection>(desk.connection);
    EXPECT_EQ(connected.bus, "001");
    EXPECT_EQ(connected.address, 5);
    EXPECT_EQ(connected.product, "TM-T20");
    EXPECT_EQ(connected.serial_number, std::nullopt);
    EXPECT_EQ(connected.in_endpoints, std::vector<std::uint8_t>{0x82});
    const auto& spare = reading->printers[1];
    EXPECT_EQ(spare.availability, Availability::Unavailable);
    const auto& unplugged = std::get<SnapshotUsbConnection>(spare.connection);
    EXPECT_EQ(unplugged.bus, std::nullopt);
    EXPECT_EQ(unplugged.address, std::nullopt);
    EXPECT_EQ(unplugged.manufacturer, std::nullopt);
    // With no device to read from, the serial comes from the inventory entry, while bus, address
    // and manufacturer stay unset.
    EXPECT_EQ(unplugged.serial_number, "CFG-2");
    EXPECT_TRUE(unplugged.in_endpoints.empty());
}

TEST(AssemblePrinterList, DeviceWithoutSerialShowsTheConfiguredOne) {
    PrinterInventory inventory;
    // The entry asks for no serial, so the device matches, and the serial shown below is the DEV-1
    // that the device itself reports.
    inventory.printers = {PrinterEntry{"desk", std::nullopt, UsbSelector{0x04b8, 0x0202, std::nullopt, 0, 1, {}}}};
    FakeUsbBackend usb({fake_printer("002", 3, "DEV-1")});
    auto reading = assemble_printer_list(std::nullopt, inventory, "p", {}, usb);
    ASSERT_TRUE(reading);
    EXPECT_EQ(std::get<SnapshotUsbConnection>(reading->printers[0].connection).serial_number, "DEV-1");
}

TEST(AssemblePrinterList, UsbLayerConsultedOnlyWhenUsbPrintersAreWantedAndConfigured) {
    FakeUsbBackend failing;
    // Any listing through this backend returns an error, so a successful result below proves that
    // the USB layer was not asked.
    failing.fail_listing(UsbError{"no bus", -99});
    PrinterInventory network_only;
    network_only.printers = {PrinterEntry{"office", std::nullopt, NetworkEndpoint{"10.0.0.5", 9100}}};
    EXPECT_TRUE(assemble_printer_list(std::nullopt, network_only, "p", {true}, failing));
    EXPECT_TRUE(assemble_printer_list(std::nullopt, PrinterInventory{}, "p", {}, failing));

    PrinterInventory both = network_only;
    // The USB entry goes in front of "office", yet the single flag passed below still reaches
    // "office": the USB entry does not use up a flag.
    both.printers.insert(both.printers.begin(), usb_entry("desk", std::nullopt));
    auto filtered = assemble_printer_list(PrinterTransport::Network, both, "p", {true}, failing);
    ASSERT_TRUE(filtered);
    ASSERT_EQ(filtered->printers.size(), 1u);
    EXPECT_EQ(filtered->printers[0].name, "office");
    EXPECT_EQ(filtered->printers[0].availability, Availability::Connected);

    // Without a filter the USB entry needs the listing, and its failure fails the whole call; the
    // reachable network printer is not returned as a partial result.
    auto failed = assemble_printer_list(std::nullopt, both, "p", {true}, failing);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<printers_error::EnumerateUsb>());
    EXPECT_EQ(failed.error().message(), "could not enumerate USB devices: no bus (error -99)");

    FakeUsbBackend present({fake_printer("001", 5, std::nullopt)});
    auto usb_only = assemble_printer_list(PrinterTransport::Usb, both, "p", {}, present);
    ASSERT_TRUE(usb_only);
    ASSERT_EQ(usb_only->printers.size(), 1u);
    EXPECT_EQ(usb_only->printers[0].name, "desk");
}

// Flags {false, true} leave "a" unavailable, make "b" connected and say nothing about "c", which
// then counts as unavailable. Sorting moves "b" to the front, so flags must be matched to entries
// before the sort.
TEST(AssemblePrinterList, NetworkFlagsBelongToEntriesByIndexAndMissingFlagsAreUnavailable) {
    PrinterInventory inventory;
    inventory.printers = {PrinterEntry{"a", std::nullopt, NetworkEndpoint{"h1", 1}},
                          PrinterEntry{"b", std::nullopt, NetworkEndpoint{"h2", 2}},
                          PrinterEntry{"c", std::nullopt, NetworkEndpoint{"h3", 3}}};
    FakeUsbBackend usb;
    auto reading = assemble_printer_list(std::nullopt, inventory, "p", {false, true}, usb);
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->printers.size(), 3u);
    EXPECT_EQ(reading->printers[0].name, "b");
    EXPECT_EQ(reading->printers[0].availability, Availability::Connected);
    EXPECT_EQ(reading->printers[1].availability, Availability::Unavailable);
    EXPECT_EQ(reading->printers[2].availability, Availability::Unavailable);
}

// ---------------------------------------------------------------- network checks

constexpr NetworkCheckTimings kQuick{200ms, 300ms};

TEST(CheckNetworkPrinter, ListenerIsReachableClosedPortIsNot) {
    asio::io_context io;
    // Port 0 lets the system pick a free port. This constructor also starts listening, and the
    // kernel completes connections into the backlog, so the check succeeds although nothing calls
    // accept or runs `io`.
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = listener.local_endpoint().port();
    EXPECT_TRUE(run_coroutine(check_network_printer("127.0.0.1", port, kQuick)));
    const auto closed = static_cast<std::uint16_t>(testing::closed_loopback_port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_coroutine(check_network_printer("127.0.0.1", closed, kQuick)));
    // Refused twice, with the pause between the attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kQuick.pause);
}

TEST(CheckNetworkPrinter, BracketedIpv6LoopbackAndNames) {
    asio::io_context io;
    boost::system::error_code ec;
    asio::ip::tcp::acceptor listener(io);
    // Each step runs only if the one before succeeded, so a machine without IPv6 skips the
    // bracketed case instead of failing.
    listener.open(asio::ip::tcp::v6(), ec);
    if (!ec) listener.bind({asio::ip::make_address("::1"), 0}, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
        EXPECT_TRUE(run_coroutine(check_network_printer("[::1]", listener.local_endpoint().port(), kQuick)));
    }
    // Names go through the resolver given, never the system's: nothing leaves the machine.
    asio::ip::tcp::acceptor up(io, {asio::ip::make_address("127.0.0.1"), 0});
    const asio::ip::tcp::endpoint listening = up.local_endpoint();
    const asio::ip::tcp::endpoint closed(asio::ip::make_address("127.0.0.1"),
                                         static_cast<std::uint16_t>(testing::closed_loopback_port()));
    std::vector<std::string> asked;
    // The coroutine reaches its captures through this lambda object, so `resolve` and the locals
    // it refers to must outlive each run. The endpoints returned carry their own ports, which are
    // the ones connected to; 9100 is only passed in and recorded.
    const HostResolver resolve = [&](std::string name, std::uint16_t port) -> asio::awaitable<std::vector<asio::ip::tcp::endpoint>> {
        asked.push_back(name + ":" + std::to_string(port));
        if (name == "printer.test") co_return std::vector{listening};
        if (name == "second.test") co_return std::vector{closed, listening};
        if (name == "down.test") co_return std::vector{closed};
        co_return std::vector<asio::ip::tcp::endpoint>{};
    };
    const struct {
        const char* host;
        bool reachable;
    } cases[] = {{"printer.test", true}, {"second.test", true}, {"down.test", false}, {"no-such-host.invalid", false}};
    // "second.test" is reached through its second address within one attempt, so it is looked up
    // once. "down.test" and the name with no addresses fail both attempts, so each is looked up
    // twice.
    for (const auto& c : cases) {
        asked.clear();
        EXPECT_EQ(run_coroutine(check_network_printer(c.host, 9100, kQuick, resolve)), c.reachable) << c.host;
        // A failed first attempt is followed by a second one, which resolves again.
        const std::vector<std::string> expected(c.reachable ? 1 : 2, std::string(c.host) + ":9100");
        EXPECT_EQ(asked, expected) << c.host;
    }
    // An address text is never resolved.
    asked.clear();
    EXPECT_TRUE(run_coroutine(check_network_printer("127.0.0.1", listening.port(), kQuick, resolve)));
    EXPECT_TRUE(asked.empty());
}

TEST(CheckNetworkPrinter, PrinterThatOnlyAcceptsTheSecondAttemptIsConnected) {
    // The printer starts listening between the two attempts: the first one finds nothing (its
    // name resolves to no address), the second one finds it up.
    asio::io_context io;
    // Declared outside the resolver so that the listener stays open after the second lookup
    // returns, while the check connects to it.
    std::optional<asio::ip::tcp::acceptor> late;
    int lookups = 0;
    const HostResolver resolve = [&](std::string, std::uint16_t) -> asio::awaitable<std::vector<asio::ip::tcp::endpoint>> {
        if (++lookups == 1) co_return std::vector<asio::ip::tcp::endpoint>{};
        late.emplace(io, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
        co_return std::vector{late->local_endpoint()};
    };
    EXPECT_TRUE(run_coroutine(check_network_printer("late.test", 9100, kQuick, resolve)));
    EXPECT_EQ(lookups, 2);
}

// Entries 1, 3 and 5 point at the listener, the others at a closed port. Unreachable ones need a
// pause and a second attempt and so tend to finish last; flags stored in order of completion would
// not alternate.
TEST(ProbeConfiguredPrinters, AllChecksRunTogetherOneFlagPerEntryInOrder) {
    asio::io_context io;
    asio::ip::tcp::acceptor up(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto closed = static_cast<std::uint16_t>(testing::closed_loopback_port());
    PrinterInventory inventory;
    for (int i = 0; i < 6; ++i) {
        const bool reachable = i % 2 == 1;
        inventory.printers.push_back(PrinterEntry{
            fmt::format("p{}", i), std::nullopt,
            NetworkEndpoint{"127.0.0.1", reachable ? up.local_endpoint().port() : closed}});
    }
    const auto start = std::chrono::steady_clock::now();
    auto flags = run_coroutine(probe_configured_printers(inventory, kQuick));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(flags, (ReachabilityFlags{false, true, false, true, false, true}));
    // Three unreachable printers checked one after another would take three pauses.
    EXPECT_LT(elapsed, kQuick.pause * 3);
}


TEST(ProbeConfiguredPrinters, MoreEntriesThanChecksAtOnceEachGetItsOwnFlag) {
    asio::io_context io;
    asio::ip::tcp::acceptor up(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Must stay in scope until the probe has finished, since the port number is used throughout
    // it.
    const testing::RefusingPort refusing;  // hundreds of connections to a port merely closed can meet themselves
    const auto closed = refusing.port();
    PrinterInventory inventory;
    ReachabilityFlags expected;
    // More than three times the limit, so checks have to wait for earlier ones to finish and their
    // results must still land at the right index.
    const std::size_t count = 3 * network_checks_at_once() + 7;
    for (std::size_t i = 0; i < count; ++i) {
        // Entries 3, 10, 17 and so on are reachable. The expected flag is appended in the same
        // pass as its entry, so both lists share one index, and a lost or shifted flag breaks the
        // comparison.
        const bool reachable = i % 7 == 3;
        inventory.printers.push_back(PrinterEntry{
            fmt::format("p{}", i), std::nullopt, NetworkEndpoint{"127.0.0.1", reachable ? up.local_endpoint().port() : closed}});
        expected.push_back(reachable);
    }
    EXPECT_EQ(run_coroutine(probe_configured_printers(inventory, kQuick)), expected);
}

}  // namespace
}  // namespace kestrove

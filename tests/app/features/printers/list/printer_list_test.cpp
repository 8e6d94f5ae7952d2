// `printers list` once: the text of the list (units, with USB printers from the fake USB
// layer) and the real binary against loopback listeners and closed loopback ports.
#include "app/features/printers/list/printer_list.h"
#include "app/core/text_forms.h"

#include <gtest/gtest.h>

#include "app/platform/usb/usb_fake.h"
#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/fake_usb_printer.h"
#include "tests/support/counting_listener.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

using platform::FakeUsbBackend;
using platform::FakeUsbDevice;
using testing::CountingListener;
using testing::kUsbTable;
using testing::network_table;
using testing::TempDir;

// Checks the one-time printer list at two levels. The unit tests resolve an inventory against a
// fake USB layer, or build printers by hand, and print them into a string writer. The command
// tests write a configuration into a temporary directory, run the real binary and compare its exit
// code, standard output and standard error. There, a listener that counts connections stands for a
// reachable printer and a closed loopback port for an unreachable one. The small formatting
// helpers behind the lines are checked directly.
FakeUsbDevice fake_printer(std::string bus, std::uint8_t address, std::optional<std::string> product,
                           std::optional<std::string> serial) {
    return testing::fake_usb_device({.bus = std::move(bus),
                                     .address = address,
                                     .interface_classes = {kUsbPrinterClass},
                                     .manufacturer = "EPSON",
                                     .product = std::move(product),
                                     .serial = std::move(serial)});
}

// Prints into memory and returns the text. A failed print is recorded as a test failure, but the
// text written so far is still returned for the comparison.
std::string list_text(const std::vector<SnapshotPrinter>& printers) {
    StringWriter out;
    EXPECT_TRUE(print_printer_list(printers, out));
    return out.text;
}

TEST(PrintPrinterList, EmptyList) { EXPECT_EQ(list_text({}), "No printers configured.\n"); }

TEST(PrintPrinterList, UsbPrintersConnectedAndUnpluggedFromTheFakeLayer) {
    PrinterInventory inventory;
    // The first entry names no serial, so the fake device can match it whatever its own serial is.
    // The second asks for other ids and serial K-9, which the fake layer does not have.
    inventory.printers = {
        PrinterEntry{"counter", "epson-tm-t20", UsbSelector{0x04b8, 0x0202, std::nullopt, 0, 0x01, 0x82}},
        PrinterEntry{"kitchen", std::nullopt, UsbSelector{0x04B8, 0x0E15, "K-9", 1, 0x0A, std::nullopt}},
    };
    FakeUsbBackend usb({fake_printer("003", 12, "TM-T20III", "X5Z1")});
    auto reading = assemble_printer_list(std::nullopt, inventory, "p", {}, usb);
    ASSERT_TRUE(reading);
    // A connected printer shows what the device reports: model, manufacturer, bus, address and a
    // serial the entry never named. An unavailable one falls back on its selector, so the lines
    // for model and manufacturer and the bus part are missing, while the serial K-9 is still
    // known. An endpoint that is not set is left out, and ids are printed as four lower-case hex
    // digits: 0x0E15 becomes 0e15.
    EXPECT_EQ(list_text(reading->printers),
              "[1] counter\n"
              "    status: connected\n"
              "    model: TM-T20III\n"
              "    manufacturer: EPSON\n"
              "    profile: epson-tm-t20\n"
              "    transport: usb\n"
              "    usb: 04b8:0202; bus 003 address 12; interface 0\n"
              "    endpoints: out 0x01; in 0x82\n"
              "    serial: X5Z1\n"
              "[2] kitchen\n"
              "    status: unavailable\n"
              "    profile: unassigned\n"
              "    transport: usb\n"
              "    usb: 04b8:0e15; interface 1\n"
              "    endpoints: out 0x0a\n"
              "    serial: K-9\n");
}

TEST(PrintPrinterList, DeviceStringsAndNamesCannotControlTheTerminal) {
    PrinterInventory inventory;
    inventory.printers = {PrinterEntry{"desk\x1b[2J", std::nullopt, UsbSelector{0x04b8, 0x0202, std::nullopt, 0, 1, {}}}};
    // The product string tries to set the window title and the serial holds a carriage return that
    // could overwrite the start of its line. Both come from the device, while the name above comes
    // from the configuration, so all of these sources have to be escaped.
    FakeUsbBackend usb({fake_printer("001", 2, "TM\x1b]0;owned\x07", "S\r1")});
    auto reading = assemble_printer_list(std::nullopt, inventory, "p", {}, usb);
    ASSERT_TRUE(reading);
    const auto text = list_text(reading->printers);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Control bytes are made visible, not dropped: ESC becomes \x1b, BEL \x07 and the carriage
    // return \r, each spelled out as ordinary characters.
    EXPECT_NE(text.find("[1] desk\\x1b[2J\n"), std::string::npos);
    EXPECT_NE(text.find("    model: TM\\x1b]0;owned\\x07\n"), std::string::npos);
    EXPECT_NE(text.find("    serial: S\\r1\n"), std::string::npos);
}

TEST(PrintPrinterList, FirstFailedWriteEndsWithWriteHumanOutputAndKeepsEarlierLines) {
    std::vector<SnapshotPrinter> printers = {
        SnapshotPrinter{"a", std::nullopt, NetworkEndpoint{"h", 1}, Availability::Connected}};
    StringWriter out;
    // Every line of the list is one write, so two writes let the heading and the status through
    // and the third line fails. Printing stops there and the error goes back to the caller.
    out.fail_after = 2;
    auto printed = print_printer_list(printers, out);
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().is<core_error::WriteHumanOutput>());
    EXPECT_EQ(printed.error().message(), "could not write command output: " + testing::errno_cause(EPIPE, 232));
    EXPECT_EQ(out.text, "[1] a\n    status: connected\n");
}

TEST(PrinterText, HostPortLabelAndLists) {
    // A host with colons gets brackets unless it already has them, so the port stays recognisable.
    // Names and IPv4 addresses are left as they are.
    EXPECT_EQ(format_host_port("fe80::1", 9100), "[fe80::1]:9100");
    EXPECT_EQ(format_host_port("[::1]", 9100), "[::1]:9100");
    EXPECT_EQ(format_host_port("192.168.1.50", 9100), "192.168.1.50:9100");
    EXPECT_EQ(format_host_port("printer.local", 1), "printer.local:1");
    // The label falls back on a generic name when the device reports no product; a known serial
    // then follows in parentheses to tell such devices apart.
    EXPECT_EQ(usb_printer_label(std::nullopt, std::nullopt), "USB printer");
    EXPECT_EQ(usb_printer_label("TM-T20", std::nullopt), "TM-T20");
    EXPECT_EQ(usb_printer_label(std::nullopt, "S1"), "USB printer (S1)");
    // An empty list gives empty text, and the separator stands just between items, never after the
    // last.
    EXPECT_EQ(join_with_comma(std::vector<std::uint8_t>{}, hex_endpoint), "");
    EXPECT_EQ(join_with_comma(std::vector<std::uint8_t>{0x01, 0x81}, hex_endpoint), "0x01, 0x81");
    EXPECT_EQ(usb_ids_text(0x04B8, 0x0E15), "04b8:0e15");
}

// ---------------------------------------------------------------- the real binary

TEST(PrintersListCommand, ConnectedAndUnavailableNetworkPrintersOnTheirStreams) {
    CountingListener up;
    // Nothing listens on this port, so the connection is refused and the second printer counts as
    // unavailable.
    const int closed = testing::closed_loopback_port();
    TempDir dir;
    const auto config = dir / "printers.toml";
    // Zebra is written before alpha on purpose: the output must keep the order of the file, and
    // sorting would swap them.
    testing::write_file(config, network_table("Zebra", "127.0.0.1", up.port(), "epson-tm-t20") +
                                    network_table("alpha", "127.0.0.1", closed));
    auto result = testing::run_kestrove({"printers", "list", "--config", config.string()});
    // An unreachable printer is a result, not an error, so the command still exits with 0.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "[1] Zebra\n"
              "    status: connected\n"
              "    profile: epson-tm-t20\n"
              "    transport: network\n"
              "    network: 127.0.0.1:" + std::to_string(up.port()) + "\n"
              "[2] alpha\n"
              "    status: unavailable\n"
              "    profile: unassigned\n"
              "    transport: network\n"
              "    network: 127.0.0.1:" + std::to_string(closed) + "\n");
    // The hints go to standard error, so standard output holds the list alone and can be piped.
    EXPECT_EQ(result.err, "Reading configuration from " + config.string() +
                              "\nDiscover connected printers with: kestrove printers discover\n");
    // A lower bound, so the test does not depend on how many connections one check makes.
    EXPECT_GE(up.accepted(), 1);
}

TEST(PrintersListCommand, EmptyInventoryAtTheDefaultLocation) {
    TempDir config_dir;
    testing::RunOptions options;
    // The directory holds no configuration file. At the default location that means an empty
    // inventory, whereas a missing file named with --config is an error.
    options.config_dir = config_dir.path();
    auto result = testing::run_kestrove({"printers", "list"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "No printers configured.\n");
    EXPECT_EQ(result.err, "Reading configuration from " + (config_dir.path() / "printers.toml").string() +
                              "\nDiscover connected printers with: kestrove printers discover\n");
}

TEST(PrintersListCommand, TransportFilters) {
    CountingListener up;
    TempDir dir;
    const auto config = dir / "printers.toml";
    testing::write_file(config, std::string(kUsbTable) + network_table("office", "127.0.0.1", up.port()));

    // This run has to come before the network one: the listener's count is never reset, so zero
    // can be checked just here.
    auto usb = testing::run_kestrove({"printers", "list", "--transport", "usb", "--config", config.string()});
    EXPECT_EQ(usb.exit_code, 0) << usb.err;
    EXPECT_EQ(usb.out.find("office"), std::string::npos);
    EXPECT_NE(usb.out.find("[1] desk\n    status: unavailable\n"), std::string::npos);
    // The filter applies before any availability check, so leaving out network printers also saves
    // their connection attempts.
    EXPECT_EQ(up.accepted(), 0);  // no network printer was contacted

    auto network = testing::run_kestrove({"printers", "list", "--config", config.string(), "--transport", "network"});
    EXPECT_EQ(network.exit_code, 0) << network.err;
    EXPECT_EQ(network.out.find("desk"), std::string::npos);
    // office is the second table in the file but gets number 1, because the numbers count the
    // printers shown.
    EXPECT_NE(network.out.find("[1] office\n    status: connected\n"), std::string::npos);
    EXPECT_NE(network.err.find("Discover connected printers with"), std::string::npos);
}

TEST(PrintersListCommand, InventoryErrorsEndTheCommandWithoutTheConfigurationLine) {
    TempDir dir;
    const auto broken = dir / "broken.toml";
    // The table header lacks its closing bracket, so the file cannot be parsed.
    testing::write_file(broken, "[desk\ntransport = \"usb\"\n");
    auto invalid = testing::run_kestrove({"printers", "list", "--config", broken.string()});
    EXPECT_EQ(invalid.exit_code, 1);
    EXPECT_EQ(invalid.out, "");
    // rfind with position 0 tests whether the text starts with this prefix. The parser's own
    // explanation after it is left open.
    EXPECT_EQ(invalid.err.rfind("error: invalid printer configuration " + broken.string() + ": ", 0), 0u) << invalid.err;
    EXPECT_EQ(invalid.err.find("Reading configuration"), std::string::npos);
    EXPECT_EQ(invalid.err.find("Discover connected"), std::string::npos);

    const auto missing = dir / "missing.toml";
    auto absent = testing::run_kestrove({"printers", "list", "--config", missing.string()});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_EQ(absent.out, "");
    // The whole text is compared here, which also proves that neither hint was printed. Error 2
    // means file not found on both POSIX systems and Windows.
    EXPECT_EQ(absent.err, "error: could not read printer configuration " + missing.string() + ": " +
                              testing::file_not_found_text() + " (os error 2)\n");
}

}  // namespace
}  // namespace kestrove

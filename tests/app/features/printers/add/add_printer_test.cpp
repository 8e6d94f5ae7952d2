// The registration checks, the USB candidates and their texts, the option texts of the
// questions, and the USB branch of the flow over the fake USB layer.
#include <gtest/gtest.h>

#include "app/features/printers/add/add_printer.h"
#include "app/platform/terminal_fake.h"
#include "app/platform/usb/usb_fake.h"
#include "app/features/printers/printers_errors.h"
#include "tests/support/fake_usb_printer.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

// The first rows carry several faults at once, and the expected message tells which check runs
// first. Row one has a blank name, blank profile, blank host and port 0, and must complain about
// the name; the next rows remove one fault at a time, giving the order name, profile, host, port.
TEST(ValidateRegistration, ChecksInOrder) {
    struct Case {
        std::string name;
        std::optional<std::string> profile;
        PrinterConnection connection;
        std::string message;  // empty: accepted
    };
    // A selector that passes: no serial number, interface 0, OUT 0x01 and no IN endpoint. The USB
    // rows start from it, so a refusal can come just from the fields they change.
    const UsbSelector usb{0x0416, 0x5011, std::nullopt, 0, 0x01, std::nullopt};
    // Works on a copy, so a change made for one row does not leak into the next.
    auto with = [&](auto change) {
        UsbSelector s = usb;
        change(s);
        return PrinterConnection(s);
    };
    // In a USB endpoint address the top bit gives the direction and the low four bits the number.
    // So 0x81 fails as OUT because it is an IN address, 0x10 fails because it is above number 15,
    // and 0x0f with 0x8f are the highest accepted pair. A missing serial number is fine, while an
    // empty one is refused before the endpoints are looked at.
    const Case cases[] = {
        {"   ", std::string(" "), NetworkEndpoint{"", 0}, "printer name must not be blank"},
        {"a", std::string("\t"), NetworkEndpoint{"", 0}, "printer profile must not be blank"},
        {"a", std::nullopt, NetworkEndpoint{" ", 0}, "network printer host must not be blank"},
        {"a", std::nullopt, NetworkEndpoint{"h", 0}, "printer port must be between 1 and 65535"},
        {"a", std::nullopt, with([](UsbSelector& s) { s.serial_number = ""; s.out_endpoint = 0; }),
         "USB serial number must not be blank"},
        {"a", std::nullopt, with([](UsbSelector& s) { s.out_endpoint = 0x81; }),
         "USB OUT endpoint must be between 0x01 and 0x0f, got 0x81"},
        {"a", std::nullopt, with([](UsbSelector& s) { s.out_endpoint = 0x10; }),
         "USB OUT endpoint must be between 0x01 and 0x0f, got 0x10"},
        {"a", std::nullopt, with([](UsbSelector& s) { s.in_endpoint = 0x01; }),
         "USB IN endpoint must be between 0x81 and 0x8f, got 0x01"},
        {"a", std::nullopt, with([](UsbSelector& s) { s.in_endpoint = 0x90; }),
         "USB IN endpoint must be between 0x81 and 0x8f, got 0x90"},
        {"a", std::nullopt, with([](UsbSelector& s) { s.in_endpoint = 0x8f; s.out_endpoint = 0x0f; }), ""},
        {" spaced ", std::string("TM-T88V"), NetworkEndpoint{" host ", 1}, ""},
    };
    for (const auto& c : cases) {
        auto result = validate_registration(std::nullopt, c.name, c.profile, c.connection);
        if (c.message.empty()) {
            // Must stop the test on failure, since the next lines read the value out of the
            // result.
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(result->name, c.name);  // nothing is trimmed
            EXPECT_EQ(result->connection, c.connection);
        } else {
            ASSERT_FALSE(result) << c.message;
            EXPECT_EQ(result.error().message(), c.message);
        }
    }
}

// All interfaces built here share the identity 0416:5011, so whether two of them can be told apart
// depends on the serial number, bus and address passed in. The interface number keeps its default,
// shown as 0 in the descriptions below.
ConnectedUsbInterface interface(std::string bus, std::uint8_t address, std::optional<std::string> product,
                                std::optional<std::string> serial, std::vector<std::uint8_t> outs = {0x01},
                                std::vector<std::uint8_t> ins = {0x81}) {
    ConnectedUsbInterface i;
    i.bus = std::move(bus);
    i.address = address;
    i.vendor_id = 0x0416;
    i.product_id = 0x5011;
    i.product = std::move(product);
    i.serial_number = std::move(serial);
    i.out_endpoints = std::move(outs);
    i.in_endpoints = std::move(ins);
    return i;
}

TEST(UsbCandidates, SharedIdentitySortingAndClaims) {
    auto two_ends = interface("001", 3, std::string("zeta"), std::string("S1"), {0x01, 0x03}, {0x81, 0x82});
    const std::vector<ConnectedUsbInterface> interfaces = {
        interface("002", 7, std::nullopt, std::nullopt),
        interface("001", 5, std::nullopt, std::nullopt),
        two_ends,
    };
    auto candidates = new_usb_candidates(interfaces, {});
    // One candidate comes from each OUT endpoint: two interfaces with one each and one with two
    // make four. The indexes below depend on this count, hence the assertion.
    ASSERT_EQ(candidates.size(), 4u);
    // "USB printer" sorts before "zeta"; equal labels by bus.
    EXPECT_EQ(candidates[0].bus, "001");
    EXPECT_EQ(candidates[1].bus, "002");
    // Same vendor and product, no serial number, different bus and address: nothing lasting tells
    // these two devices apart.
    EXPECT_TRUE(candidates[0].identity_shared);
    EXPECT_TRUE(candidates[1].identity_shared);
    EXPECT_EQ(candidates[2].out_endpoint, 0x01);
    EXPECT_EQ(candidates[3].out_endpoint, 0x03);
    // The vendor and product match the other devices, but serial S1 sets this one apart. Its
    // second OUT endpoint belongs to the same device and does not make the identity shared either.
    EXPECT_FALSE(candidates[2].identity_shared);
    EXPECT_EQ(candidates[2].in_endpoint, std::nullopt);  // two IN endpoints: none chosen
    EXPECT_EQ(candidates[0].in_endpoint, 0x81);
    EXPECT_EQ(describe_usb_candidate(candidates[0]),
              "USB printer (0416:5011; no serial; bus 001 address 5; interface 0; OUT 0x01)");
    UsbCandidate made = candidates[2];
    made.manufacturer = "Maker";
    EXPECT_EQ(describe_usb_candidate(made), "zeta (Maker) (0416:5011; serial S1; bus 001 address 3; interface 0; OUT 0x01)");

    // Two interfaces of one device share bus and address: not a shared identity.
    auto first = interface("001", 5, std::nullopt, std::nullopt);
    auto second = interface("001", 5, std::nullopt, std::nullopt);
    second.interface_number = 1;
    for (const auto& c : new_usb_candidates({first, second}, {})) EXPECT_FALSE(c.identity_shared);

    // An entry without a serial number claims both identical devices.
    PrinterInventory inventory;
    // The stored selector holds no bus or address, so it fits the devices on bus 001 and bus 002
    // alike and leaves no candidate.
    inventory.printers = {{"counter", std::string("p"), UsbSelector{0x0416, 0x5011, std::nullopt, 0, 0x01, 0x81}}};
    EXPECT_TRUE(new_usb_candidates({interfaces[0], interfaces[1]}, inventory).empty());
    EXPECT_EQ(already_configured_text({interfaces[0]}, inventory), "Already configured:\n  counter \u00B7 p\n\n");
    // With nothing claimed the text is empty, heading included, so a caller can write it without
    // checking first.
    EXPECT_EQ(already_configured_text({two_ends}, {}), "");
}

TEST(OptionTexts, NetworkPrintersTitlesAndPorts) {
    EXPECT_EQ(network_printer_text({"10.0.0.5", 9100, std::nullopt, {}, std::nullopt}), "10.0.0.5:9100");
    EXPECT_EQ(network_printer_text({"10.0.0.5", 9100, std::string("eth0"), {"a", "b"}, std::string("p")}),
              "10.0.0.5:9100 (via eth0; configured as a, b)");
    // An IPv6 host is put in brackets, since its own colons would otherwise run into the one
    // before the port.
    EXPECT_EQ(network_printer_text({"fe80::1", 9100, std::nullopt, {"a"}, std::nullopt}),
              "[fe80::1]:9100 (configured as a)");
    EXPECT_EQ(new_usb_printer_title(std::nullopt), "Select a new USB printer \u2014 type to filter");
    // The line break in the name is shown as a backslash and n, so a name cannot split the title
    // over two lines.
    EXPECT_EQ(new_usb_printer_title(std::string("front\n")),
              "Select a new USB printer to register as \"front\\n\" \u2014 type to filter");
    // For this check no value means the answer is accepted; a text is the reason for refusal.
    EXPECT_EQ(validate_port_answer("9100"), std::nullopt);
    EXPECT_EQ(validate_port_answer("65535"), std::nullopt);
    EXPECT_EQ(validate_port_answer("0"), "Port must be between 1 and 65535");
    // 0 is a readable number below the range and has its own text. 70000 and answers that are not
    // plain digits share this one; a sign or a leading space is not skipped.
    for (const char* bad : {"70000", "abc", "-1", "+5", " 5"}) EXPECT_EQ(validate_port_answer(bad), "Enter a port between 1 and 65535") << bad;
}

// The third argument says whether a question may be asked. Without one, a single result is taken
// as it is, none is a plain error, and several are a usage error that lists them.
TEST(PickDiscovered, NoneOneSeveral) {
    const DiscoveredNetworkPrinter a{"127.0.0.5", 9100, std::nullopt, {}, std::nullopt};
    const DiscoveredNetworkPrinter b{"127.0.0.6", 9100, std::string("lo"), {"x"}, std::nullopt};
    auto none = pick_discovered_network_printer({}, 9200, false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no printer is listening on port 9200 in the scanned networks");
    EXPECT_EQ(*pick_discovered_network_printer({a}, 9100, false), a);
    auto several = pick_discovered_network_printer({a, b}, 9100, false);
    ASSERT_FALSE(several);
    EXPECT_TRUE(several.error().is_usage_error());
    EXPECT_EQ(several.error().message(), "several printers were discovered; choose one interactively or pass --host:\n"
                                         "127.0.0.5:9100\n127.0.0.6:9100 (via lo; configured as x)");
    // Interactive: the list is asked on the terminal.
    AddPrinterContext context;
    // The keys are queued before the terminal is handed over, so the answers are ready when the
    // question appears. Down moves from the first entry to the second and Enter takes it, which is
    // why b is expected.
    context.open_terminal = [] {
        auto terminal = std::make_unique<platform::FakeTerminal>();
        terminal->press(platform::KeyCode::Down);
        terminal->press(platform::KeyCode::Enter);
        return prompt::PromptResult<std::unique_ptr<platform::Terminal>>(std::move(terminal));
    };
    EXPECT_EQ(*pick_discovered_network_printer({a, b}, 9100, true, context), b);
}

// The printer class on the device rather than on its interface.
platform::FakeUsbDevice device(std::string bus, std::uint8_t address, std::optional<std::string> serial) {
    auto spec = testing::receipt_printer_spec(std::move(bus), address, std::move(serial), 0x02);
    spec.device_class = 7;
    spec.interface_classes = {};
    return testing::fake_usb_device(spec);
}

// A fresh inventory path and two printers of one identity without serial numbers, on buses
// 001 and 002; what the flow writes to standard error is kept in `err`.
class AddPrinterUsb : public ::testing::Test {
protected:
    testing::TempDir dir;
    const std::filesystem::path config = dir / "printers.toml";
    StringWriter err;
    platform::FakeUsbBackend usb{std::vector<platform::FakeUsbDevice>{device("001", 4, std::nullopt), device("002", 9, std::nullopt)}};
    AddPrinterContext context{&usb, {}, &err};
};

// The steps share one inventory and one args object, so their order counts. Two matching devices
// are ambiguous; with one removed the add succeeds; the last two runs then start from an inventory
// that already holds "counter".
TEST_F(AddPrinterUsb, SelectorsWithoutQuestions) {
    AddPrinterArgs args;
    args.name = "counter";
    args.transport = PrinterTransport::Usb;
    args.vendor_id = 0x0416;
    args.product_id = 0x5011;
    auto ambiguous = run_add_printer(config, args, false, context);
    ASSERT_FALSE(ambiguous);
    EXPECT_TRUE(ambiguous.error().is<printers_error::AmbiguousUsbPrinter>());

    // Changes the list inside the fake backend that context points to, so the next run sees the
    // device on bus 001 alone.
    usb.devices().pop_back();
    auto added = run_add_printer(config, args, false, context);
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_EQ(*added, "counter");
    EXPECT_EQ(err.text, "Printer: counter\nTransport: usb\nUpdated configuration at " + config.string() + "\n");
    auto inventory = load_inventory(config);
    ASSERT_TRUE(inventory);
    const auto configured = usb_printers(*inventory);
    ASSERT_EQ(configured.size(), 1u);
    // The arguments gave just the vendor and product ids. Interface 0, OUT 0x02 and IN 0x81 were
    // read from the device, and the missing serial number is stored as missing.
    EXPECT_EQ(configured[0].connection, (UsbSelector{0x0416, 0x5011, std::nullopt, 0, 0x02, 0x81}));

    args.name = "other";
    // No device here reports a serial number, so asking for S9 matches nothing although the ids
    // fit.
    args.serial = "S9";
    auto unmatched = run_add_printer(config, args, false, context);
    ASSERT_FALSE(unmatched);
    EXPECT_EQ(unmatched.error().message(), "no connected USB printer matched the given selectors");

    platform::FakeUsbDevice broken = device("003", 1, std::nullopt);
    // The device is listed but cannot be opened. That has to surface as an open error, not as "no
    // connected USB printer matched".
    broken.open_error = platform::UsbError{"busy", std::nullopt, platform::UsbErrorKind::busy};
    usb.devices().push_back(broken);
    // Drops S9 again, so that the ids alone decide what is looked for.
    args.serial.reset();
    auto failed = run_add_printer(config, args, false, context);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().application()->is<printers_error::OpenUsbDevice>());
}

TEST_F(AddPrinterUsb, InteractiveAllConfiguredAndSharedIdentityWarning) {
    // Builds a new terminal with its own two key presses whenever it is called, so no unused key
    // is carried over from one run to the next.
    context.open_terminal = [] {
        auto terminal = std::make_unique<platform::FakeTerminal>();
        terminal->press(platform::KeyCode::Enter);  // the first candidate
        terminal->press(platform::KeyCode::Enter);  // "No profile"
        return prompt::PromptResult<std::unique_ptr<platform::Terminal>>(std::move(terminal));
    };
    AddPrinterArgs args;
    args.name = "counter";
    args.transport = PrinterTransport::Usb;
    auto added = run_add_printer(config, args, true, context);
    ASSERT_TRUE(added) << added.error().message();
    // The fixture holds two devices of one identity without serial numbers, so the add goes
    // through but warns.
    EXPECT_NE(err.text.find("Warning: " + std::string(kNoSerialWarning) + "\n"), std::string::npos) << err.text;

    // Without this the exact comparison at the end would also see the output of the first run.
    err.text.clear();
    args.name = "second";
    auto again = run_add_printer(config, args, true, context);
    // One printer was registered, yet both devices count as configured: the stored entry has no
    // serial number and fits either of them. That leaves nothing to choose from, and the run fails
    // after naming the entry.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              "all connected USB printers are already configured; use `kestrove print <SOURCE>` to print");
    EXPECT_EQ(err.text, "Already configured:\n  counter\n\n");
}

}  // namespace
}  // namespace kestrove

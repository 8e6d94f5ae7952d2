/*
 * Tests how configured USB printers are paired with connected hardware: picking usable interfaces
 * out of descriptors, enumerating a fake backend, ordering, matching, and the two assignment
 * functions. The builders at the top produce entries, interfaces and summaries that share the ids
 * 0x04b8:0x0202, so they match each other by default and a test changes just the field it is
 * about. Results refer to entries by index, so a check must look them up in the same vector that
 * was passed in. One test asks the real system backend and therefore depends on the machine it
 * runs on.
 */
#include "app/features/printers/usb_match.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/platform/usb/usb_fake.h"
#include "app/features/printers/printers_errors.h"
#include "tests/support/fake_usb_printer.h"

namespace kestrove {
namespace {

using platform::FakeUsbBackend;
using platform::FakeUsbDevice;
using platform::kUsbBulk;
using platform::kUsbInterrupt;
using platform::usb_interface;
using platform::UsbConfigurationDescriptor;
using platform::UsbDeviceRecord;
using platform::UsbError;
using platform::UsbErrorKind;
using Endpoints = std::vector<std::uint8_t>;

// USB class codes of devices that are no printers. The filter under test looks for class 7, on the
// device itself or on one of its interfaces.
constexpr std::uint8_t kHid = 3;
constexpr std::uint8_t kHub = 9;

// Ids and classes are free, but manufacturer and product strings are fixed, which is why expected
// rows below repeat "Maker" and "Receipt Printer". With empty `interface_classes` the device class
// is the only sign of a printer.
UsbDeviceRecord record(std::string bus, std::uint8_t address, std::uint16_t vendor, std::uint16_t product,
                       std::uint8_t device_class, std::vector<std::uint8_t> interface_classes,
                       std::optional<std::string> serial = std::nullopt) {
    return testing::fake_usb_record({.bus = std::move(bus),
                                     .address = address,
                                     .vendor_id = vendor,
                                     .product_id = product,
                                     .device_class = device_class,
                                     .interface_classes = std::move(interface_classes),
                                     .manufacturer = "Maker",
                                     .product = "Receipt Printer",
                                     .serial = std::move(serial)});
}

// A plain printer: interface 0 of class 7 with bulk OUT 0x01 and bulk IN 0x82.
FakeUsbDevice printer(std::string bus, std::uint8_t address, std::optional<std::string> serial = std::nullopt) {
    // No vendor or product id is given, so the support helper's defaults apply; the expected
    // failures and summaries below rely on them being 0x04b8:0x0202.
    return testing::fake_usb_device({.bus = std::move(bus),
                                     .address = address,
                                     .manufacturer = "Maker",
                                     .product = "Receipt Printer",
                                     .serial = std::move(serial),
                                     .endpoints = {{0x01, kUsbBulk}, {0x82, kUsbBulk}}});
}

// The defaults agree with interface_of(): interface 0 and OUT endpoint 0x01. Fields are filled by
// position, the last one being the optional IN endpoint, so a new field order in the entry type
// has to be followed here.
UsbPrinterEntry entry(std::string name, std::optional<std::string> serial = std::nullopt, std::uint8_t out = 0x01,
                      std::uint8_t interface_number = 0) {
    return {std::move(name), std::nullopt, {0x04b8, 0x0202, std::move(serial), interface_number, out, std::nullopt}};
}

// The interface number keeps its default, which has to equal the 0 in entry() for the two to
// match.
ConnectedUsbInterface interface_of(std::string bus, std::uint8_t address, std::optional<std::string> serial = std::nullopt) {
    ConnectedUsbInterface i;
    i.bus = std::move(bus);
    i.address = address;
    i.vendor_id = 0x04b8;
    i.product_id = 0x0202;
    i.out_endpoints = {0x01};
    i.serial_number = std::move(serial);
    return i;
}

// A summary holds what is known without opening the device, so it has neither an interface number
// nor endpoints.
UsbDeviceSummary summary_of(std::string bus, std::uint8_t address, std::optional<std::string> serial = std::nullopt) {
    return {std::move(bus), "Maker", "Receipt Printer", std::move(serial), 0x04b8, 0x0202, address};
}

// Turns entry indices into names, which makes order checks readable. The lookup has no bounds
// check: `positions` must come from a call that got these same `entries`.
std::vector<std::string> names(const std::vector<std::size_t>& positions, const std::vector<UsbPrinterEntry>& entries) {
    std::vector<std::string> out;
    for (std::size_t p : positions) out.push_back(entries[p].name);
    return out;
}

// ---------------------------------------------------------------- descriptors

TEST(PrinterClassInterfaces, WalksAlternateSettingZeroBulkEndpoints) {
    struct Case {
        const char* what;
        UsbConfigurationDescriptor configuration;
        std::vector<PrinterClassInterface> expected;
    };
    // An interface counts only if it is of the printer class and has a bulk OUT endpoint in
    // alternate setting 0. The top bit of an endpoint address gives its direction, so 0x01 is OUT
    // and 0x81 is IN. In the mixed case the bulk OUT addresses 0x03, 0x01, 0x03 become 0x01, 0x03,
    // 0x03: sorted, with the repeat kept, while interrupt 0x02 and control 0x04 drop out.
    const Case cases[] = {
        {"composite device, printer is interface 1",
         {1, {usb_interface(0, kHid, {{0x81, kUsbInterrupt}}),
              usb_interface(1, kUsbPrinterClass, {{0x82, kUsbBulk}, {0x01, kUsbBulk}})}},
         {{1, {0x01}, {0x82}}}},
        {"two printer interfaces",
         {1, {usb_interface(0, kUsbPrinterClass, {{0x01, kUsbBulk}}), usb_interface(1, kUsbPrinterClass, {{0x03, kUsbBulk}})}},
         {{0, {0x01}, {}}, {1, {0x03}, {}}}},
        {"bulk IN only", {1, {usb_interface(0, kUsbPrinterClass, {{0x81, kUsbBulk}})}}, {}},
        {"bulk endpoints only in alternate setting 1",
         {1, {usb_interface(0, kUsbPrinterClass, {}), usb_interface(0, kUsbPrinterClass, {{0x01, kUsbBulk}}, 1)}},
         {}},
        {"interrupt and control endpoints ignored, addresses sorted with repeats",
         {1, {usb_interface(0, kUsbPrinterClass,
                            {{0x03, kUsbBulk}, {0x02, kUsbInterrupt}, {0x01, kUsbBulk}, {0x03, kUsbBulk}, {0x04, 0x00},
                             {0x8f, kUsbBulk}, {0x81, kUsbBulk}})}},
         {{0, {0x01, 0x03, 0x03}, {0x81, 0x8f}}}},
        {"no printer class", {1, {usb_interface(0, kHid, {{0x01, kUsbBulk}})}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(printer_class_interfaces(c.configuration), c.expected) << c.what;
}

// ---------------------------------------------------------------- enumeration

TEST(EnumerateUsbPrinterInterfaces, InspectsPrinterClassDevicesAndRecordsFailures) {
    FakeUsbBackend usb;
    FakeUsbDevice hub;
    hub.record = record("001", 1, 0x1d6b, 0x0002, kHub, {kHub});
    // Opening the hub would add this error to the failures and break the exact comparison below,
    // so the class filter has to run before any open.
    hub.open_error = UsbError{"must not be opened", std::nullopt, UsbErrorKind::other};
    FakeUsbDevice denied = printer("001", 2);
    // A vendor id of its own makes this device recognisable in the expected failures.
    denied.record.vendor_id = 0x0519;
    denied.open_error = UsbError{"Access denied (insufficient permissions)", -3, UsbErrorKind::permission_denied};
    FakeUsbDevice unconfigured = printer("001", 3);
    // Value 0 is reported as "not configured"; another value, such as the 2 below, is reported as
    // the active configuration whose descriptor was not found.
    unconfigured.configuration = platform::UsbConfigurationError{0};
    FakeUsbDevice no_descriptor = printer("001", 4);
    no_descriptor.configuration = platform::UsbConfigurationError{2};
    FakeUsbDevice class7_without_interface;  // device class 7, but no printer-class interface
    class7_without_interface.record = record("001", 5, 0x1111, 0x2222, kUsbPrinterClass, {kHid});
    // The device class gets it past the filter, but a HID interface yields neither a result nor a
    // failure, even with a bulk OUT endpoint.
    class7_without_interface.configuration = UsbConfigurationDescriptor{1, {usb_interface(0, kHid, {{0x01, kUsbBulk}})}};
    FakeUsbDevice good = printer("002", 7, "SN1");
    usb.devices() = {hub, denied, unconfigured, no_descriptor, class7_without_interface, good};

    const auto found = enumerate_usb_printer_interfaces(usb);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    // This has to be an ASSERT: the next line takes a reference to element 0, which an empty list
    // does not have.
    ASSERT_EQ(found->interfaces.size(), 1u);
    const ConnectedUsbInterface& i = found->interfaces[0];
    EXPECT_EQ(i.bus, "002");
    EXPECT_EQ(i.address, 7);
    EXPECT_EQ(i.interface_number, 0);
    EXPECT_EQ(i.out_endpoints, Endpoints{0x01});
    EXPECT_EQ(i.in_endpoints, Endpoints{0x82});
    EXPECT_EQ(i.serial_number, "SN1");
    EXPECT_EQ(i.manufacturer, "Maker");
    EXPECT_EQ(i.product, "Receipt Printer");

    // Failures come in device order. The first flag is true for the two devices that opened but
    // whose configuration could not be read, the second for the one refused for lack of
    // permission. None of them ends the enumeration, since the good printer stands last in the
    // list and is still found.
    const std::vector<UsbInspectionFailure> expected{
        {"Access denied (insufficient permissions) (error -3)", 0x0519, 0x0202, false, true},
        {"device is not configured", 0x04b8, 0x0202, true, false},
        {"no descriptor found for active configuration 2", 0x04b8, 0x0202, true, false},
    };
    EXPECT_EQ(found->failures, expected);
    // Handles must also be released for the devices that fail after they were opened.
    EXPECT_EQ(usb.open_handles(), 0);
}

// Without a device list there is nothing to report per device, so the whole call fails, for the
// interfaces and for the summaries alike.
TEST(EnumerateUsbPrinterInterfaces, FailedDeviceListIsEnumerateUsb) {
    FakeUsbBackend usb;
    usb.fail_listing(UsbError{"Input/Output Error", -1, UsbErrorKind::other});
    const auto found = enumerate_usb_printer_interfaces(usb);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message(), "could not enumerate USB devices: Input/Output Error (error -1)");
    EXPECT_TRUE(list_usb_device_summaries(usb).error().is<printers_error::EnumerateUsb>());
}

// Inspecting a single device returns as an error what the enumeration only records as a failure.
// The message has to name the device by its ids, written as four hex digits.
TEST(InspectUsbPrinterDevice, ErrorsCarryTheDeviceIds) {
    FakeUsbBackend usb;
    FakeUsbDevice denied = printer("001", 2);
    denied.open_error = UsbError{"Access denied (insufficient permissions)", -3, UsbErrorKind::permission_denied};
    FakeUsbDevice unconfigured = printer("001", 3);
    unconfigured.configuration = platform::UsbConfigurationError{0};
    usb.devices() = {denied, unconfigured};
    EXPECT_EQ(inspect_usb_printer_device(usb, denied.record).error().message(),
              "could not open USB device 0x04b8:0x0202: Access denied (insufficient permissions) (error -3)");
    EXPECT_EQ(inspect_usb_printer_device(usb, unconfigured.record).error().message(),
              "could not inspect the active configuration of USB device 0x04b8:0x0202: device is not configured");
}

TEST(ListUsbDeviceSummaries, KeepsPrinterClassDevicesWithoutOpeningThem) {
    FakeUsbBackend usb;
    FakeUsbDevice hub;
    hub.record = record("001", 1, 0x1d6b, 0x0002, kHub, {kHub});
    FakeUsbDevice by_interface = printer("003", 9, "S");
    // This error would surface if the device were opened; it is listed all the same, because the
    // record alone supplies the summary.
    by_interface.open_error = UsbError{"Access denied (insufficient permissions)", -3, UsbErrorKind::permission_denied};
    FakeUsbDevice by_class;
    by_class.record = record("001", 4, 0x0dd4, 0x0186, kUsbPrinterClass, {});
    usb.devices() = {hub, by_interface, by_class};
    const auto summaries = list_usb_device_summaries(usb);
    ASSERT_TRUE(summaries.has_value());
    // Rows keep the backend's order, here bus 003 before 001. Sorting by bus and address happens
    // later, in assign_usb_devices().
    const std::vector<UsbDeviceSummary> expected{
        {"003", "Maker", "Receipt Printer", "S", 0x04b8, 0x0202, 9},
        {"001", "Maker", "Receipt Printer", std::nullopt, 0x0dd4, 0x0186, 4},
    };
    EXPECT_EQ(*summaries, expected);
}

TEST(SystemUsbBackend, MachineWithoutUsbHasNoDevices) {
    const auto devices = platform::system_usb_backend().list_devices();
    // Without this directory the backend must answer an empty list and not an error. With it, the
    // number of devices depends on the machine, so only success is checked. The streamed text
    // reads error() only when the check fails, as gtest skips it otherwise.
    if (!std::filesystem::exists("/dev/bus/usb")) {
        ASSERT_TRUE(devices.has_value()) << UsbAccessError(devices.error()).to_string();
        EXPECT_TRUE(devices->empty());
    } else {
        EXPECT_TRUE(devices.has_value()) << UsbAccessError(devices.error()).to_string();
    }
}

// ---------------------------------------------------------------- order

TEST(UsbOrder, PrinterNames) {
    const std::pair<const char*, const char*> ascending[] = {
        {"alpha", "Beta"}, {"Beta", "beta"}, {"Printer 10", "Printer 2"}, {"Alpha", "alpha"},
        {"\xC3\x84rger", "\xC3\xA4rger"},  // "Ärger" before "ärger": same lower case, then bytes
        {"iy", "\xC4\xB0x"},               // dotted capital I lowers to i + U+0307, not to i alone
    };
    // Checking both directions catches a comparison that answers `less` whichever way round it is
    // asked.
    for (const auto& [a, b] : ascending) {
        EXPECT_EQ(compare_printer_names(a, b), std::strong_ordering::less) << a << " < " << b;
        EXPECT_EQ(compare_printer_names(b, a), std::strong_ordering::greater) << b << " > " << a;
    }
    EXPECT_EQ(compare_printer_names("same", "same"), std::strong_ordering::equal);
}

TEST(UsbOrder, InterfacesSortByBusAddressInterfaceAndIds) {
    std::vector<ConnectedUsbInterface> interfaces;
    const auto add = [&](std::string bus, std::uint8_t address, std::uint8_t number, std::uint16_t product) {
        ConnectedUsbInterface i = interface_of(std::move(bus), address);
        i.interface_number = number;
        i.product_id = product;
        interfaces.push_back(i);
    };
    add("002", 1, 0, 1);
    add("001", 9, 1, 1);
    add("001", 9, 0, 2);
    add("001", 9, 0, 1);
    add("001", 3, 0, 1);
    sort_connected_usb_interfaces(interfaces);
    std::vector<std::tuple<std::string, int, int, int>> order;
    for (const auto& i : interfaces) order.emplace_back(i.bus, i.address, i.interface_number, i.product_id);
    // The interface number outranks the product id: on 001/9, interface 0 with product 2 comes
    // before interface 1 with product 1.
    const std::vector<std::tuple<std::string, int, int, int>> expected{
        {"001", 3, 0, 1}, {"001", 9, 0, 1}, {"001", 9, 0, 2}, {"001", 9, 1, 1}, {"002", 1, 0, 1}};
    EXPECT_EQ(order, expected);
}

// ---------------------------------------------------------------- matchers

TEST(UsbMatchers, EndpointAndSerialRules) {
    // An interface matches when ids, interface number and OUT endpoint agree. An entry without a
    // serial number accepts any device serial, here "ABC".
    const ConnectedUsbInterface only_01 = interface_of("001", 2, "ABC");
    EXPECT_TRUE(usb_entry_matches_interface(only_01, entry("p")));
    EXPECT_TRUE(usb_entry_matches_interface(only_01, entry("p", "ABC")));
    EXPECT_FALSE(usb_entry_matches_interface(only_01, entry("p", std::nullopt, 0x02)));
    EXPECT_FALSE(usb_entry_matches_interface(only_01, entry("p", std::nullopt, 0x01, 1)));
    // The same kind of mismatch in endpoint and interface number does not matter here, because a
    // summary has nothing to compare them with.
    EXPECT_TRUE(usb_entry_matches_device(summary_of("001", 2), entry("p", std::nullopt, 0x02, 1)));

    // Once an entry names a serial number it must be equal to the letter: "abc" fails, and so does
    // a device that reports none.
    const UsbPrinterEntry serial_abc = entry("p", "ABC");
    EXPECT_FALSE(usb_entry_matches_interface(interface_of("001", 2, "abc"), serial_abc));
    EXPECT_FALSE(usb_entry_matches_interface(interface_of("001", 2), serial_abc));
    EXPECT_FALSE(usb_entry_matches_device(summary_of("001", 2, "abc"), serial_abc));
    EXPECT_FALSE(usb_entry_matches_device(summary_of("001", 2), serial_abc));
    EXPECT_TRUE(usb_entry_matches_device(summary_of("001", 2, "ABC"), serial_abc));

    UsbPrinterEntry other_product = entry("p");
    other_product.connection.product_id = 0x0203;
    EXPECT_FALSE(usb_entry_matches_device(summary_of("001", 2), other_product));
}

TEST(AssignUsbInterfaces, ChoiceRule) {
    {
        SCOPED_TRACE("two identical printers, one entry");
        const std::vector<UsbPrinterEntry> entries{entry("Receipt")};
        const auto result = assign_usb_interfaces(entries, {interface_of("001", 2), interface_of("001", 3)});
        // Each interface keeps its own row, assigned or not, in the order given. `entry_index` has
        // meaning only where `assigned` is true.
        ASSERT_EQ(result.assignments.size(), 2u);
        EXPECT_TRUE(result.assignments[0].assigned);
        EXPECT_EQ(result.assignments[0].entry_index, 0u);
        EXPECT_EQ(result.assignments[0].interface.address, 2);
        EXPECT_FALSE(result.assignments[1].assigned);
        EXPECT_EQ(result.used, std::vector<bool>{true});
    }
    {
        // Both interfaces match both entries. The first gets "Back", which sorts before "front",
        // and the second gets nothing. Still, `used` is true for both entries, so it says that an
        // entry matched something, not that it was assigned.
        SCOPED_TRACE("two identical printers, entries front and Back");
        const std::vector<UsbPrinterEntry> entries{entry("front"), entry("Back")};
        const auto result = assign_usb_interfaces(entries, {interface_of("001", 2), interface_of("001", 3)});
        EXPECT_TRUE(result.assignments[0].assigned);
        EXPECT_EQ(result.assignments[0].entry_index, 1u);
        EXPECT_FALSE(result.assignments[1].assigned);
        EXPECT_EQ(result.used, (std::vector<bool>{true, true}));
    }
    {
        // Here serial numbers leave one candidate per interface, so name order plays no part: "b"
        // goes to address 2 although "a" sorts first. Entry "other" matches nothing and stays
        // unused.
        SCOPED_TRACE("serial numbers tell the printers apart");
        const std::vector<UsbPrinterEntry> entries{entry("b", "S2"), entry("a", "S1"), entry("other", "S9")};
        const auto result = assign_usb_interfaces(entries, {interface_of("001", 2, "S2"), interface_of("001", 3, "S1")});
        EXPECT_EQ(result.assignments[0].entry_index, 0u);
        EXPECT_EQ(result.assignments[1].entry_index, 1u);
        EXPECT_TRUE(result.assignments[0].assigned && result.assignments[1].assigned);
        EXPECT_EQ(result.used, (std::vector<bool>{true, true, false}));
    }
    {
        SCOPED_TRACE("equal names: the earlier entry");
        const std::vector<UsbPrinterEntry> entries{entry("x"), entry("x")};
        const auto result = assign_usb_interfaces(entries, {interface_of("001", 2)});
        EXPECT_EQ(result.assignments[0].entry_index, 0u);
    }
    {
        SCOPED_TRACE("no entries");
        const auto result = assign_usb_interfaces({}, {interface_of("001", 2)});
        EXPECT_FALSE(result.assignments[0].assigned);
        EXPECT_TRUE(result.used.empty());
    }
}

TEST(AssignUsbDevices, RowsAndUnavailableEntries) {
    {
        // The summary has no endpoints, so the row takes interface 1, OUT 0x02 and IN 0x83 from
        // the entry, while the serial number and the texts come from the device.
        SCOPED_TRACE("configured OUT endpoint shown, device serial preferred");
        std::vector<UsbPrinterEntry> entries{entry("p", std::nullopt, 0x02, 1)};
        entries[0].connection.in_endpoint = 0x83;
        const auto result = assign_usb_devices({summary_of("001", 2, "DEV")}, entries);
        ASSERT_EQ(result.connected.size(), 1u);
        const ConnectedUsbInterface& row = result.connected[0].interface;
        EXPECT_EQ(row.out_endpoints, Endpoints{0x02});
        EXPECT_EQ(row.in_endpoints, Endpoints{0x83});
        EXPECT_EQ(row.interface_number, 1);
        EXPECT_EQ(row.serial_number, "DEV");
        EXPECT_EQ(row.manufacturer, "Maker");
        EXPECT_TRUE(result.unmatched.empty());
    }
    {
        SCOPED_TRACE("device and entry without serial, no IN endpoint configured");
        const std::vector<UsbPrinterEntry> entries{entry("p")};
        const auto result = assign_usb_devices({summary_of("001", 2)}, entries);
        EXPECT_EQ(result.connected[0].interface.serial_number, std::nullopt);
        EXPECT_TRUE(result.connected[0].interface.in_endpoints.empty());
    }
    {
        // The devices are passed in reverse order, so the function has to sort them itself. The
        // bus decides before the address: 001/9 wins over 002/1. The second printer gets no row.
        SCOPED_TRACE("two identical printers, one entry: the first by bus and address");
        const std::vector<UsbPrinterEntry> entries{entry("Receipt")};
        const auto result = assign_usb_devices({summary_of("002", 1), summary_of("001", 9)}, entries);
        ASSERT_EQ(result.connected.size(), 1u);
        EXPECT_EQ(result.connected[0].interface.bus, "001");
        EXPECT_TRUE(result.unmatched.empty());
    }
    {
        SCOPED_TRACE("two identical printers, entries front and Back: front is unavailable, not dropped");
        const std::vector<UsbPrinterEntry> entries{entry("front"), entry("Back")};
        const auto result = assign_usb_devices({summary_of("001", 3), summary_of("001", 2)}, entries);
        ASSERT_EQ(result.connected.size(), 1u);
        EXPECT_EQ(result.connected[0].entry_index, 1u);
        EXPECT_EQ(result.connected[0].interface.address, 2);
        // Unlike `used` above, `unmatched` does contain an entry that matched a device but lost it
        // to another entry.
        EXPECT_EQ(names(result.unmatched, entries), std::vector<std::string>{"front"});
    }
    {
        SCOPED_TRACE("two entries for the same vendor and product, one device present");
        const std::vector<UsbPrinterEntry> entries{entry("kitchen"), entry("bar")};
        const auto result = assign_usb_devices({summary_of("001", 2)}, entries);
        ASSERT_EQ(result.connected.size(), 1u);
        EXPECT_EQ(entries[result.connected[0].entry_index].name, "bar");
        EXPECT_EQ(names(result.unmatched, entries), std::vector<std::string>{"kitchen"});
    }
    {
        // Rows follow the entry names and not the devices: "Alpha" at address 3 comes before
        // "zeta" at address 2.
        SCOPED_TRACE("rows ordered by entry name");
        const std::vector<UsbPrinterEntry> entries{entry("zeta", "S1"), entry("Alpha", "S2")};
        const auto result = assign_usb_devices({summary_of("001", 2, "S1"), summary_of("001", 3, "S2")}, entries);
        ASSERT_EQ(result.connected.size(), 2u);
        EXPECT_EQ(result.connected[0].entry_index, 1u);
        EXPECT_EQ(result.connected[1].entry_index, 0u);
    }
    {
        SCOPED_TRACE("no present printers");
        const std::vector<UsbPrinterEntry> entries{entry("beta"), entry("Alpha"), entry("alpha")};
        const auto result = assign_usb_devices({}, entries);
        EXPECT_TRUE(result.connected.empty());
        // Unmatched entries are sorted by the same name rule, so they do not keep the order of the
        // configuration.
        EXPECT_EQ(names(result.unmatched, entries), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    }
    {
        // A device that matches no entry leaves no row here, whereas assign_usb_interfaces() keeps
        // an unassigned one.
        SCOPED_TRACE("no entries");
        const auto result = assign_usb_devices({summary_of("001", 2)}, {});
        EXPECT_TRUE(result.connected.empty());
        EXPECT_TRUE(result.unmatched.empty());
    }
}

}  // namespace
}  // namespace kestrove

// The Windows USB listing through a fake system side: which devices are asked for their strings
// and configuration, and how long their answers are kept.
#include "app/platform/usb/usb_device_walk.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrove::platform {
namespace {

// One device as seen at three stages: what the system lists, what its hub reports, if anything,
// and what the device answers when asked.
struct FakeDevice {
    UsbPresentDevice present;
    std::optional<UsbHubConnection> connection;
    UsbDeviceAnswers answers;
};

// A machine of plain data that counts the requests each device is sent.
class FakeUsbDeviceSource final : public UsbDeviceSource {
public:
    std::vector<FakeDevice> devices;
    std::map<std::string, int> asked;
    // While this is set, present_devices() fails with it instead of returning an empty list.
    std::optional<UsbError> failure;

    Result<std::vector<UsbPresentDevice>, UsbError> present_devices() override {
        if (failure) return Unexpected(*failure);
        std::vector<UsbPresentDevice> present;
        for (const auto& d : devices) present.push_back(d.present);
        return present;
    }
    std::optional<UsbHubConnection> connection(const UsbPresentDevice& device) override {
        return find(device).connection;
    }
    // Counts before answering. A device that was never asked has no entry in the map, so comparing
    // the whole map also shows which devices were left alone.
    UsbDeviceAnswers ask(const UsbPresentDevice& device, const UsbHubConnection&) override {
        ++asked[device.instance_id];
        return find(device).answers;
    }

    // Matches by instance identifier, so two devices in a test need different ones. The lookup
    // runs on each call, so changes a test makes to devices show in the next listing.
    FakeDevice& find(const UsbPresentDevice& device) {
        for (auto& d : devices)
            if (d.present.instance_id == device.instance_id) return d;
        throw std::logic_error("no such device");
    }
};

// Tests vary the address and the device class here. Other fields, such as serial_index and
// current_configuration, are changed afterwards on the device in the source.
UsbHubConnection at_address(std::uint8_t address, std::uint8_t device_class = 0) {
    return UsbHubConnection{address, device_class, 1, 2, 3, 1};
}

// The final true marks the answers as complete, which is what lets them be cached. The default
// serial number equals the last part of the instance identifier in printer().
UsbDeviceAnswers answered(std::string product, std::vector<std::uint8_t> classes, std::string serial = "SER-1") {
    return UsbDeviceAnswers{"Maker", std::move(product), std::move(serial), std::move(classes), true};
}

FakeDevice printer() {
    return {{"USB\\VID_0416&PID_5011\\SER-1", "PCI\\XHCI", {{{"USB\\Class_07&SubClass_01&Prot_02", "USB\\Class_07&SubClass_01", "USB\\Class_07"}, "usbprint"}}},
            at_address(4),
            answered("Receipt printer", {7})};
}

// Has a product name to give, so a record without one shows that the mouse was not asked.
FakeDevice mouse() {
    return {{"USB\\VID_046D&PID_C077\\5&2B1&0&2", "PCI\\XHCI", {{{"USB\\Class_03&SubClass_01&Prot_02", "USB\\Class_03"}, "HidUsb"}}},
            at_address(5),
            answered("Mouse", {3}, "")};
}

// A composite webcam: its functions are video and audio.
FakeDevice webcam() {
    return {{"USB\\VID_046D&PID_0825\\ABCDEF", "PCI\\XHCI",
             {{{"USB\\DevClass_EF&SubClass_02&Prot_01", "USB\\COMPOSITE"}, "usbccgp"},
              {{"USB\\Class_0E&SubClass_01&Prot_00", "USB\\Class_0E"}, "usbvideo"},
              {{"USB\\Class_01&SubClass_01&Prot_00", "USB\\Class_01"}, "usbaudio"}}},
            at_address(6, 0xEF),
            answered("Webcam", {14, 1})};
}

// One sign of a printer is enough: class 7 in an identifier of the device or of one of its
// functions, class 7 from the hub, or the WinUSB driver. Letter case does not matter for either
// text. The class number is compared whole, so Class_070 does not match although it begins with
// Class_07. The hub's report may be missing, as in the printer device class case, and a missing
// driver rules nothing out.
TEST(UsbDeviceWalk, OnlyDevicesThatMayBePrintersAreAsked) {
    struct Case {
        const char* what;
        UsbPresentDevice device;
        std::optional<UsbHubConnection> connection;
        bool may_be_printer;
    } const cases[] = {
        {"printer class", printer().present, at_address(1), true},
        {"mouse", mouse().present, at_address(1), false},
        {"composite webcam", webcam().present, at_address(1), false},
        {"printer function of a composite device",
         {"USB\\VID_04B8&PID_0E28\\X", "", {{{"USB\\COMPOSITE"}, "usbccgp"}, {{"usb\\class_07&subclass_01"}, std::nullopt}}},
         at_address(1), true},
        {"vendor class bound to WinUSB", {"USB\\VID_0FE6&PID_811E\\X", "", {{{"USB\\Class_FF&SubClass_00&Prot_00"}, "WINUSB"}}},
         at_address(1), true},
        {"WinUSB function", {"USB\\VID_0FE6&PID_811E\\X", "", {{{"USB\\COMPOSITE"}, "usbccgp"}, {{"USB\\Class_FF"}, "WinUSB"}}},
         at_address(1), true},
        {"printer class without a driver", {"USB\\VID_0416&PID_5011\\X", "", {{{"USB\\Class_07"}, std::nullopt}}},
         at_address(1), true},
        {"printer device class", {"USB\\VID_0416&PID_5011\\X", "", {{{"USB\\DevClass_07&SubClass_01"}, std::nullopt}}},
         std::nullopt, true},
        {"device class from the hub", {"USB\\VID_0416&PID_5011\\X", "", {{{}, std::nullopt}}}, at_address(1, 7), true},
        {"class 70 is not 7", {"USB\\VID_0416&PID_5011\\X", "", {{{"USB\\Class_070"}, "HidUsb"}}}, at_address(1), false},
        {"nothing known", {"USB\\VID_0416&PID_5011\\X", "", {}}, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_be_printer(c.device, c.connection), c.may_be_printer) << c.what;
}

TEST(UsbDeviceWalk, ListsEveryDeviceButAsksOnlyPrintersAndOnlyOnce) {
    FakeUsbDeviceSource source;
    source.devices = {mouse(), printer(), webcam()};
    UsbAnswerCache cache;

    // All three listings share one cache. The records must be the same each time, although the
    // second and third get the printer's texts from the cache.
    for (int listing = 0; listing < 3; ++listing) {
        auto records = list_usb_device_records(source, cache);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 3u);
        const auto& m = (*records)[0];
        EXPECT_EQ(m.instance_id, "USB\\VID_046D&PID_C077\\5&2B1&0&2");
        // The fake holds this number only as text, in the VID_ part of the instance identifier.
        EXPECT_EQ(m.vendor_id, 0x046D);
        EXPECT_EQ(m.address, 5);
        // Unset although the fake would have answered "Mouse". The address above is known all the
        // same, since it comes from the hub and not from the device.
        EXPECT_FALSE(m.product);
        EXPECT_TRUE(m.interface_classes.empty());
        const auto& p = (*records)[1];
        EXPECT_EQ(p.product, "Receipt printer");
        EXPECT_EQ(p.manufacturer, "Maker");
        EXPECT_EQ(p.serial_number, "SER-1");
        EXPECT_EQ(p.interface_classes, std::vector<std::uint8_t>{7});
        EXPECT_EQ(p.bus, "PCI\\XHCI");
        EXPECT_EQ(p.address, 4);
        const auto& w = (*records)[2];
        // Also from the hub, so it is there without asking the webcam.
        EXPECT_EQ(w.device_class, 0xEF);
        EXPECT_EQ(w.serial_number, "ABCDEF");  // as the instance identifier names it
        EXPECT_FALSE(w.product);
    }
    // One request in three listings, and no entry for the mouse or the webcam.
    EXPECT_EQ(source.asked, (std::map<std::string, int>{{"USB\\VID_0416&PID_5011\\SER-1", 1}}));
}

// The steps build on each other: source and cache live through the whole test, and the number of
// requests grows from 1 to 4.
TEST(UsbDeviceWalk, AnswersLastWhileTheDeviceStays) {
    FakeUsbDeviceSource source;
    source.devices = {printer()};
    UsbAnswerCache cache;
    const std::string id = printer().present.instance_id;
    ASSERT_TRUE(list_usb_device_records(source, cache));
    EXPECT_EQ(cache.size(), 1u);

    // Unplugged: forgotten. Plugged in again: asked again.
    source.devices.clear();
    // A successful listing without the device drops its entry from the cache.
    ASSERT_TRUE(list_usb_device_records(source, cache));
    EXPECT_EQ(cache.size(), 0u);
    source.devices = {printer()};
    ASSERT_TRUE(list_usb_device_records(source, cache));
    // One request from the first listing and one after the return; the empty listing between them
    // asked nothing.
    EXPECT_EQ(source.asked[id], 2);

    // Plugged in again between two listings: a new address, so asked again.
    source.devices[0].connection->address = 9;
    source.devices[0].answers.product = "Renamed";
    auto records = list_usb_device_records(source, cache);
    ASSERT_TRUE(records);
    EXPECT_EQ(source.asked[id], 3);
    EXPECT_EQ((*records)[0].product, "Renamed");

    // A new configuration: asked again.
    source.devices[0].connection->current_configuration = 2;
    ASSERT_TRUE(list_usb_device_records(source, cache));
    EXPECT_EQ(source.asked[id], 4);

    // A failed listing keeps what is known.
    source.failure = UsbError{"listing failed", 31, UsbErrorKind::other};
    EXPECT_FALSE(list_usb_device_records(source, cache));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(UsbDeviceWalk, IncompleteAnswersAreAskedAgain) {
    FakeUsbDeviceSource source;
    source.devices = {printer()};
    // Stands for a device that could not be read fully. The listing still succeeds, but the
    // answers are not stored, so each of the two listings sends a request.
    source.devices[0].answers.complete = false;
    source.devices[0].answers.interface_classes.clear();
    UsbAnswerCache cache;
    const std::string id = printer().present.instance_id;
    for (int listing = 0; listing < 2; ++listing) ASSERT_TRUE(list_usb_device_records(source, cache));
    EXPECT_EQ(source.asked[id], 2);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(UsbDeviceWalk, HubWithoutARecordAsksNothing) {
    FakeUsbDeviceSource source;
    source.devices = {printer()};
    // The device still looks like a printer by its class, but asking needs the hub's connection.
    // It is listed with what the identifier gives and with address 0.
    source.devices[0].connection.reset();
    UsbAnswerCache cache;
    auto records = list_usb_device_records(source, cache);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].serial_number, "SER-1");  // from the instance identifier
    EXPECT_EQ((*records)[0].address, 0);
    EXPECT_TRUE(source.asked.empty());
}

TEST(UsbDeviceWalk, DeviceWithoutASerialStringHasNone) {
    FakeUsbDeviceSource source;
    source.devices = {printer()};
    // In USB a string index of 0 means that there is no such string. The identifier still ends in
    // SER-1, but here the device was asked, and its answer of no serial number wins over that
    // text. The identifier is used for devices that were not asked, as in the test before.
    source.devices[0].connection->serial_index = 0;
    source.devices[0].answers.serial_number.reset();
    UsbAnswerCache cache;
    auto records = list_usb_device_records(source, cache);
    ASSERT_TRUE(records);
    EXPECT_FALSE((*records)[0].serial_number);
}

}  // namespace
}  // namespace kestrove::platform

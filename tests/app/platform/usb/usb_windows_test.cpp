// The Windows USB back ends on the machine they run on. Under Wine there are no USB devices:
// what shows is that the Configuration Manager walk runs and that a device that is not there is
// reported as gone. Claiming and writing need a WinUSB device; their rules are tested at the
// interface with the fakes (usb_writer_fake.h) in the printing tests.
#include <gtest/gtest.h>

#include "app/platform/usb/usb.h"
#include "app/platform/usb/usb_instance_id.h"
#include "app/platform/usb/usb_windows.h"
#include "app/platform/usb/usb_writer.h"

namespace kestrove::platform {
namespace {

UsbDeviceRecord absent_device() {
    UsbDeviceRecord record;
    record.vendor_id = 0x0416;
    record.product_id = 0x5011;
    record.instance_id = "USB\\VID_0416&PID_5011\\KESTROVE-ABSENT-0";
    return record;
}

TEST(WindowsUsbBackend, ListsOnlyUsbDevicesNamedByTheirInstanceIds) {
    auto devices = system_usb_backend().list_devices();
    ASSERT_TRUE(devices) << devices.error().message;
    for (const auto& device : *devices) {
        auto parsed = parse_usb_instance_id(device.instance_id);
        ASSERT_TRUE(parsed) << device.instance_id;
        EXPECT_FALSE(parsed->interface_number) << device.instance_id;
        EXPECT_EQ(device.vendor_id, parsed->vendor_id) << device.instance_id;
        EXPECT_EQ(device.product_id, parsed->product_id) << device.instance_id;
        EXPECT_EQ(usb_instance_id(device), device.instance_id);
    }
}

TEST(WindowsUsbBackend, PrinterBackendListsTheSameDevices) {
    auto devices = system_usb_backend().list_devices();
    auto printers = system_usb_printer_backend().list_devices();
    ASSERT_TRUE(devices);
    ASSERT_TRUE(printers);
    EXPECT_EQ(devices->size(), printers->size());
}

// On Windows the error is of the no-device kind; Wine's Configuration Manager fails every
// locate alike, so only the failure and its text are checked.
TEST(WindowsUsbBackend, AbsentDeviceCannotBeOpened) {
    auto opened = system_usb_backend().open(absent_device());
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().message.empty());
    EXPECT_TRUE(opened.error().code);
    EXPECT_NE(opened.error().kind, UsbErrorKind::permission_denied);

    auto printer = system_usb_printer_backend().open(absent_device());
    ASSERT_FALSE(printer);
    EXPECT_EQ(printer.error().message, opened.error().message);
}

TEST(WindowsUsbBackend, InstanceIdWithNulIsRefused) {
    UsbDeviceRecord record = absent_device();
    record.instance_id = std::string("USB\\VID_0416&PID_5011\\A") + '\0' + "B";
    auto opened = system_usb_backend().open(record);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().kind, UsbErrorKind::permission_denied);
}

TEST(WindowsUsbErrors, KindsCodesAndSystemTexts) {
    using namespace usb_windows;
    EXPECT_EQ(win32_error_of(CR_SUCCESS), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(win32_error_of(CR_NO_SUCH_DEVNODE), DWORD{ERROR_NOT_FOUND});
    EXPECT_EQ(win32_error_of(CR_ACCESS_DENIED), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(win32_error_of(CR_BUFFER_SMALL), DWORD{ERROR_INSUFFICIENT_BUFFER});

    struct Case {
        DWORD code;
        UsbErrorKind usb;
        IoKind io;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, UsbErrorKind::permission_denied, IoKind::PermissionDenied},
        {ERROR_NOT_FOUND, UsbErrorKind::no_device, IoKind::NotFound},
        {ERROR_FILE_NOT_FOUND, UsbErrorKind::no_device, IoKind::NotFound},
        {ERROR_DEVICE_NOT_CONNECTED, UsbErrorKind::no_device, IoKind::NotFound},
        {ERROR_SEM_TIMEOUT, UsbErrorKind::timeout, IoKind::TimedOut},
        {ERROR_SHARING_VIOLATION, UsbErrorKind::busy, IoKind::Other},
        {ERROR_INVALID_PARAMETER, UsbErrorKind::other, IoKind::InvalidInput},
        {ERROR_GEN_FAILURE, UsbErrorKind::other, IoKind::Other},
    };
    for (const auto& c : cases) {
        const UsbError usb = usb_error_of(c.code);
        EXPECT_EQ(usb.kind, c.usb) << c.code;
        EXPECT_EQ(usb.code, static_cast<int>(c.code));
        ASSERT_FALSE(usb.message.empty()) << c.code;
        EXPECT_NE(usb.message.back(), '\n') << c.code;
        const IoFailure io = io_failure_of(c.code);
        EXPECT_EQ(io.kind, c.io) << c.code;
        EXPECT_EQ(io.error.os_code, static_cast<int>(c.code));
        EXPECT_EQ(io.error.description, usb.message);
    }
}

}  // namespace
}  // namespace kestrove::platform

#pragma once
// USB device access: the device list, opening a device and reading its active
// configuration. On Linux the back end talks to libusb-1.0 and sysfs (usb_libusb_linux.cpp),
// on Windows to the Configuration Manager and the USB hub driver (usb_windows.cpp); tests use
// FakeUsbBackend (usb_fake.h). Claiming an interface and the bulk OUT
// writer belong on UsbDeviceHandle beside active_configuration().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/result.h"

namespace kestrove::platform {

enum class UsbErrorKind {
    other,
    permission_denied,  // LIBUSB_ERROR_ACCESS
    no_device,          // unplugged between listing and opening
    busy,
    timeout,
};

// A failure of USB device access: its text and, when the library gave one, its code.
struct UsbError {
    std::string message;
    std::optional<int> code;
    UsbErrorKind kind = UsbErrorKind::other;
};

// A device whose active configuration cannot be read: 0 when it is not configured, otherwise
// the configuration value that has no descriptor.
struct UsbConfigurationError {
    std::uint8_t configuration_value = 0;
    std::string text() const;
};

struct UsbEndpointDescriptor {
    std::uint8_t address = 0;     // bEndpointAddress, bit 7 set for IN
    std::uint8_t attributes = 0;  // bmAttributes, bits 0-1 the transfer type
};

// One interface descriptor (one alternate setting) with its endpoints.
struct UsbInterfaceDescriptor {
    std::uint8_t interface_number = 0;
    std::uint8_t alternate_setting = 0;
    std::uint8_t interface_class = 0;
    std::vector<UsbEndpointDescriptor> endpoints;
};

struct UsbConfigurationDescriptor {
    std::uint8_t configuration_value = 0;
    // In descriptor order, every alternate setting included.
    std::vector<UsbInterfaceDescriptor> interfaces;
};

// Where a listed device sits, so that it can be found again to be opened.
struct UsbDeviceLocation {
    std::uint8_t bus_number = 0;
    std::vector<std::uint8_t> port_numbers;
};

// One present USB device as the device list reports it; nothing is opened to build it.
struct UsbDeviceRecord {
    std::string bus;  // bus identifier: the bus number in three decimal digits
    std::uint8_t address = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint8_t device_class = 0;
    std::vector<std::uint8_t> interface_classes;  // the classes the device lists
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    UsbDeviceLocation location;
    // The system's name of the device: its sysfs name on Linux ("1-1.2"), its device instance
    // identifier on Windows ("USB\VID_0416&PID_5011\ABC123"), which opening it there goes by.
    std::string instance_id;
};

// An opened device; released when destroyed.
class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    virtual Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Every present device, hubs included. A machine without a USB subsystem has none.
    virtual Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() = 0;
    // Opens a listed device for reading its descriptors; no interface is claimed.
    virtual Result<std::unique_ptr<UsbDeviceHandle>, UsbError> open(const UsbDeviceRecord& device) = 0;
};

// The system's back end; one object for the process. On Windows it keeps what devices answered
// to the listing's requests while they stay present (usb_device_walk.h); nothing else is kept.
UsbBackend& system_usb_backend();

}  // namespace kestrove::platform

#pragma once
// The Windows USB device list apart from its system calls, so that both systems can test it.
// What the Configuration Manager and the hub driver keep of a device costs it nothing; its
// strings and its configuration descriptor are requests sent through the hub to the device.
// Those go only to devices that may be printers, and what a device answered is kept while it
// stays present, so that a list read every few seconds does not ask every mouse and webcam.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/usb/usb.h"
#include "render/result.h"

namespace kestrove::platform {

// One device node of a present USB device, the device itself or a function ("&MI_") of a
// composite one, as the Configuration Manager describes it.
struct UsbNodeFacts {
    std::vector<std::string> compatible_ids;  // "USB\Class_07&SubClass_01&Prot_02", "USB\COMPOSITE", ...
    std::optional<std::string> service;       // its driver: "usbprint", "WinUSB", "usbccgp", ...
};

// A present USB device before anything is asked of it.
struct UsbPresentDevice {
    std::string instance_id;  // "USB\VID_0416&PID_5011\ABC123"
    std::string bus;
    std::vector<UsbNodeFacts> nodes;  // the device's own node first, then its functions
};

// What the hub driver keeps of a connected device from its enumeration.
struct UsbHubConnection {
    std::uint8_t address = 0;
    std::uint8_t device_class = 0;
    std::uint8_t manufacturer_index = 0;
    std::uint8_t product_index = 0;
    std::uint8_t serial_index = 0;
    std::uint8_t current_configuration = 0;
    std::uint8_t configuration_count = 0;
};

// What a device answered to the requests sent to it.
struct UsbDeviceAnswers {
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::vector<std::uint8_t> interface_classes;  // alternate setting 0 of the active configuration
    // Every request was answered; only such answers are kept.
    bool complete = false;
};

// The system side of a listing.
class UsbDeviceSource {
public:
    virtual ~UsbDeviceSource() = default;
    // The present USB devices (no functions, no hubs' internals), in the device tree's order.
    virtual Result<std::vector<UsbPresentDevice>, UsbError> present_devices() = 0;
    // The hub's record of the device; nothing when the hub cannot tell.
    virtual std::optional<UsbHubConnection> connection(const UsbPresentDevice& device) = 0;
    // Sends the device its string and configuration descriptor requests.
    virtual UsbDeviceAnswers ask(const UsbPresentDevice& device, const UsbHubConnection& connection) = 0;
};

// Whether a device may be a printer, from what costs it nothing: the printer class (7) in a
// compatible id of the device or one of its functions or in the hub's device class, or a node
// bound to WinUSB or the printer class driver.
bool may_be_printer(const UsbPresentDevice& device, const std::optional<UsbHubConnection>& connection);

// The answers of present devices, by instance identifier. An entry holds while its device
// stays at the same bus address with the same configuration: a device plugged in again gets a
// new address, and is asked again.
class UsbAnswerCache {
public:
    const UsbDeviceAnswers* find(const std::string& instance_id, const UsbHubConnection& connection) const;
    void keep(const std::string& instance_id, const UsbHubConnection& connection, UsbDeviceAnswers answers);
    // Forgets every device that is not among `present`.
    void keep_only(const std::vector<UsbPresentDevice>& present);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint8_t address = 0;
        std::uint8_t configuration = 0;
        UsbDeviceAnswers answers;
    };
    std::map<std::string, Entry> entries_;
};

// The device list of `source`: every present USB device with its identity and the hub's
// record; strings and interface classes for the devices that may be printers, from `cache`
// or asked once and kept. Not safe for two listings on one cache at a time.
Result<std::vector<UsbDeviceRecord>, UsbError> list_usb_device_records(UsbDeviceSource& source, UsbAnswerCache& cache);

}  // namespace kestrove::platform

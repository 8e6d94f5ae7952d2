#pragma once
// Which present USB printers are which configured printers. Interfaces are found by
// opening every printer-class device (discovery, `printers add`); the printer list
// matches the device list without opening anything. Nothing is kept between calls.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "app/features/printers/inventory.h"
#include "app/platform/usb/usb.h"
#include "render/result.h"

namespace kestrove {

constexpr std::uint8_t kUsbPrinterClass = 7;

// A printer-class device as the device list reports it.
struct UsbDeviceSummary {
    std::string bus;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint8_t address = 0;
    bool operator==(const UsbDeviceSummary&) const = default;
};

// One printer-class interface (alternate setting 0) of a present device: the device's
// identity and the interface's endpoints.
struct ConnectedUsbInterface : UsbDeviceSummary {
    std::vector<std::uint8_t> out_endpoints;  // bulk OUT addresses, ascending, never empty
    std::vector<std::uint8_t> in_endpoints;   // bulk IN addresses with the direction bit, ascending
    std::uint8_t interface_number = 0;
    bool operator==(const ConnectedUsbInterface&) const = default;
};

// A printer-class device that could not be inspected.
struct UsbInspectionFailure {
    std::string message;  // the USB layer's own text, not the program's message around it
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    bool configuration_failed = false;  // opened, but the active configuration could not be read
    bool permission_denied = false;     // opening was refused for lack of access rights
    bool operator==(const UsbInspectionFailure&) const = default;
};

struct UsbPrinterInterfaces {
    std::vector<ConnectedUsbInterface> interfaces;  // in device-list order
    std::vector<UsbInspectionFailure> failures;
};

// One printer-class interface of a configuration descriptor.
struct PrinterClassInterface {
    std::uint8_t interface_number = 0;
    std::vector<std::uint8_t> out_endpoints;
    std::vector<std::uint8_t> in_endpoints;
    bool operator==(const PrinterClassInterface&) const = default;
};

struct UsbAssignment {
    bool assigned = false;
    std::size_t entry_index = 0;  // meaningful only when assigned
    ConnectedUsbInterface interface;
};

struct UsbInterfaceAssignments {
    std::vector<UsbAssignment> assignments;  // one per interface, in the order given
    std::vector<bool> used;                  // one per entry: it matched a present interface
};

// A present device shown as a configured printer: the device's identity with the
// entry's interface and endpoints.
struct UsbPrinterMatch {
    ConnectedUsbInterface interface;
    std::size_t entry_index = 0;
};

struct UsbDeviceMatch {
    std::vector<UsbPrinterMatch> connected;  // ordered by entry name
    std::vector<std::size_t> unmatched;      // entries shown as unavailable, ordered by name
};

// Every present device, or EnumerateUsb. A machine without a USB subsystem has none.
Result<std::vector<platform::UsbDeviceRecord>, ApplicationError> list_usb_devices(platform::UsbBackend& usb);
Result<std::vector<platform::UsbDeviceRecord>, ApplicationError> list_usb_devices();

// Device class 7, or an interface of class 7 among those the device lists.
bool is_printer_class_device(const platform::UsbDeviceRecord& device);

Result<std::vector<UsbDeviceSummary>, ApplicationError> list_usb_device_summaries(platform::UsbBackend& usb);
Result<std::vector<UsbDeviceSummary>, ApplicationError> list_usb_device_summaries();

// Opens every printer-class device and reads its printer interfaces. A device that
// cannot be inspected becomes a failure record; only a failed device list fails the call.
Result<UsbPrinterInterfaces, ApplicationError> enumerate_usb_printer_interfaces(platform::UsbBackend& usb);
Result<UsbPrinterInterfaces, ApplicationError> enumerate_usb_printer_interfaces();

// The printer interfaces of one device, in descriptor order, or OpenUsbDevice /
// InspectUsbConfiguration. The device is released before returning.
Result<std::vector<ConnectedUsbInterface>, ApplicationError> inspect_usb_printer_device(
    platform::UsbBackend& usb, const platform::UsbDeviceRecord& device);
Result<std::vector<ConnectedUsbInterface>, ApplicationError> inspect_usb_printer_device(
    const platform::UsbDeviceRecord& device);

// Interfaces of class 7 in alternate setting 0 with at least one bulk OUT endpoint.
std::vector<PrinterClassInterface> printer_class_interfaces(const platform::UsbConfigurationDescriptor& configuration);

// Stable sort by bus (bytes), address, interface number, vendor id, product id.
void sort_connected_usb_interfaces(std::vector<ConnectedUsbInterface>& interfaces);

// Same ids and interface number, the entry's OUT endpoint among the interface's, and
// the entry's serial number (when it has one) equal to the device's, letter case counting.
bool usb_entry_matches_interface(const ConnectedUsbInterface& interface, const UsbPrinterEntry& entry);
// Same ids and the serial-number rule; interface and endpoints are not compared.
bool usb_entry_matches_device(const UsbDeviceSummary& device, const UsbPrinterEntry& entry);

// For each interface in the order given (sorted by the caller), the free matching entry
// whose name sorts first; every matching entry is then used up for this call.
UsbInterfaceAssignments assign_usb_interfaces(std::span<const UsbPrinterEntry> entries,
                                              std::vector<ConnectedUsbInterface> interfaces);

// The same choice over device summaries (sorted here by bus, address, vendor, product).
// Every entry that no row was given to is listed as unmatched, including an entry that
// matched a present device which went to another entry.
UsbDeviceMatch assign_usb_devices(std::vector<UsbDeviceSummary> devices, std::span<const UsbPrinterEntry> entries);

}  // namespace kestrove

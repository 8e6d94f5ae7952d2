#pragma once
// Windows device instance identifiers of USB devices ("USB\VID_0416&PID_5011\ABC123") and of
// the functions of a composite device ("USB\VID_0416&PID_5011&MI_00\7&1A2B&0&0000"). Plain text
// work, so that both systems can test it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::platform {

struct UsbInstanceId {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    // The "&MI_xx" function of a composite device; absent for the device itself.
    std::optional<std::uint8_t> interface_number;
    // The part after the last backslash: the serial number, or one the system made up.
    std::string instance;
    // The device's serial number as the identifier carries it. Windows names a device by its
    // serial number when it reports a usable one and otherwise by generated '&'-joined fields,
    // so a device node's instance part without '&' is its serial number; functions have none.
    std::optional<std::string> serial_number;
    bool operator==(const UsbInstanceId&) const = default;
};

// Reads "USB\VID_xxxx&PID_xxxx[&MI_xx]\instance" (letter case ignored in the fixed parts, four
// and two hexadecimal digits); anything else (root hubs, other buses, extra fields) is not a
// USB device or function and gives nothing.
std::optional<UsbInstanceId> parse_usb_instance_id(std::string_view id);

// True for a root hub's identifier ("USB\ROOT_HUB30\4&2F3B&0&0"), whose parent is the host
// controller of its bus.
bool is_usb_root_hub_id(std::string_view id);

}  // namespace kestrove::platform

/*
 * Walks the chain of descriptors behind a configuration header by their length bytes, collecting
 * interfaces and attaching each endpoint to the interface before it.
 */
#include "app/platform/usb/usb_descriptors.h"

namespace kestrove::platform {
namespace {

constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;

}  // namespace

std::optional<UsbConfigurationDescriptor> parse_usb_configuration_descriptor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 9 || bytes[0] < 9 || bytes[1] != kConfigurationType) return std::nullopt;
    // The total is little-endian: bytes 0x09, 0x01 give 9 + 256 = 265. Bytes beyond it are
    // ignored.
    const std::size_t total = bytes[2] | (std::size_t{bytes[3]} << 8);
    if (total < bytes[0] || total > bytes.size()) return std::nullopt;
    const auto all = bytes.first(total);

    UsbConfigurationDescriptor out;
    out.configuration_value = all[5];
    // Starts at the header's own length, so a header longer than 9 bytes is stepped over whole.
    for (std::size_t at = all[0]; at < total;) {
        const std::size_t length = all[at];
        // A zero length would never move on; a descriptor must also end inside the total.
        if (length < 2 || length > total - at) return std::nullopt;
        const auto d = all.subspan(at, length);
        if (d[1] == kInterfaceType && length >= 9) {
            out.interfaces.push_back(UsbInterfaceDescriptor{d[2], d[3], d[5], {}});
        } else if (d[1] == kEndpointType && length >= 7 && !out.interfaces.empty()) {
            out.interfaces.back().endpoints.push_back(UsbEndpointDescriptor{d[2], d[3]});
        }
        at += length;
    }
    return out;
}

}  // namespace kestrove::platform

#pragma once
// The configuration descriptor as a device sends it (USB 2.0, 9.6.3 to 9.6.6), for back ends
// that read the bytes themselves instead of through a library.
#include <cstdint>
#include <optional>
#include <span>

#include "app/platform/usb/usb.h"

namespace kestrove::platform {

// Every interface descriptor (each alternate setting) with the endpoint descriptors that follow
// it, in descriptor order; class- and vendor-specific descriptors are passed over. Nothing when
// the bytes do not hold a whole configuration descriptor: a short or zero bLength, a
// wTotalLength beyond the bytes, or a descriptor running past wTotalLength.
std::optional<UsbConfigurationDescriptor> parse_usb_configuration_descriptor(std::span<const std::uint8_t> bytes);

}  // namespace kestrove::platform

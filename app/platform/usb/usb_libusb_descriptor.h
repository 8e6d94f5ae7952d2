#pragma once
// libusb's configuration descriptors in the USB layer's own form; shared by the device layer
// and the writer.
#include <libusb.h>

#include <memory>

#include "app/platform/usb/usb.h"

namespace kestrove::platform {

// Frees a configuration descriptor through the loaded library.
struct ConfigFree {
    void operator()(libusb_config_descriptor* config) const;
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// The opened device's active configuration: not configured (0), or no descriptor for it.
Result<UsbConfigurationDescriptor, UsbConfigurationError> read_active_configuration(libusb_device_handle* handle);

}  // namespace kestrove::platform

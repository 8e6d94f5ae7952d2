#pragma once
// libusb's configuration descriptor in the USB layer's own form; shared by the device layer
// and the writer.
#include <libusb.h>

#include "app/platform/usb.h"

namespace kestrove::platform {

// Every alternate setting of every interface, with its endpoints, in descriptor order.
UsbConfigurationDescriptor usb_configuration_from_libusb(const libusb_config_descriptor& config);

}  // namespace kestrove::platform

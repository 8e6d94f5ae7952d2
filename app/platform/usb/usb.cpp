/*
 * Words a configuration error: value 0 reads as not configured, 3 as configuration 3 lacking a
 * descriptor.
 */
#include "app/platform/usb/usb.h"

namespace kestrove::platform {

std::string UsbConfigurationError::text() const {
    if (configuration_value == 0) return "device is not configured";
    return "no descriptor found for active configuration " + std::to_string(configuration_value);
}

}  // namespace kestrove::platform

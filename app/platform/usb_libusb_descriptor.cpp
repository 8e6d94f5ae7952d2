/*
 * Copies a libusb configuration descriptor into the USB layer's own structure, flattening the
 * nesting of interfaces and alternate settings into one list. The result holds values only, so it
 * stays usable after libusb's descriptor is freed.
 */
#include "app/platform/usb_libusb_descriptor.h"

#include <utility>

namespace kestrove::platform {

UsbConfigurationDescriptor usb_configuration_from_libusb(const libusb_config_descriptor& config) {
    UsbConfigurationDescriptor out;
    out.configuration_value = config.bConfigurationValue;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            UsbInterfaceDescriptor d;
            d.interface_number = alt.bInterfaceNumber;
            d.alternate_setting = alt.bAlternateSetting;
            d.interface_class = alt.bInterfaceClass;
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                d.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
            // An interface with two alternate settings yields two entries with the same
            // interface_number, told apart by alternate_setting.
            out.interfaces.push_back(std::move(d));
        }
    }
    return out;
}

}  // namespace kestrove::platform

/*
 * Reads the active configuration of an open device through libusb and copies it into plain values.
 * The configuration value is asked for first, because it separates a device that is not configured
 * from one whose descriptor cannot be had. The library's structure is then fetched, converted and
 * freed, so nothing returned points into its memory.
 */
#include "app/platform/usb/usb_libusb_descriptor.h"

#include "app/platform/usb/libusb_library.h"

#include <utility>

namespace kestrove::platform {

namespace {

// Every alternate setting of every interface, with its endpoints, in descriptor order.
UsbConfigurationDescriptor usb_configuration_from_libusb(const libusb_config_descriptor& config) {
    UsbConfigurationDescriptor out;
    out.configuration_value = config.bConfigurationValue;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        // Alternate settings become separate entries with the same interface number: two
        // interfaces, one of them with two settings, give three entries.
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            UsbInterfaceDescriptor d;
            d.interface_number = alt.bInterfaceNumber;
            d.alternate_setting = alt.bAlternateSetting;
            d.interface_class = alt.bInterfaceClass;
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                d.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
            out.interfaces.push_back(std::move(d));
        }
    }
    return out;
}

}  // namespace

void ConfigFree::operator()(libusb_config_descriptor* config) const { libusb().free_config_descriptor(config); }

Result<UsbConfigurationDescriptor, UsbConfigurationError> read_active_configuration(libusb_device_handle* handle) {
    int value = 0;
    // A failed query counts as value 0 and is reported as not configured.
    if (libusb().get_configuration(handle, &value) != LIBUSB_SUCCESS) value = 0;
    const auto configuration = static_cast<std::uint8_t>(value);
    if (configuration == 0) return Unexpected(UsbConfigurationError{0});
    libusb_config_descriptor* raw = nullptr;
    if (libusb().get_active_config_descriptor(libusb().get_device(handle), &raw) != LIBUSB_SUCCESS)
        return Unexpected(UsbConfigurationError{configuration});
    // Owned from here on, so the descriptor is freed after the conversion, even if that throws.
    const ConfigPtr config(raw);
    return usb_configuration_from_libusb(*config);
}

}  // namespace kestrove::platform

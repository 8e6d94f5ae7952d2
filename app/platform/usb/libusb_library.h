#pragma once
// libusb-1.0, loaded the first time a USB device is listed or opened: commands that never
// touch USB load neither it nor libudev behind it. Without the library the machine has no
// USB devices, as on a machine without usbfs: init fails with LIBUSB_ERROR_NOT_FOUND.
#include <libusb.h>

namespace kestrove::platform {

struct LibusbLibrary {
    decltype(&::libusb_init) init;
    decltype(&::libusb_exit) exit;
    decltype(&::libusb_strerror) strerror;
    decltype(&::libusb_get_device_list) get_device_list;
    decltype(&::libusb_free_device_list) free_device_list;
    decltype(&::libusb_get_device_descriptor) get_device_descriptor;
    decltype(&::libusb_get_active_config_descriptor) get_active_config_descriptor;
    decltype(&::libusb_free_config_descriptor) free_config_descriptor;
    decltype(&::libusb_get_bus_number) get_bus_number;
    decltype(&::libusb_get_port_numbers) get_port_numbers;
    decltype(&::libusb_get_device_address) get_device_address;
    decltype(&::libusb_get_max_packet_size) get_max_packet_size;
    decltype(&::libusb_open) open;
    decltype(&::libusb_close) close;
    decltype(&::libusb_get_device) get_device;
    decltype(&::libusb_get_configuration) get_configuration;
    decltype(&::libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver;
    decltype(&::libusb_claim_interface) claim_interface;
    decltype(&::libusb_release_interface) release_interface;
    decltype(&::libusb_alloc_transfer) alloc_transfer;
    decltype(&::libusb_free_transfer) free_transfer;
    decltype(&::libusb_submit_transfer) submit_transfer;
    decltype(&::libusb_cancel_transfer) cancel_transfer;
    decltype(&::libusb_handle_events_timeout_completed) handle_events_timeout_completed;
};

// The table, loaded once per process (any thread may ask). When the library cannot be loaded,
// only init and strerror are set; nothing else is reached, since init never succeeds.
const LibusbLibrary& libusb();

}  // namespace kestrove::platform

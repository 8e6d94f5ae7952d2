/*
 * Builds the table of libusb functions at run time, so that the program starts without the library
 * being present. The first call of libusb() opens the shared library and looks up each function by
 * name. If the library or a single symbol is missing, a substitute table takes its place whose
 * init reports failure, which stops callers before they reach an unset pointer.
 */
#include "app/platform/usb/libusb_library.h"

#include "app/platform/shared_library.h"

#include <type_traits>

namespace kestrove::platform {

namespace {

int init_without_library(libusb_context**) { return LIBUSB_ERROR_NOT_FOUND; }
const char* strerror_without_library(int) { return "libusb-1.0 could not be loaded"; }

LibusbLibrary unavailable() {
    // Value-initialised: every pointer not set below is null.
    LibusbLibrary api{};
    api.init = init_without_library;
    api.strerror = strerror_without_library;
    return api;
}

LibusbLibrary load() {
    auto lib = SharedLibrary::open("libusb-1.0.so.0");
    if (!lib) return unavailable();
    LibusbLibrary api{};
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
        // The slot's own type, without the reference, tells symbol() which function pointer to
        // return, so name and signature are paired in one call.
        auto found = lib->symbol<std::remove_reference_t<decltype(slot)>>(name);
        if (found)
            slot = *found;
        else
            complete = false;
    };
    bind(api.init, "libusb_init");
    bind(api.exit, "libusb_exit");
    bind(api.strerror, "libusb_strerror");
    bind(api.get_device_list, "libusb_get_device_list");
    bind(api.free_device_list, "libusb_free_device_list");
    bind(api.get_device_descriptor, "libusb_get_device_descriptor");
    bind(api.get_active_config_descriptor, "libusb_get_active_config_descriptor");
    bind(api.free_config_descriptor, "libusb_free_config_descriptor");
    bind(api.get_bus_number, "libusb_get_bus_number");
    bind(api.get_port_numbers, "libusb_get_port_numbers");
    bind(api.get_device_address, "libusb_get_device_address");
    bind(api.get_max_packet_size, "libusb_get_max_packet_size");
    bind(api.open, "libusb_open");
    bind(api.close, "libusb_close");
    bind(api.get_device, "libusb_get_device");
    bind(api.get_configuration, "libusb_get_configuration");
    bind(api.set_auto_detach_kernel_driver, "libusb_set_auto_detach_kernel_driver");
    bind(api.claim_interface, "libusb_claim_interface");
    bind(api.release_interface, "libusb_release_interface");
    bind(api.alloc_transfer, "libusb_alloc_transfer");
    bind(api.free_transfer, "libusb_free_transfer");
    bind(api.submit_transfer, "libusb_submit_transfer");
    bind(api.cancel_transfer, "libusb_cancel_transfer");
    bind(api.handle_events_timeout_completed, "libusb_handle_events_timeout_completed");
    // All or nothing: a partly filled table is dropped, so callers need not test single pointers.
    return complete ? api : unavailable();
}

}  // namespace

const LibusbLibrary& libusb() {
    // Initialised once even when threads race here; a failed load is kept too and not tried again.
    static const LibusbLibrary loaded = load();
    return loaded;
}

}  // namespace kestrove::platform

// USB device access over libusb-1.0, with the device strings read from sysfs so
// that listing never has to open a device (opening needs write access to usbfs).

#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/platform/usb/libusb_library.h"
#include "app/platform/usb/usb.h"
#include "app/platform/usb/usb_libusb_descriptor.h"
#include "app/platform/usb/usb_writer.h"

namespace kestrove::platform {
namespace {

// unique_ptr calls this only for a non-null context, so a moved-from Context closes nothing.
struct ContextCloser {
    void operator()(libusb_context* context) const { libusb().exit(context); }
};
using Context = std::unique_ptr<libusb_context, ContextCloser>;

struct DeviceListFree {
    // The 1 also drops the list's reference on each device; an opened device survives this, since
    // its handle holds a reference of its own.
    void operator()(libusb_device** list) const { libusb().free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;

// Not found counts as no device, so callers see a vanished device the same way under either code.
UsbErrorKind kind_of(int code) {
    switch (code) {
    case LIBUSB_ERROR_ACCESS: return UsbErrorKind::permission_denied;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return UsbErrorKind::no_device;
    case LIBUSB_ERROR_BUSY: return UsbErrorKind::busy;
    case LIBUSB_ERROR_TIMEOUT: return UsbErrorKind::timeout;
    default: return UsbErrorKind::other;
    }
}

UsbError error_from(int code) {
    // The library's code is kept beside the kind, so errors that fall under `other` can still be
    // told apart.
    return UsbError{libusb().strerror(code), code, kind_of(code)};
}

// A machine without usbfs (containers, some CI hosts) makes libusb_init fail
// with OTHER or NOT_FOUND: that machine simply has no USB devices.
bool no_usb_subsystem(int code) {
    return code == LIBUSB_ERROR_OTHER || code == LIBUSB_ERROR_NOT_FOUND;
}

// The failure stays a bare code, because a listing has to tell a missing USB subsystem from a real
// error before it makes an error text.
Result<Context, int> make_context() {
    libusb_context* raw = nullptr;
    const int rc = libusb().init(&raw);
    if (rc != LIBUSB_SUCCESS) return Unexpected(rc);
    return Context(raw);
}

// Reads one descriptor string that the kernel exports for the device.
std::optional<std::string> read_sysfs_string(const std::string& device_dir, const char* name) {
    std::ifstream in(device_dir + "/" + name, std::ios::binary);
    // A device without this string has no such file; an unreadable file is treated alike and gives
    // nothing rather than an error.
    if (!in) return std::nullopt;
    // 126 units take at most 378 bytes in UTF-8, so 512 leave room for the line break the kernel
    // adds.
    std::string text(512, '\0');  // USB string descriptors hold at most 126 UTF-16 units
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A read shorter than the buffer sets the stream's fail state, but gcount still tells how much
    // arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

UsbDeviceLocation location_of(libusb_device* device) {
    UsbDeviceLocation location;
    location.bus_number = libusb().get_bus_number(device);
    std::uint8_t ports[16];  // USB 3 allows at most 7 tiers
    const int count = libusb().get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    // A root hub gives 0 and a failure a negative code; both leave the path empty, which
    // usb_instance_id turns into a root hub's name.
    if (count > 0) location.port_numbers.assign(ports, ports + count);
    return location;
}

// An open device that owns the context it was opened in, so it stays usable after the backend's
// open returns.
class LibusbDeviceHandle final : public UsbDeviceHandle {
public:
    LibusbDeviceHandle(Context context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {}
    ~LibusbDeviceHandle() override { libusb().close(handle_); }
    LibusbDeviceHandle(const LibusbDeviceHandle&) = delete;
    LibusbDeviceHandle& operator=(const LibusbDeviceHandle&) = delete;

    Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() override {
        return read_active_configuration(handle_);
    }

private:
    Context context_;  // outlives the handle: members are destroyed after the destructor body
    libusb_device_handle* handle_;
};

// Holds no state: a listing or an opening makes its own context and device list.
class LibusbBackend final : public UsbBackend {
public:
    Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() override {
        auto context = make_context();
        if (!context) {
            if (no_usb_subsystem(context.error())) return std::vector<UsbDeviceRecord>{};
            return Unexpected(error_from(context.error()));
        }
        libusb_device** raw = nullptr;
        const ssize_t count = libusb().get_device_list(context->get(), &raw);
        if (count < 0) return Unexpected(error_from(static_cast<int>(count)));
        // Declared after the context, so the list is freed first, while the context is still
        // alive.
        DeviceList list(raw);

        std::vector<UsbDeviceRecord> records;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = raw[i];
            libusb_device_descriptor descriptor{};
            // A device that cannot be described is left out rather than failing the whole listing.
            if (libusb().get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
            UsbDeviceRecord record;
            record.location = location_of(device);
            record.bus = fmt::format("{:03}", record.location.bus_number);
            record.address = libusb().get_device_address(device);
            record.vendor_id = descriptor.idVendor;
            record.product_id = descriptor.idProduct;
            record.device_class = descriptor.bDeviceClass;
            // On Linux the active configuration comes from sysfs; the device is not opened.
            libusb_config_descriptor* config_raw = nullptr;
            // A device whose configuration cannot be had is still listed, with no interface
            // classes.
            if (libusb().get_active_config_descriptor(device, &config_raw) == LIBUSB_SUCCESS) {
                ConfigPtr config(config_raw);
                for (int n = 0; n < config->bNumInterfaces; ++n) {
                    const libusb_interface& interface = config->interface[n];
                    if (interface.num_altsetting > 0)
                        record.interface_classes.push_back(interface.altsetting[0].bInterfaceClass);
                }
            }
            // Needs the location filled in above. The name is also the sysfs directory that the
            // strings are read from.
            record.instance_id = usb_instance_id(record);
            const std::string dir = "/sys/bus/usb/devices/" + record.instance_id;
            record.manufacturer = read_sysfs_string(dir, "manufacturer");
            record.product = read_sysfs_string(dir, "product");
            record.serial_number = read_sysfs_string(dir, "serial");
            records.push_back(std::move(record));
        }
        return records;
    }

    Result<std::unique_ptr<UsbDeviceHandle>, UsbError> open(const UsbDeviceRecord& wanted) override {
        auto context = make_context();
        if (!context) return Unexpected(error_from(context.error()));
        libusb_device** raw = nullptr;
        const ssize_t count = libusb().get_device_list(context->get(), &raw);
        if (count < 0) return Unexpected(error_from(static_cast<int>(count)));
        DeviceList list(raw);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = raw[i];
            if (libusb().get_device_address(device) != wanted.address) continue;
            const UsbDeviceLocation location = location_of(device);
            // An address is unique only within its bus, so it is not enough alone. Comparing the
            // port path too refuses a device that took over the address on another port.
            if (location.bus_number != wanted.location.bus_number ||
                location.port_numbers != wanted.location.port_numbers)
                continue;
            libusb_device_handle* handle = nullptr;
            const int rc = libusb().open(device, &handle);
            // Once the device is found, a failure to open it is final; the search does not go on.
            if (rc != LIBUSB_SUCCESS) return Unexpected(error_from(rc));
            // The context moves into the handle; otherwise it would be closed on return with the
            // device still open.
            return std::unique_ptr<UsbDeviceHandle>(
                std::make_unique<LibusbDeviceHandle>(std::move(*context), handle));
        }
        return Unexpected(error_from(LIBUSB_ERROR_NO_DEVICE));
    }
};

}  // namespace

// Linux names a device in sysfs by its bus and port path.
std::string usb_instance_id(const UsbDeviceRecord& device) {
    // Without ports it is named as a root hub: bus 2 gives "usb2".
    if (device.location.port_numbers.empty()) return fmt::format("usb{}", device.location.bus_number);
    // A hyphen follows the bus and dots separate the ports: bus 1 with ports 2 and 4 gives
    // "1-2.4".
    std::string name = fmt::format("{}-", device.location.bus_number);
    for (std::size_t i = 0; i < device.location.port_numbers.size(); ++i) {
        if (i > 0) name += '.';
        name += std::to_string(device.location.port_numbers[i]);
    }
    return name;
}

UsbBackend& system_usb_backend() {
    // Built on the first call and shared by later ones.
    static LibusbBackend backend;
    return backend;
}

}  // namespace kestrove::platform

/*
 * Serves listings and openings from the device list the backend holds. Listing copies out each
 * device's record, while opening searches by bus and address and hands back a handle with its own
 * copy of the configuration. Handles and backend share one counter, which a handle raises when it
 * is made and lowers when it is destroyed.
 */
#include "app/platform/usb/usb_fake.h"

#include <fmt/format.h>

namespace kestrove::platform {
namespace {

class FakeDeviceHandle final : public UsbDeviceHandle {
public:
    FakeDeviceHandle(const FakeUsbDevice& device, std::shared_ptr<int> open_handles)
        : configuration_(device.configuration), open_handles_(std::move(open_handles)) {
        // Counts through the member, because the parameter was moved from above and no longer
        // points to the counter.
        ++*open_handles_;
    }
    ~FakeDeviceHandle() override { --*open_handles_; }
    FakeDeviceHandle(const FakeDeviceHandle&) = delete;
    FakeDeviceHandle& operator=(const FakeDeviceHandle&) = delete;

    Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() override {
        if (const auto* error = std::get_if<UsbConfigurationError>(&configuration_))
            return Unexpected(*error);
        return std::get<UsbConfigurationDescriptor>(configuration_);
    }

private:
    std::variant<UsbConfigurationDescriptor, UsbConfigurationError> configuration_;
    std::shared_ptr<int> open_handles_;
};

}  // namespace

Result<std::vector<UsbDeviceRecord>, UsbError> FakeUsbBackend::list_devices() {
    // The error wins over the devices and is not cleared, so later listings fail as well.
    if (list_error_) return Unexpected(*list_error_);
    std::vector<UsbDeviceRecord> records;
    for (const FakeUsbDevice& device : devices_) records.push_back(device.record);
    return records;
}

Result<std::unique_ptr<UsbDeviceHandle>, UsbError> FakeUsbBackend::open(const UsbDeviceRecord& wanted) {
    for (const FakeUsbDevice& device : devices_) {
        // The first match on both fields decides, whether it opens or fails.
        if (device.record.bus != wanted.bus || device.record.address != wanted.address) continue;
        if (device.open_error) return Unexpected(*device.open_error);
        return std::unique_ptr<UsbDeviceHandle>(std::make_unique<FakeDeviceHandle>(device, open_handles_));
    }
    return Unexpected(UsbError{"No such device (it may have been disconnected)", -4, UsbErrorKind::no_device});
}

UsbInterfaceDescriptor usb_interface(std::uint8_t number, std::uint8_t interface_class,
                                     std::vector<UsbEndpointDescriptor> endpoints,
                                     std::uint8_t alternate_setting) {
    // The struct takes the alternate setting second, while the helper takes it last so that it can
    // default to 0.
    return UsbInterfaceDescriptor{number, alternate_setting, interface_class, std::move(endpoints)};
}

}  // namespace kestrove::platform

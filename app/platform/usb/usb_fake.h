#pragma once
// A USB back end of plain data, for tests: each device carries what opening it and
// reading its active configuration should give.
#include <utility>
#include <variant>

#include "app/platform/usb/usb.h"

namespace kestrove::platform {

struct FakeUsbDevice {
    UsbDeviceRecord record;
    std::optional<UsbError> open_error;
    // The active configuration, or the error of reading it.
    std::variant<UsbConfigurationDescriptor, UsbConfigurationError> configuration =
        UsbConfigurationDescriptor{};
};

class FakeUsbBackend final : public UsbBackend {
public:
    FakeUsbBackend() = default;
    explicit FakeUsbBackend(std::vector<FakeUsbDevice> devices) : devices_(std::move(devices)) {}

    std::vector<FakeUsbDevice>& devices() { return devices_; }
    void fail_listing(UsbError error) { list_error_ = std::move(error); }
    // Handles opened and not yet released.
    int open_handles() const { return *open_handles_; }

    Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() override;
    Result<std::unique_ptr<UsbDeviceHandle>, UsbError> open(const UsbDeviceRecord& device) override;

private:
    std::vector<FakeUsbDevice> devices_;
    std::optional<UsbError> list_error_;
    std::shared_ptr<int> open_handles_ = std::make_shared<int>(0);
};

// Descriptor helpers for building fake devices.
constexpr std::uint8_t kUsbBulk = 0x02;
constexpr std::uint8_t kUsbInterrupt = 0x03;
UsbInterfaceDescriptor usb_interface(std::uint8_t number, std::uint8_t interface_class,
                                     std::vector<UsbEndpointDescriptor> endpoints,
                                     std::uint8_t alternate_setting = 0);

}  // namespace kestrove::platform

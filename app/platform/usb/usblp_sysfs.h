#pragma once
// The Linux printer class platform: usblp's lp nodes of a device, found through sysfs
// (/sys/class/usbmisc/lpN/device is the USB interface, whose parent is the device).
#include <filesystem>

#include "app/platform/usb/usblp.h"

namespace kestrove::platform {

// Reads `sysfs_root`/class/usbmisc: a node belongs to the device whose sysfs name is
// usb_instance_id(device) and whose idVendor, idProduct (and serial, when the device reports
// one) agree; its interface number is the interface's bInterfaceNumber. Paths are
// `dev_root`/usb/lpN.
class SysfsUsbPrintPlatform final : public UsbPrintPlatform {
public:
    explicit SysfsUsbPrintPlatform(std::filesystem::path sysfs_root = "/sys", std::filesystem::path dev_root = "/dev")
        : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}
    Result<std::vector<UsbPrintInterface>, IoFailure> find_interfaces(const UsbDeviceRecord& device) override;
    Result<std::unique_ptr<LpDevice>, IoFailure> open(const std::filesystem::path& path) override;

private:
    std::filesystem::path sysfs_root_;
    std::filesystem::path dev_root_;
};

}  // namespace kestrove::platform

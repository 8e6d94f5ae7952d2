#pragma once
// The USB printer class port: a printer bound to the kernel's usblp driver is written through
// its /dev/usb/lpN node instead of claiming the interface. The nodes of one device are found
// through sysfs (/sys/class/usbmisc/lpN/device is the USB interface, whose parent is the
// device). UsbPrintPort holds the write rules (chunks of at most 16384 bytes, each bounded by
// the write time-out, a failure that sticks); the node itself sits behind LpDevice so that
// tests can stand in for it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/platform/usb.h"
#include "app/platform/usb_writer.h"
#include "render/result.h"

namespace kestrove::platform {

inline constexpr std::size_t kUsbPrintChunk = 16384;

// One printer class interface of a device: the node's path and the USB interface it serves
// (absent when it serves the device as a whole).
struct UsbPrintInterface {
    std::filesystem::path path;
    std::optional<std::uint8_t> interface_number;
    bool operator==(const UsbPrintInterface&) const = default;
};

// An open printer class node.
class LpDevice {
public:
    virtual ~LpDevice() = default;
    // Writes some of `bytes` once the node takes data, waiting at most `timeout`; TimedOut
    // when it does not take any in time.
    virtual Result<std::size_t, IoFailure> write_some(std::span<const std::uint8_t> bytes,
                                                      std::chrono::milliseconds timeout) = 0;
    // Waits at most `timeout` until the last write has been taken by the printer.
    virtual Result<void, IoFailure> wait_drained(std::chrono::milliseconds timeout) = 0;
};

// Opens a node O_WRONLY (non-blocking, so that poll() bounds every write).
Result<std::unique_ptr<LpDevice>, IoFailure> open_lp_device(const std::filesystem::path& path);

// Finding and opening the nodes; the system one reads /sys and opens under /dev.
class UsbPrintPlatform {
public:
    virtual ~UsbPrintPlatform() = default;
    // The class interfaces of `device`, in lp number order; an empty list when it has none.
    virtual Result<std::vector<UsbPrintInterface>, IoFailure> find_interfaces(const UsbDeviceRecord& device) = 0;
    virtual Result<std::unique_ptr<LpDevice>, IoFailure> open(const std::filesystem::path& path) = 0;
};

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

UsbPrintPlatform& system_usbprint_platform();

// The write time-out in whole milliseconds, or "a finite positive write timeout is required"
// when it is 0, above 4294967294 ms or overflows.
Result<std::uint32_t, IoFailure> usbprint_timeout_ms(std::chrono::seconds seconds, std::chrono::nanoseconds nanos);

class UsbPrintPort {
public:
    // Checks the time-out, then opens `path` through `platform`.
    static Result<UsbPrintPort, IoFailure> open(UsbPrintPlatform& platform, const std::filesystem::path& path,
                                                std::chrono::seconds seconds, std::chrono::nanoseconds nanos = {});
    explicit UsbPrintPort(std::unique_ptr<LpDevice> device, std::uint32_t timeout_ms)
        : device_(std::move(device)), timeout_ms_(timeout_ms) {}

    // Writes at most 16384 bytes of `bytes` and answers how many; 0 for an empty slice. After
    // any failure the port refuses every further write and flush.
    Result<std::size_t, IoFailure> write(std::span<const std::uint8_t> bytes);
    // Waits until the printer took the last write (bounded by the time-out).
    Result<void, IoFailure> flush();

    bool failed() const { return failed_; }
    std::uint32_t timeout_ms() const { return timeout_ms_; }

private:
    std::unique_ptr<LpDevice> device_;
    std::uint32_t timeout_ms_;
    bool failed_ = false;
};

}  // namespace kestrove::platform

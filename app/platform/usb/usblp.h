#pragma once
// The USB printer class port: a printer bound to the system's printer class driver is written
// through the driver's node instead of claiming the interface: /dev/usb/lpN of the kernel's
// usblp driver on Linux (found through sysfs, usblp_sysfs.h), the device interface path of
// the USB printer class driver on Windows (found through the Configuration Manager,
// usblp_windows.h). UsbPrintPort holds the write rules (chunks of at most 16384 bytes, each
// bounded by the write time-out, a failure that sticks); the node itself sits behind LpDevice
// so that tests can stand in for it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/usb/usb.h"
#include "app/platform/usb/usb_writer.h"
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

// A failed write_some. `nothing_sent` when the bytes were never handed to the node (the
// write's own resources could not be made), so the port need not give up on the job.
struct LpWriteFailure {
    IoFailure failure;
    bool nothing_sent = false;

    LpWriteFailure(IoFailure f) : failure(std::move(f)) {}  // NOLINT(google-explicit-constructor)
    static LpWriteFailure before_sending(IoFailure f) {
        LpWriteFailure w(std::move(f));
        w.nothing_sent = true;
        return w;
    }
};

// An open printer class node.
class LpDevice {
public:
    virtual ~LpDevice() = default;
    // Writes some of `bytes` once the node takes data, waiting at most `timeout`; TimedOut
    // when it does not take any in time.
    virtual Result<std::size_t, LpWriteFailure> write_some(std::span<const std::uint8_t> bytes,
                                                           std::chrono::milliseconds timeout) = 0;
    // Waits at most `timeout` until the last write has been taken by the printer.
    virtual Result<void, IoFailure> wait_drained(std::chrono::milliseconds timeout) = 0;
};

// Opens a node for writing: on Linux O_WRONLY and non-blocking, so that poll() bounds every
// write; on Windows with CreateFileW for overlapped writes, each bounded by its wait.
Result<std::unique_ptr<LpDevice>, IoFailure> open_lp_device(const std::filesystem::path& path);

// Finding and opening the nodes of one system.
class UsbPrintPlatform {
public:
    virtual ~UsbPrintPlatform() = default;
    // The class interfaces of `device` in the system's order (Linux: lp number; Windows: the
    // device node's own, then each child's); an empty list when it has none.
    virtual Result<std::vector<UsbPrintInterface>, IoFailure> find_interfaces(const UsbDeviceRecord& device) = 0;
    virtual Result<std::unique_ptr<LpDevice>, IoFailure> open(const std::filesystem::path& path) = 0;
};

// The system's: SysfsUsbPrintPlatform on Linux, the Configuration Manager on Windows.
UsbPrintPlatform& system_usbprint_platform();

// How messages name the port: after the system's own printer class driver.
#ifdef _WIN32
inline constexpr std::string_view kUsbPrintPortName = "Windows USB printer";
inline constexpr std::string_view kUsbPrintPortFailure = "Windows USB printer {} failed: {}";
#else
inline constexpr std::string_view kUsbPrintPortName = "usblp printer port";
inline constexpr std::string_view kUsbPrintPortFailure = "usblp printer port {} failed: {}";
#endif
static_assert(kUsbPrintPortFailure.starts_with(kUsbPrintPortName));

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

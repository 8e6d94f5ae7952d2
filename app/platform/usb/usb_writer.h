#pragma once
// Writing to a USB printer through libusb or WinUSB: claiming its interface (the kernel driver is
// detached first where it can be) and a buffered bulk OUT writer with one transfer in flight
// and a write time-out. The rules of the writer sit in BufferedBulkOutWriter over a small
// transfer interface, so tests drive them with FakeBulkTransfer (usb_writer_fake.h); the
// back ends live in usb_writer_libusb_linux.cpp and usb_writer_windows.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/platform/os_error.h"
#include "app/platform/usb/usb.h"
#include "render/result.h"

namespace kestrove::platform {

// What a caller needs to know about a failed I/O call beyond its text.
enum class IoKind : std::uint8_t {
    Other,
    Interrupted,  // try again
    TimedOut,
    WriteZero,
    BrokenPipe,
    InvalidInput,
    NotFound,
    Unsupported,
    PermissionDenied,
};

struct IoFailure {
    IoKind kind = IoKind::Other;
    OsError error;

    static IoFailure of(IoKind kind, std::string text) { return IoFailure{kind, OsError::other(std::move(text))}; }
    static IoFailure from_errno(int code);
};

inline constexpr std::size_t kUsbTransferSize = 16384;
inline constexpr std::chrono::milliseconds kUsbWriteTimeout{10000};

// One bulk OUT transfer slot of an endpoint: a buffer is submitted, then waited for.
class BulkTransfer {
public:
    virtual ~BulkTransfer() = default;
    // Starts sending `data`; the slot keeps it until the transfer is over.
    virtual Result<void, IoFailure> submit(std::vector<std::uint8_t> data) = 0;
    // Waits for the submitted transfer. On success the buffer comes back for reuse. When
    // `timeout` passes first the transfer is still in flight and TimedOut is returned.
    virtual Result<std::vector<std::uint8_t>, IoFailure> wait(std::chrono::milliseconds timeout) = 0;
};

// A bulk OUT writer: write() takes what fits into the current transfer buffer, flush() sends
// a partly filled buffer and waits until nothing is in flight.
class UsbBulkWriter {
public:
    virtual ~UsbBulkWriter() = default;
    virtual Result<std::size_t, IoFailure> write(std::span<const std::uint8_t> bytes) = 0;
    virtual Result<void, IoFailure> flush() = 0;
};

// The buffered writer over one transfer slot. Its buffer holds `transfer_size` rounded up to a
// whole number of `max_packet_size`; a full buffer is submitted at once; a write or flush that
// finds a transfer in flight waits for it for at most `timeout` ("write timeout" when it runs out).
class BufferedBulkOutWriter final : public UsbBulkWriter {
public:
    BufferedBulkOutWriter(std::unique_ptr<BulkTransfer> transfer, std::size_t transfer_size,
                          std::size_t max_packet_size, std::chrono::milliseconds timeout);

    Result<std::size_t, IoFailure> write(std::span<const std::uint8_t> bytes) override;
    Result<void, IoFailure> flush() override;

    std::size_t buffer_size() const { return buffer_size_; }

private:
    Result<void, IoFailure> wait_in_flight();

    std::unique_ptr<BulkTransfer> transfer_;
    std::size_t buffer_size_;
    std::chrono::milliseconds timeout_;
    std::vector<std::uint8_t> buffer_;  // the filling buffer; empty while idle
    std::vector<std::uint8_t> spare_;   // a buffer that came back from a transfer
    bool in_flight_ = false;
};

// Checks that `endpoint` can be opened as a bulk OUT endpoint on alternate setting 0 of
// `interface_number`: "specified endpoint does not exist on this interface", "incorrect
// endpoint direction" or "incorrect endpoint type" otherwise.
Result<void, IoFailure> check_bulk_out_endpoint(const UsbConfigurationDescriptor& configuration,
                                                std::uint8_t interface_number, std::uint8_t endpoint);

// An opened device that a print job can write to.
class UsbPrinterDevice {
public:
    virtual ~UsbPrinterDevice() = default;
    virtual Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() = 0;
    // Detaches a kernel driver from the interface where it can, then claims it.
    virtual Result<void, IoFailure> claim_interface(std::uint8_t interface_number) = 0;
    // Opens the bulk OUT endpoint on a claimed interface (check_bulk_out_endpoint rules) and
    // makes the buffered writer; the writer keeps the device and the claim alive.
    virtual Result<std::unique_ptr<UsbBulkWriter>, IoFailure> open_bulk_out_writer(
        std::uint8_t interface_number, std::uint8_t endpoint, std::size_t transfer_size,
        std::chrono::milliseconds timeout) = 0;
};

class UsbPrinterBackend {
public:
    virtual ~UsbPrinterBackend() = default;
    virtual Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() = 0;
    virtual Result<std::unique_ptr<UsbPrinterDevice>, UsbError> open(const UsbDeviceRecord& device) = 0;
};

// The device's name that the printer class port finds its interfaces by: on Linux its name
// under /sys/bus/usb/devices ("1-1.2", from its location), on Windows its instance identifier.
std::string usb_instance_id(const UsbDeviceRecord& device);

// The system's back end: libusb on Linux, WinUSB on Windows.
UsbPrinterBackend& system_usb_printer_backend();

}  // namespace kestrove::platform

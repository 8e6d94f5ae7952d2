// The USB printer back end on libusb-1.0. The device list is the USB layer's own
// (usb_libusb_linux.cpp); opening finds the same device again by bus and port path. Each opened
// device has its own libusb context, and the writer drives that context's events itself while
// it waits, so nothing runs in the background.

#include <sys/time.h>

#include <algorithm>

#include "app/platform/usb/libusb_library.h"
#include "app/platform/usb/usb_writer.h"
#include "app/platform/usb/usb_libusb_descriptor.h"

namespace kestrove::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Codes without a case of their own, such as LIBUSB_ERROR_BUSY or LIBUSB_ERROR_NO_MEM, stay
// IoKind::Other and are told apart only by libusb's text.
IoFailure failure_from(int code) {
    if (code == LIBUSB_ERROR_ACCESS) return IoFailure::of(IoKind::PermissionDenied, "permission denied");
    IoKind kind = IoKind::Other;
    if (code == LIBUSB_ERROR_NOT_FOUND || code == LIBUSB_ERROR_NO_DEVICE) kind = IoKind::NotFound;
    if (code == LIBUSB_ERROR_TIMEOUT) kind = IoKind::TimedOut;
    if (code == LIBUSB_ERROR_INTERRUPTED) kind = IoKind::Interrupted;
    if (code == LIBUSB_ERROR_PIPE) kind = IoKind::BrokenPipe;
    if (code == LIBUSB_ERROR_INVALID_PARAM) kind = IoKind::InvalidInput;
    if (code == LIBUSB_ERROR_NOT_SUPPORTED) kind = IoKind::Unsupported;
    return IoFailure::of(kind, libusb().strerror(code));
}

UsbError usb_error_from(int code) {
    UsbErrorKind kind = UsbErrorKind::other;
    if (code == LIBUSB_ERROR_ACCESS) kind = UsbErrorKind::permission_denied;
    if (code == LIBUSB_ERROR_NO_DEVICE || code == LIBUSB_ERROR_NOT_FOUND) kind = UsbErrorKind::no_device;
    if (code == LIBUSB_ERROR_BUSY) kind = UsbErrorKind::busy;
    if (code == LIBUSB_ERROR_TIMEOUT) kind = UsbErrorKind::timeout;
    const char* text = code == LIBUSB_ERROR_ACCESS ? "permission denied" : libusb().strerror(code);
    return UsbError{text, code, kind};
}

// The context, the open handle and the claimed interfaces; shared by the device object and
// the writers made from it, released when the last of them goes.
struct DeviceCore {
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    std::vector<std::uint8_t> claimed;
    // The order matters: interfaces are released through the handle, and the handle must be closed
    // before its context ends. The null checks let a core that open() abandoned halfway, with a
    // context but no handle, clean up the same way.
    ~DeviceCore() {
        for (auto number : claimed) libusb().release_interface(handle, number);
        if (handle) libusb().close(handle);
        if (context) libusb().exit(context);
    }
};


// A wait that times out leaves pending_ set and the transfer in flight, so a later wait can still
// collect it, or the destructor cancels it. libusb holds this object's address as user_data, so
// the object must not be copied or moved.
class LibusbBulkTransfer final : public BulkTransfer {
public:
    LibusbBulkTransfer(std::shared_ptr<DeviceCore> core, std::uint8_t endpoint)
        : core_(std::move(core)), endpoint_(endpoint), transfer_(libusb().alloc_transfer(0)) {}
    ~LibusbBulkTransfer() override {
        if (!transfer_) return;
        if (pending_) {
            // The buffer must outlive the transfer: cancel and wait for the cancellation.
            libusb().cancel_transfer(transfer_);
            // Cancelling only requests the end; completed_ is set when events are handled, so this
            // loop must drive them itself. Slices of 100 ms let the deadline be checked again.
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (!completed_ && Clock::now() < deadline) handle_events(std::chrono::milliseconds(100));
            if (!completed_) {
                // Never free memory the kernel may still touch.
                (void)new std::vector<std::uint8_t>(std::move(data_));
                return;
            }
        }
        libusb().free_transfer(transfer_);
    }
    LibusbBulkTransfer(const LibusbBulkTransfer&) = delete;
    LibusbBulkTransfer& operator=(const LibusbBulkTransfer&) = delete;

    Result<void, IoFailure> submit(std::vector<std::uint8_t> data) override {
        if (!transfer_) return Unexpected(failure_from(LIBUSB_ERROR_NO_MEM));
        data_ = std::move(data);
        // Cleared before submission, since wait takes a set flag to mean this transfer is done; a
        // leftover 1 would make it read a stale status.
        completed_ = 0;
        // The last argument, 0, turns off libusb's own time-out, which leaves the deadline in wait
        // as the clock. The pointer is taken from data_ after the move into the member, because
        // the buffer has to stay put until completion.
        libusb_fill_bulk_transfer(transfer_, core_->handle, endpoint_, data_.data(), static_cast<int>(data_.size()),
                                  &LibusbBulkTransfer::on_complete, this, 0);
        const int rc = libusb().submit_transfer(transfer_);
        if (rc != LIBUSB_SUCCESS) return Unexpected(failure_from(rc));
        pending_ = true;
        return {};
    }

    Result<std::vector<std::uint8_t>, IoFailure> wait(std::chrono::milliseconds timeout) override {
        // The deadline is fixed up front, so repeated or interrupted event rounds don't stretch
        // the total wait. A transfer that has already completed is collected even when no time is
        // left.
        const auto deadline = Clock::now() + timeout;
        while (!completed_) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Unexpected(IoFailure::of(IoKind::TimedOut, "write timeout"));
            // Rounding up matters: 0.4 ms left becomes 1 ms, where truncation would give 0 and
            // turn the loop into a busy poll until the deadline. An interrupted call just goes
            // round again.
            if (int rc = handle_events(std::chrono::ceil<std::chrono::milliseconds>(left));
                rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED)
                return Unexpected(failure_from(rc));
        }
        // The callback has run, whatever the outcome, so the transfer no longer needs cancelling.
        // The returns above skip this because the transfer is still in flight then.
        pending_ = false;
        switch (transfer_->status) {
        case LIBUSB_TRANSFER_COMPLETED: return std::move(data_);
        case LIBUSB_TRANSFER_NO_DEVICE: return Unexpected(failure_from(LIBUSB_ERROR_NO_DEVICE));
        case LIBUSB_TRANSFER_STALL: return Unexpected(failure_from(LIBUSB_ERROR_PIPE));
        case LIBUSB_TRANSFER_OVERFLOW: return Unexpected(failure_from(LIBUSB_ERROR_OVERFLOW));
        case LIBUSB_TRANSFER_TIMED_OUT: return Unexpected(IoFailure::of(IoKind::TimedOut, "write timeout"));
        case LIBUSB_TRANSFER_CANCELLED: return Unexpected(IoFailure::of(IoKind::Other, "transfer cancelled"));
        default: return Unexpected(failure_from(LIBUSB_ERROR_IO));
        }
    }

private:
    // Runs inside libusb's event handling, for cancelled and failed transfers as well as good
    // ones. It only raises the flag; wait reads the status afterwards.
    static void LIBUSB_CALL on_complete(libusb_transfer* transfer) {
        static_cast<LibusbBulkTransfer*>(transfer->user_data)->completed_ = 1;
    }
    // Splits the time for timeval, whose microseconds must stay below one million: 1500 ms becomes
    // 1 s and 500000 microseconds. Passing completed_ lets libusb return early once this transfer
    // is done.
    int handle_events(std::chrono::milliseconds timeout) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        return libusb().handle_events_timeout_completed(core_->context, &tv, &completed_);
    }

    std::shared_ptr<DeviceCore> core_;
    std::uint8_t endpoint_;
    libusb_transfer* transfer_;
    std::vector<std::uint8_t> data_;
    int completed_ = 0;
    bool pending_ = false;
};

class LibusbPrinterDevice final : public UsbPrinterDevice {
public:
    explicit LibusbPrinterDevice(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

    Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() override {
        return read_active_configuration(core_->handle);
    }

    Result<void, IoFailure> claim_interface(std::uint8_t number) override {
        // Not every platform can detach; the claim then reports the real obstacle.
        (void)libusb().set_auto_detach_kernel_driver(core_->handle, 1);
        const int rc = libusb().claim_interface(core_->handle, number);
        if (rc != LIBUSB_SUCCESS) return Unexpected(failure_from(rc));
        // Recorded only after a successful claim: the core's destructor releases what is listed
        // here, and open_bulk_out_writer refuses interfaces that are not.
        core_->claimed.push_back(number);
        return {};
    }

    Result<std::unique_ptr<UsbBulkWriter>, IoFailure> open_bulk_out_writer(std::uint8_t interface_number,
                                                                          std::uint8_t endpoint,
                                                                          std::size_t transfer_size,
                                                                          std::chrono::milliseconds timeout) override {
        if (std::find(core_->claimed.begin(), core_->claimed.end(), interface_number) == core_->claimed.end())
            return Unexpected(IoFailure::of(IoKind::InvalidInput, "interface is not claimed"));
        auto configuration = read_active_configuration(core_->handle);
        if (!configuration) return Unexpected(IoFailure::of(IoKind::Other, configuration.error().text()));
        if (auto checked = check_bulk_out_endpoint(*configuration, interface_number, endpoint); !checked)
            return Unexpected(std::move(checked).error());
        const int packet = libusb().get_max_packet_size(libusb().get_device(core_->handle), endpoint);
        // libusb reports failure as a negative number; cast directly to size_t it would turn into
        // a huge packet size, so it becomes 0.
        const std::size_t max_packet = packet > 0 ? static_cast<std::size_t>(packet) : 0;
        // The transfer takes a share of the core, so the writer keeps the handle and the claim
        // alive even if the device object goes first.
        return std::unique_ptr<UsbBulkWriter>(std::make_unique<BufferedBulkOutWriter>(
            std::make_unique<LibusbBulkTransfer>(core_, endpoint), transfer_size, max_packet, timeout));
    }

private:
    std::shared_ptr<DeviceCore> core_;
};

// The port numbers from the root hub down to the device: one on port 2 of a hub on port 1 gives
// {1, 2}. A root hub, or a failed query, gives an empty path.
std::vector<std::uint8_t> port_path(libusb_device* device) {
    std::uint8_t ports[16];
    const int count = libusb().get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    if (count <= 0) return {};
    return std::vector<std::uint8_t>(ports, ports + count);
}

class LibusbPrinterBackend final : public UsbPrinterBackend {
public:
    Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() override { return system_usb_backend().list_devices(); }

    Result<std::unique_ptr<UsbPrinterDevice>, UsbError> open(const UsbDeviceRecord& wanted) override {
        auto core = std::make_shared<DeviceCore>();
        if (int rc = libusb().init(&core->context); rc != LIBUSB_SUCCESS) {
            core->context = nullptr;
            return Unexpected(usb_error_from(rc));
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb().get_device_list(core->context, &list);
        if (count < 0) return Unexpected(usb_error_from(static_cast<int>(count)));
        // Stands when no device matches, so a printer unplugged since it was listed is reported as
        // no_device.
        int rc = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            if (libusb().get_bus_number(device) != wanted.location.bus_number) continue;
            if (libusb().get_device_address(device) != wanted.address) continue;
            if (port_path(device) != wanted.location.port_numbers) continue;
            rc = libusb().open(device, &core->handle);
            break;
        }
        // The 1 drops the list's reference on each device. This has to follow open, whose handle
        // holds a reference of its own.
        libusb().free_device_list(list, 1);
        if (rc != LIBUSB_SUCCESS) {
            core->handle = nullptr;
            return Unexpected(usb_error_from(rc));
        }
        return std::unique_ptr<UsbPrinterDevice>(std::make_unique<LibusbPrinterDevice>(std::move(core)));
    }
};

}  // namespace

UsbPrinterBackend& system_usb_printer_backend() {
    static LibusbPrinterBackend backend;
    return backend;
}

}  // namespace kestrove::platform

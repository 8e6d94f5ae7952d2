/*
 * Simulates USB printing at two levels: a bulk OUT printer behind UsbPrinterBackend and a printer
 * class node behind UsbPrintPlatform. In the first, open() finds a printer by bus and address, and
 * the device's writer runs the real BufferedBulkOutWriter over a scripted transfer, so buffering
 * and endpoint checks are those of production code. In the second, a script decides how many bytes
 * each write takes or how it fails. Scripts and logs are shared pointers, so a test can alter
 * behaviour while a device is open. Their counters have no locking.
 */
#pragma once
// USB printer back ends of plain data, for tests. A FakeUsbPrinter records what was claimed,
// submitted and flushed into a shared log that the test keeps after the writer is gone.
#include <deque>
#include <utility>
#include <variant>

#include "app/platform/usb/usb_writer.h"
#include "app/platform/usb/usblp.h"

namespace kestrove::platform {

struct FakeUsbLog {
    std::vector<std::uint8_t> claimed;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> opened_endpoints;  // interface, endpoint
    // Recorded at submit, so it runs ahead of `bytes`. Writing 300 bytes through a 128-byte buffer
    // gives 128 and 128 here with 256 bytes completed; flush() then adds 44 and completes all 300.
    std::vector<std::size_t> submitted;  // sizes of the transfers, in order
    std::vector<std::uint8_t> bytes;     // every byte of the completed transfers
    // Counts failed and timed-out waits too. The buffered writer skips the call when nothing is in
    // flight, so an idle flush() adds nothing.
    std::size_t waits = 0;
    int live_writers = 0;
    int live_devices = 0;
};

// Transfers complete at the first wait unless `stalled` (every wait times out) or an outcome
// is queued (the next wait fails with it).
struct FakeTransferScript {
    bool stalled = false;
    std::deque<IoFailure> failures;
    // Stays set after use, unlike the queued failures: each submit fails until the test clears it.
    std::optional<IoFailure> submit_failure;
};

// The scripted slot under the buffered writer. It holds the data of one transfer between submit()
// and wait(), and reads the script on each call, so a test can stall or release it midway.
class FakeBulkTransfer final : public BulkTransfer {
public:
    FakeBulkTransfer(std::shared_ptr<FakeUsbLog> log, std::shared_ptr<FakeTransferScript> script)
        : log_(std::move(log)), script_(std::move(script)) {}
    Result<void, IoFailure> submit(std::vector<std::uint8_t> data) override {
        // Checked before logging, so a refused transfer leaves no size in `submitted`.
        if (script_->submit_failure) return Unexpected(*script_->submit_failure);
        log_->submitted.push_back(data.size());
        data_ = std::move(data);
        return {};
    }
    Result<std::vector<std::uint8_t>, IoFailure> wait(std::chrono::milliseconds) override {
        ++log_->waits;
        // Comes before the queue, so queued failures are kept while the transfer is stalled. The
        // data stays as well, and a wait after the stall is lifted can complete it.
        if (script_->stalled) return Unexpected(IoFailure::of(IoKind::TimedOut, "timed out"));
        if (!script_->failures.empty()) {
            IoFailure f = script_->failures.front();
            script_->failures.pop_front();
            return Unexpected(std::move(f));
        }
        // Bytes count as sent only here, so those of a failed transfer never reach the log.
        log_->bytes.insert(log_->bytes.end(), data_.begin(), data_.end());
        return std::move(data_);
    }

private:
    std::shared_ptr<FakeUsbLog> log_;
    std::shared_ptr<FakeTransferScript> script_;
    std::vector<std::uint8_t> data_;
};

// One printer and its scripted behaviour. Copies share the same script and log through the
// pointers, while the other fields are copied by value.
struct FakeUsbPrinter {
    UsbDeviceRecord record;
    std::optional<UsbError> open_error;
    // The default is a successful but empty descriptor: reading it works, yet opening an endpoint
    // fails with NotFound until a test adds an interface.
    std::variant<UsbConfigurationDescriptor, UsbConfigurationError> configuration = UsbConfigurationDescriptor{};
    std::optional<IoFailure> claim_error;
    // The writer rounds its buffer up to a multiple of this, so a requested transfer size of 10
    // becomes 64.
    std::size_t max_packet_size = 64;
    std::shared_ptr<FakeTransferScript> script = std::make_shared<FakeTransferScript>();
    std::shared_ptr<FakeUsbLog> log = std::make_shared<FakeUsbLog>();
};

class FakeUsbPrinterBackend final : public UsbPrinterBackend {
public:
    FakeUsbPrinterBackend() = default;
    explicit FakeUsbPrinterBackend(std::vector<FakeUsbPrinter> printers) : printers_(std::move(printers)) {}
    std::vector<FakeUsbPrinter>& printers() { return printers_; }
    std::optional<UsbError> list_error;
    int opened = 0;

    Result<std::vector<UsbDeviceRecord>, UsbError> list_devices() override {
        if (list_error) return Unexpected(*list_error);
        std::vector<UsbDeviceRecord> records;
        // Printers with an open_error are listed as well, so a test can have listing succeed and
        // opening fail.
        for (const auto& p : printers_) records.push_back(p.record);
        return records;
    }
    Result<std::unique_ptr<UsbPrinterDevice>, UsbError> open(const UsbDeviceRecord& device) override {
        for (auto& p : printers_) {
            // Bus number and address must both match, as an address alone may recur on another
            // bus; the first match wins.
            if (p.record.location.bus_number != device.location.bus_number || p.record.address != device.address) continue;
            if (p.open_error) return Unexpected(*p.open_error);
            // Counts successful opens only, as both error paths return without reaching it.
            ++opened;
            return std::unique_ptr<UsbPrinterDevice>(std::make_unique<Device>(p));
        }
        return Unexpected(UsbError{"No such device", -4, UsbErrorKind::no_device});
    }

private:
    // Wraps the real buffered writer just to keep the live count, which lets a test see when a
    // writer has been destroyed.
    class Writer final : public UsbBulkWriter {
    public:
        Writer(std::unique_ptr<BufferedBulkOutWriter> inner, std::shared_ptr<FakeUsbLog> log)
            : inner_(std::move(inner)), log_(std::move(log)) { ++log_->live_writers; }
        ~Writer() override { --log_->live_writers; }
        Result<std::size_t, IoFailure> write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
        Result<void, IoFailure> flush() override { return inner_->flush(); }
    private:
        std::unique_ptr<BufferedBulkOutWriter> inner_;
        std::shared_ptr<FakeUsbLog> log_;
    };
    class Device final : public UsbPrinterDevice {
    public:
        explicit Device(const FakeUsbPrinter& p) : p_(p) { ++p_.log->live_devices; }
        ~Device() override { --p_.log->live_devices; }
        Result<UsbConfigurationDescriptor, UsbConfigurationError> active_configuration() override {
            if (auto* e = std::get_if<UsbConfigurationError>(&p_.configuration)) return Unexpected(*e);
            return std::get<UsbConfigurationDescriptor>(p_.configuration);
        }
        Result<void, IoFailure> claim_interface(std::uint8_t number) override {
            if (p_.claim_error) return Unexpected(*p_.claim_error);
            p_.log->claimed.push_back(number);
            return {};
        }
        Result<std::unique_ptr<UsbBulkWriter>, IoFailure> open_bulk_out_writer(std::uint8_t interface_number,
                                                                              std::uint8_t endpoint, std::size_t size,
                                                                              std::chrono::milliseconds timeout) override {
            const auto* config = std::get_if<UsbConfigurationDescriptor>(&p_.configuration);
            if (!config) return Unexpected(IoFailure::of(IoKind::Other, "no configuration"));
            // Uses the same check as production code, so a wrong endpoint gives the same error
            // texts; only endpoints that pass are logged.
            if (auto checked = check_bulk_out_endpoint(*config, interface_number, endpoint); !checked)
                return Unexpected(std::move(checked).error());
            p_.log->opened_endpoints.emplace_back(interface_number, endpoint);
            auto inner = std::make_unique<BufferedBulkOutWriter>(std::make_unique<FakeBulkTransfer>(p_.log, p_.script),
                                                                 size, p_.max_packet_size, timeout);
            return std::unique_ptr<UsbBulkWriter>(std::make_unique<Writer>(std::move(inner), p_.log));
        }
    private:
        // A copy taken at open(): later changes to the backend's printer, such as a new
        // claim_error, don't reach this device, but changes inside the shared script do.
        FakeUsbPrinter p_;
    };
    std::vector<FakeUsbPrinter> printers_;
};

// A printer class node of plain data: it takes at most `accept_per_write` bytes a call, or
// stops taking any (`stalled`), or fails once with `failure`, or once before sending anything
// with `setup_failure`.
struct FakeLpScript {
    std::size_t accept_per_write = kUsbPrintChunk;
    bool stalled = false;
    std::optional<IoFailure> failure;
    std::optional<IoFailure> setup_failure;
    // Includes calls that then fail or stall, but not one that ends with setup_failure.
    std::vector<std::size_t> writes;  // sizes offered to each write call
    std::vector<std::uint8_t> bytes;
    std::vector<std::filesystem::path> opened;
    int live = 0;
};

class FakeLpDevice final : public LpDevice {
public:
    explicit FakeLpDevice(std::shared_ptr<FakeLpScript> script) : script_(std::move(script)) { ++script_->live; }
    ~FakeLpDevice() override { --script_->live; }
    Result<std::size_t, LpWriteFailure> write_some(std::span<const std::uint8_t> bytes, std::chrono::milliseconds) override {
        // The exchange empties the field, so the failure strikes once. With both failures set, the
        // first call returns this one, the second returns `failure`, and the third goes on to the
        // stall check.
        if (script_->setup_failure) return Unexpected(LpWriteFailure::before_sending(*std::exchange(script_->setup_failure, std::nullopt)));
        script_->writes.push_back(bytes.size());
        if (script_->failure) return Unexpected(*std::exchange(script_->failure, std::nullopt));
        if (script_->stalled) return Unexpected(IoFailure::of(IoKind::TimedOut, "timed out"));
        // A short write when more is offered than accepted: with a limit of 40, a caller that
        // sends 100 bytes and keeps offering the rest leaves 100, 60 and 20 in `writes`.
        const std::size_t n = std::min(bytes.size(), script_->accept_per_write);
        script_->bytes.insert(script_->bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    // Looks at `stalled` alone; a pending `failure` is left for the next write.
    Result<void, IoFailure> wait_drained(std::chrono::milliseconds) override {
        if (script_->stalled) return Unexpected(IoFailure::of(IoKind::TimedOut, "timed out"));
        return {};
    }
private:
    std::shared_ptr<FakeLpScript> script_;
};

// Gives the same interfaces whichever device is asked about. Every node it opens shares one
// script, so `live`, `writes` and `bytes` add up over all of them.
class FakeUsbPrintPlatform final : public UsbPrintPlatform {
public:
    std::vector<UsbPrintInterface> interfaces;
    std::optional<IoFailure> find_error;
    std::optional<IoFailure> open_error;
    std::shared_ptr<FakeLpScript> script = std::make_shared<FakeLpScript>();

    Result<std::vector<UsbPrintInterface>, IoFailure> find_interfaces(const UsbDeviceRecord&) override {
        if (find_error) return Unexpected(*find_error);
        return interfaces;
    }
    Result<std::unique_ptr<LpDevice>, IoFailure> open(const std::filesystem::path& path) override {
        if (open_error) return Unexpected(*open_error);
        // Only successful opens are recorded, since open_error returns first.
        script->opened.push_back(path);
        return std::unique_ptr<LpDevice>(std::make_unique<FakeLpDevice>(script));
    }
};

}  // namespace kestrove::platform

/*
 * Gathers bytes into whole bulk OUT transfers over a single slot, and checks an endpoint's
 * descriptor before it is opened. Two vectors take turns: one fills while the other is being sent,
 * and a successful wait brings the sent one back as the spare. Because write() submits a full
 * buffer without waiting, a transfer that fails is reported by a later write() or by flush(). A
 * partly filled buffer leaves only through flush().
 */
#include "app/platform/usb/usb_writer.h"

#include <algorithm>
#include <cerrno>

namespace kestrove::platform {

IoFailure IoFailure::from_errno(int code) {
    IoKind kind = IoKind::Other;
    switch (code) {
    case EINTR: kind = IoKind::Interrupted; break;
    case ETIMEDOUT: kind = IoKind::TimedOut; break;
    case EPIPE: kind = IoKind::BrokenPipe; break;
    case EINVAL: kind = IoKind::InvalidInput; break;
    case ENOENT:
    case ENODEV:
    case ENXIO: kind = IoKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoKind::PermissionDenied; break;
    default: break;
    }
    return IoFailure{kind, OsError::from_errno(code)};
}

BufferedBulkOutWriter::BufferedBulkOutWriter(std::unique_ptr<BulkTransfer> transfer, std::size_t transfer_size,
                                             std::size_t max_packet_size, std::chrono::milliseconds timeout)
    : transfer_(std::move(transfer)), timeout_(timeout) {
    // At least one byte, since a buffer size of 0 would let write() take nothing.
    std::size_t size = std::max<std::size_t>(transfer_size, 1);
    // Rounds up to whole packets: 100 with 64-byte packets leaves 36 over, so 28 are added to give
    // 128.
    if (max_packet_size > 0 && size % max_packet_size != 0) size += max_packet_size - size % max_packet_size;
    buffer_size_ = size;
}

Result<void, IoFailure> BufferedBulkOutWriter::wait_in_flight() {
    if (!in_flight_) return {};
    auto done = transfer_->wait(timeout_);
    if (!done) {
        // Still in flight after a time-out; the next wait tries again, dropping cancels it.
        if (done.error().kind == IoKind::TimedOut) return Unexpected(IoFailure::of(IoKind::TimedOut, "write timeout"));
        // Any failure but a time-out ends the transfer, so the slot counts as free again and the
        // next write() can start a buffer.
        in_flight_ = false;
        return Unexpected(std::move(done).error());
    }
    in_flight_ = false;
    spare_ = std::move(*done);
    return {};
}

Result<std::size_t, IoFailure> BufferedBulkOutWriter::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::size_t{0};
    if (buffer_.empty()) {
        // Starting a new buffer: the one transfer slot must be free first.
        if (auto waited = wait_in_flight(); !waited) return Unexpected(std::move(waited).error());
        buffer_ = std::move(spare_);
        buffer_.clear();
        buffer_.reserve(buffer_size_);
    }
    // May take less than offered: with 100 of 128 bytes filled, a call with 50 takes 28, and the
    // caller must offer the other 22 again.
    const std::size_t take = std::min(bytes.size(), buffer_size_ - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (buffer_.size() == buffer_size_) {
        auto submitted = transfer_->submit(std::move(buffer_));
        // A moved-from vector has no guaranteed content, and an empty buffer_ is what makes the
        // next write() wait for the slot.
        buffer_.clear();
        if (!submitted) return Unexpected(std::move(submitted).error());
        in_flight_ = true;
    }
    return take;
}

Result<void, IoFailure> BufferedBulkOutWriter::flush() {
    // No wait is needed before this submit: write() starts a buffer only once the slot is free, so
    // a partly filled one means nothing is in flight.
    if (!buffer_.empty()) {
        auto submitted = transfer_->submit(std::move(buffer_));
        buffer_.clear();
        if (!submitted) return Unexpected(std::move(submitted).error());
        in_flight_ = true;
    }
    return wait_in_flight();
}

Result<void, IoFailure> check_bulk_out_endpoint(const UsbConfigurationDescriptor& configuration,
                                                std::uint8_t interface_number, std::uint8_t endpoint) {
    const UsbInterfaceDescriptor* found = nullptr;
    for (const auto& interface : configuration.interfaces) {
        if (interface.interface_number == interface_number && interface.alternate_setting == 0) {
            found = &interface;
            break;
        }
    }
    const UsbEndpointDescriptor* descriptor = nullptr;
    if (found) {
        for (const auto& e : found->endpoints)
            if (e.address == endpoint) descriptor = &e;
    }
    if (!descriptor)
        return Unexpected(IoFailure::of(IoKind::NotFound, "specified endpoint does not exist on this interface"));
    // Bit 7 of the address marks an IN endpoint, so 0x81 is refused and 0x01 passes.
    if (endpoint & 0x80) return Unexpected(IoFailure::of(IoKind::InvalidInput, "incorrect endpoint direction"));
    // The low two bits hold the transfer type, and 2 is bulk; an interrupt endpoint has 3 and is
    // refused.
    if ((descriptor->attributes & 0x03) != 0x02)
        return Unexpected(IoFailure::of(IoKind::InvalidInput, "incorrect endpoint type"));
    return {};
}

}  // namespace kestrove::platform

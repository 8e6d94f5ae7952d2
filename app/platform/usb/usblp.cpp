/*
 * Turns a print job's bytes into bounded writes on a printer class node. Opening validates the
 * time-out before it touches the node, and the resulting millisecond value then limits each write
 * and each flush. The two share one failure flag: once data may have been partly sent, both refuse
 * to go on, because repeating it could print it twice.
 */
#include "app/platform/usb/usblp.h"

#include <algorithm>

namespace kestrove::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTimedOut = "USB printer write timed out; some bytes may already have printed";

}  // namespace

Result<std::uint32_t, IoFailure> usbprint_timeout_ms(std::chrono::seconds seconds, std::chrono::nanoseconds nanos) {
    const auto fail = [] { return Unexpected(IoFailure::of(IoKind::InvalidInput, "a finite positive write timeout is required")); };
    if (seconds.count() < 0 || nanos.count() < 0) return fail();
    constexpr std::uint64_t kMax = 4294967294ULL;
    const auto s = static_cast<std::uint64_t>(seconds.count());
    // Checked before multiplying so that s * 1000 cannot overflow. 4294967 s with 294 ms gives
    // exactly kMax and passes; with 295 ms it is rejected below.
    if (s > kMax / 1000) return fail();
    const std::uint64_t ms = s * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
    // Nanoseconds are truncated, so 999999 ns alone counts as 0 ms and is refused.
    if (ms == 0 || ms > kMax) return fail();
    return static_cast<std::uint32_t>(ms);
}

Result<UsbPrintPort, IoFailure> UsbPrintPort::open(UsbPrintPlatform& platform, const fs::path& path,
                                                   std::chrono::seconds seconds, std::chrono::nanoseconds nanos) {
    auto timeout = usbprint_timeout_ms(seconds, nanos);
    if (!timeout) return Unexpected(std::move(timeout).error());
    auto device = platform.open(path);
    if (!device) return Unexpected(std::move(device).error());
    return UsbPrintPort(std::move(*device), *timeout);
}

Result<std::size_t, IoFailure> UsbPrintPort::write(std::span<const std::uint8_t> bytes) {
    if (failed_)
        return Unexpected(IoFailure::of(IoKind::BrokenPipe, "USB printer transfer already failed; refusing to replay data"));
    if (bytes.empty()) return std::size_t{0};
    const auto chunk = bytes.first(std::min(bytes.size(), kUsbPrintChunk));
    auto written = device_->write_some(chunk, std::chrono::milliseconds(timeout_ms_));
    if (!written) {
        // A failure before anything was handed over leaves the port usable, and the caller may try
        // the same bytes again.
        if (!written.error().nothing_sent) failed_ = true;
        if (written.error().failure.kind == IoKind::TimedOut)
            return Unexpected(IoFailure::of(IoKind::TimedOut, std::string(kTimedOut)));
        return Unexpected(std::move(written).error().failure);
    }
    // A caller looping over the remaining bytes would never finish on zero progress, so it counts
    // as a failure.
    if (*written == 0) {
        failed_ = true;
        return Unexpected(IoFailure::of(IoKind::WriteZero, "USB printer accepted zero bytes"));
    }
    return std::min(*written, chunk.size());
}

Result<void, IoFailure> UsbPrintPort::flush() {
    if (failed_) return Unexpected(IoFailure::of(IoKind::BrokenPipe, "USB printer transfer already failed"));
    auto drained = device_->wait_drained(std::chrono::milliseconds(timeout_ms_));
    if (!drained) {
        // Unlike in write, any failure here sticks, since it concerns bytes already handed over.
        failed_ = true;
        if (drained.error().kind == IoKind::TimedOut) return Unexpected(IoFailure::of(IoKind::TimedOut, std::string(kTimedOut)));
        return Unexpected(std::move(drained).error());
    }
    return {};
}

}  // namespace kestrove::platform

// The printer class node as a file: O_WRONLY | O_NONBLOCK, every write preceded by poll() so
// that a printer that stops taking data can never hold the job past its time-out. usblp
// reports POLLOUT once its previous transfer has completed.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/usb/usblp.h"

namespace kestrove::platform {
namespace {

using Clock = std::chrono::steady_clock;

class PosixLpDevice final : public LpDevice {
public:
    explicit PosixLpDevice(int fd) : fd_(fd) {}
    ~PosixLpDevice() override { ::close(fd_); }
    PosixLpDevice(const PosixLpDevice&) = delete;
    PosixLpDevice& operator=(const PosixLpDevice&) = delete;

    Result<std::size_t, LpWriteFailure> write_some(std::span<const std::uint8_t> bytes,
                                                   std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            auto ready = wait_writable(deadline);
            if (!ready) return Unexpected(std::move(ready).error());
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Unexpected(IoFailure::from_errno(errno));
        }
    }

    Result<void, IoFailure> wait_drained(std::chrono::milliseconds timeout) override {
        auto ready = wait_writable(Clock::now() + timeout);
        if (!ready) return Unexpected(std::move(ready).error());
        return {};
    }

private:
    // POLLOUT, or an error condition that the next write will report.
    Result<void, IoFailure> wait_writable(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Unexpected(IoFailure::of(IoKind::TimedOut, "timed out"));
            pollfd p{fd_, POLLOUT, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
            if (rc < 0) {
                if (errno == EINTR) continue;
                return Unexpected(IoFailure::from_errno(errno));
            }
            if (rc == 0) continue;  // the deadline check above ends the wait
            if (p.revents & POLLNVAL) return Unexpected(IoFailure::from_errno(EBADF));
            if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT)) return Unexpected(IoFailure::from_errno(EPIPE));
            return {};
        }
    }

    int fd_;
};

}  // namespace

Result<std::unique_ptr<LpDevice>, IoFailure> open_lp_device(const std::filesystem::path& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) return std::unique_ptr<LpDevice>(std::make_unique<PosixLpDevice>(fd));
        if (errno == EINTR) continue;
        return Unexpected(IoFailure::from_errno(errno));
    }
}

}  // namespace kestrove::platform

// The termios back end of the prompt terminal.
#include "app/platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "app/platform/file_io.h"
#include "app/platform/terminal_restore.h"

namespace kestrove::platform {
namespace {

constexpr int kOutputFd = STDERR_FILENO;
// How long the rest of an escape sequence may take before a lone ESC counts as the Escape key.
constexpr int kEscapeSequenceWaitMs = 50;
constexpr std::string_view kShowCursor = "\x1b[?25h";

class PosixTerminal final : public Terminal {
public:
    // `input_fd` is standard input, or an opened console device that this terminal owns.
    PosixTerminal(int input_fd, bool owns_input) : input_fd_(input_fd), owns_input_(owns_input) {}
    ~PosixTerminal() override {
        leave_raw_mode();
        if (owns_input_) ::close(input_fd_);
    }

    Result<void, OsError> enter_raw_mode() override {
        if (raw_) return {};
        struct termios current;
        if (tcgetattr(input_fd_, &current) != 0) return Unexpected(OsError::from_errno(errno));
        saved_ = current;
        struct termios raw = current;
        raw.c_iflag &= static_cast<tcflag_t>(~(BRKINT | ICRNL | INPCK | ISTRIP | IXON));
        raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN | ISIG));
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // A terminating signal while in raw mode must not leave the terminal without echo.
        restore_.emplace(kOutputFd, kShowCursor, input_fd_, saved_);
        if (tcsetattr(input_fd_, TCSAFLUSH, &raw) != 0) {
            const int error = errno;
            restore_.reset();
            return Unexpected(OsError::from_errno(error));
        }
        raw_ = true;
        return {};
    }

    void leave_raw_mode() override {
        if (!raw_) return;
        raw_ = false;
        tcsetattr(input_fd_, TCSAFLUSH, &saved_);
        restore_.reset();
    }

    Result<Key, OsError> read_key() override {
        while (true) {
            if (auto key = decode_key(pending_, false)) {
                pending_.erase(0, key->consumed);
                return key->key;
            }
            // A partial sequence gets a short wait for its rest; an empty buffer waits forever.
            const int timeout = pending_.empty() ? -1 : kEscapeSequenceWaitMs;
            struct pollfd fd {input_fd_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Unexpected(OsError::from_errno(errno));
            }
            if (ready == 0) {
                auto key = decode_key(pending_, true);
                pending_.erase(0, key->consumed);
                return key->key;
            }
            char buffer[64];
            const ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Unexpected(OsError::from_errno(errno));
            }
            if (n == 0) return Unexpected(OsError::other("unexpected end of input"));
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Result<void, OsError> write(std::string_view text) override { return write_all_to(kOutputFd, text); }

    std::size_t columns() override {
        struct winsize size {};
        if (ioctl(kOutputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }

private:
    int input_fd_;
    bool owns_input_;
    struct termios saved_ {};
    std::optional<TerminalRestoreGuard> restore_;
    bool raw_ = false;
    std::string pending_;
};

}  // namespace

std::unique_ptr<Terminal> open_standard_terminal(KeySource keys) {
    if (!isatty(kOutputFd)) return nullptr;
    if (isatty(STDIN_FILENO)) return std::make_unique<PosixTerminal>(STDIN_FILENO, false);
    if (keys == KeySource::StandardInputOnly) return nullptr;
    // Standard input carries data (a piped receipt): the controlling terminal answers instead.
    const int console = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console < 0) return nullptr;
    if (!isatty(console)) {
        ::close(console);
        return nullptr;
    }
    return std::make_unique<PosixTerminal>(console, true);
}

}  // namespace kestrove::platform

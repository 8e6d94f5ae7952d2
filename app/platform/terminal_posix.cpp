// The termios back end of the prompt terminal.
#include "app/platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kestrove::platform {
namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDERR_FILENO;
// How long the rest of an escape sequence may take before a lone ESC counts as the Escape key.
constexpr int kEscapeSequenceWaitMs = 50;

// Saved for the signal handler: a terminating signal while in raw mode must not leave the
// user's terminal without echo.
struct termios g_saved_termios;
volatile std::sig_atomic_t g_raw_active = 0;
constexpr int kRestoreSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous_actions[3];

void restore_and_reraise(int signal_number) {
    if (g_raw_active) {
        tcsetattr(kInputFd, TCSAFLUSH, &g_saved_termios);
        static constexpr char kShowCursor[] = "\x1b[?25h";
        [[maybe_unused]] auto ignored = ::write(kOutputFd, kShowCursor, sizeof kShowCursor - 1);
        g_raw_active = 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (kRestoreSignals[i] == signal_number) sigaction(signal_number, &g_previous_actions[i], nullptr);
    }
    raise(signal_number);
}

class PosixTerminal final : public Terminal {
public:
    ~PosixTerminal() override { leave_raw_mode(); }

    Result<void, IoError> enter_raw_mode() override {
        if (raw_) return {};
        struct termios current;
        if (tcgetattr(kInputFd, &current) != 0) return Unexpected(IoError::from_errno(errno));
        g_saved_termios = current;
        struct termios raw = current;
        raw.c_iflag &= static_cast<tcflag_t>(~(BRKINT | ICRNL | INPCK | ISTRIP | IXON));
        raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN | ISIG));
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        struct sigaction action {};
        action.sa_handler = restore_and_reraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < 3; ++i) sigaction(kRestoreSignals[i], &action, &g_previous_actions[i]);
        g_raw_active = 1;
        if (tcsetattr(kInputFd, TCSAFLUSH, &raw) != 0) {
            const int error = errno;
            restore_signals();
            return Unexpected(IoError::from_errno(error));
        }
        raw_ = true;
        return {};
    }

    void leave_raw_mode() override {
        if (!raw_) return;
        raw_ = false;
        tcsetattr(kInputFd, TCSAFLUSH, &g_saved_termios);
        restore_signals();
    }

    Result<Key, IoError> read_key() override {
        while (true) {
            if (auto key = decode_key(pending_, false)) {
                pending_.erase(0, key->consumed);
                return key->key;
            }
            // A partial sequence gets a short wait for its rest; an empty buffer waits forever.
            const int timeout = pending_.empty() ? -1 : kEscapeSequenceWaitMs;
            struct pollfd fd {kInputFd, POLLIN, 0};
            const int ready = ::poll(&fd, 1, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Unexpected(IoError::from_errno(errno));
            }
            if (ready == 0) {
                auto key = decode_key(pending_, true);
                pending_.erase(0, key->consumed);
                return key->key;
            }
            char buffer[64];
            const ssize_t n = ::read(kInputFd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Unexpected(IoError::from_errno(errno));
            }
            if (n == 0) return Unexpected(IoError::other("unexpected end of input"));
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Result<void, IoError> write(std::string_view text) override {
        while (!text.empty()) {
            const ssize_t n = ::write(kOutputFd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Unexpected(IoError::from_errno(errno));
            }
            if (n == 0) return Unexpected(IoError::other("failed to write whole buffer"));
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::size_t columns() override {
        struct winsize size {};
        if (ioctl(kOutputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }

private:
    static void restore_signals() {
        g_raw_active = 0;
        for (std::size_t i = 0; i < 3; ++i) sigaction(kRestoreSignals[i], &g_previous_actions[i], nullptr);
    }

    bool raw_ = false;
    std::string pending_;
};

}  // namespace

std::unique_ptr<Terminal> open_standard_terminal() {
    if (!isatty(kInputFd) || !isatty(kOutputFd)) return nullptr;
    return std::make_unique<PosixTerminal>();
}

}  // namespace kestrove::platform

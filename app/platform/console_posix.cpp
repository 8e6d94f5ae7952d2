#include "app/platform/console.h"
#include "app/platform/lone_console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/platform/file_io.h"

namespace kestrove {

bool is_terminal(StandardStream stream) {
    int fd = stream == StandardStream::Input ? STDIN_FILENO : stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    return isatty(fd) == 1;
}

bool is_prompt_terminal(StandardStream stream) { return is_terminal(stream); }

bool has_interactive_console(bool non_interactive) {
    if (non_interactive) return false;
    if (!is_terminal(StandardStream::Error)) return false;
    if (is_terminal(StandardStream::Input)) return true;
    // Standard input is redirected: the controlling terminal can still answer.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool terminal = isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

Result<void, platform::OsError> write_standard_stream(StandardStream stream, std::string_view text) {
    std::FILE* c_stream = stream == StandardStream::Output ? stdout : stderr;
    if (std::fflush(c_stream) != 0) std::clearerr(c_stream);
    if (stream == StandardStream::Input) return Unexpected(platform::OsError::from_errno(EBADF));
    return platform::write_all_to(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, text);
}

// A terminal outlives the programs run in it.
void hold_lone_console(std::string_view) {}

// Nothing of the terminal is changed for the whole run here: flushing is all there is to do.
void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Opened against the stream's direction: the slot is taken, and a read of standard
        // input or a write of standard output still fails with EBADF, as on a closed stream.
        const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        // The lowest free descriptor is this one, since those below it are open by now.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignore_write_failure_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace kestrove

// The screen's system calls on Linux.
#include "app/platform/screen_system.h"

#include "app/platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kestrove {

std::optional<std::size_t> standard_error_columns() {
    if (!is_terminal(StandardStream::Error)) return std::nullopt;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return std::size_t{size.ws_col};
    return std::size_t{80};
}

namespace {

// Straight to standard error, so the bar never waits in a stream buffer.
class StderrWriter final : public TextWriter {
public:
    Result<void, platform::OsError> write(std::string_view text) override {
        return write_standard_stream(StandardStream::Error, text);
    }
    Result<void, platform::OsError> flush() override { return {}; }
};

}  // namespace

namespace screen_system {

std::shared_ptr<TextWriter> standard_error_writer() { return std::make_shared<StderrWriter>(); }

// Every terminal here takes the sequences.
std::optional<Result<void, platform::OsError>> run_terminal_command_on_console(TextWriter&, TerminalCommand) {
    return std::nullopt;
}

}  // namespace screen_system
}  // namespace kestrove

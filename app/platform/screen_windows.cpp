// The screen's system calls on Windows: console buffers get the text as UTF-16 and the
// virtual-terminal mode, so the same ANSI sequences work as on Linux.
#include "app/platform/screen_system.h"

#include <cstdio>
#include <mutex>

#include "app/platform/console_windows.h"

namespace kestrove {

std::optional<std::size_t> standard_error_columns() {
    if (!is_terminal(StandardStream::Error)) return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.srWindow.Right >= info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return std::size_t{80};
}

namespace {

// Straight to the standard error handle, so the bar never waits in a stream buffer.
class StderrWriter final : public TextWriter {
public:
    Result<void, platform::OsError> write(std::string_view text) override {
        std::fflush(stderr);
        return platform::windows::write_text(GetStdHandle(STD_ERROR_HANDLE), text);
    }
    Result<void, platform::OsError> flush() override { return {}; }
};

}  // namespace

namespace screen_system {

std::optional<Result<void, platform::OsError>> write_standard_output_console(std::string_view text) {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!platform::windows::is_console(handle)) return std::nullopt;
    // The console would show UTF-8 bytes in its own code page; as UTF-16 it shows the text.
    if (std::fflush(stdout) != 0) std::clearerr(stdout);
    return platform::windows::write_text(handle, text);
}

std::shared_ptr<TextWriter> standard_error_writer() { return std::make_shared<StderrWriter>(); }

void accept_terminal_sequences(StandardStream stream) {
    static std::once_flag output_once;
    static std::once_flag error_once;
    const bool output = stream == StandardStream::Output;
    std::call_once(output ? output_once : error_once, [output] {
        HANDLE handle = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        DWORD mode = 0;
        // Not a console (a file, a pipe, a terminal emulator's pipe): the bytes go as they are.
        if (!GetConsoleMode(handle, &mode)) return;
        SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    });
}

}  // namespace screen_system
}  // namespace kestrove

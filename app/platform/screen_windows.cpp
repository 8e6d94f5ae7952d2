// The screen's system calls on Windows. A console gets its text as UTF-16 and, where it takes
// them, the same ANSI sequences as a Linux terminal; otherwise the console API does the same.
#include "app/platform/screen_system.h"

#include <cstdio>
#include <mutex>

#include "app/platform/console_screen_windows.h"
#include "app/platform/console_windows.h"

namespace kestrove {

std::optional<std::size_t> standard_error_columns() {
    if (!is_terminal(StandardStream::Error)) return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.srWindow.Right >= info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return std::size_t{80};
}

namespace platform::windows {
namespace {

constexpr std::string_view kEraseLine = "\x1b[K";

// Standard output before the alternate screen buffer took its place; null while none is shown.
HANDLE g_normal_buffer = nullptr;
HANDLE g_alternate_buffer = nullptr;

Result<void, OsError> checked(BOOL done) {
    if (!done) return Unexpected(last_os_error());
    return {};
}

Result<void, OsError> set_cursor_visible(HANDLE console, bool visible) {
    CONSOLE_CURSOR_INFO cursor{};
    if (!GetConsoleCursorInfo(console, &cursor)) return Unexpected(last_os_error());
    cursor.bVisible = visible;
    return checked(SetConsoleCursorInfo(console, &cursor));
}

// As ESC [2J: the visible rows are blanked, the cursor stays.
Result<void, OsError> clear_window(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info)) return Unexpected(last_os_error());
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.srWindow.Bottom - info.srWindow.Top + 1);
    const COORD top{0, info.srWindow.Top};
    DWORD done = 0;
    if (!FillConsoleOutputCharacterW(console, L' ', cells, top, &done)) return Unexpected(last_os_error());
    return checked(FillConsoleOutputAttribute(console, info.wAttributes, cells, top, &done));
}

Result<void, OsError> cursor_home(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info)) return Unexpected(last_os_error());
    return checked(SetConsoleCursorPosition(console, COORD{info.srWindow.Left, info.srWindow.Top}));
}

Result<void, OsError> enter_alternate_buffer() {
    if (g_alternate_buffer) return {};
    HANDLE alternate = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (alternate == INVALID_HANDLE_VALUE) return Unexpected(last_os_error());
    if (!SetConsoleActiveScreenBuffer(alternate)) {
        const OsError error = last_os_error();
        CloseHandle(alternate);
        return Unexpected(error);
    }
    g_normal_buffer = GetStdHandle(STD_OUTPUT_HANDLE);
    g_alternate_buffer = alternate;
    // Standard output's writes on a console go to its handle: now the alternate buffer.
    SetStdHandle(STD_OUTPUT_HANDLE, alternate);
    return {};
}

Result<void, OsError> leave_alternate_buffer() {
    if (!g_alternate_buffer) return {};
    std::optional<OsError> error;
    if (!SetConsoleActiveScreenBuffer(g_normal_buffer)) error = last_os_error();
    // Standard output goes back to the normal buffer even when the console would not switch.
    SetStdHandle(STD_OUTPUT_HANDLE, g_normal_buffer);
    CloseHandle(g_alternate_buffer);
    g_alternate_buffer = nullptr;
    g_normal_buffer = nullptr;
    if (error) return Unexpected(*error);
    return {};
}

Result<void, OsError> erase_to_line_end(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info)) return Unexpected(last_os_error());
    const DWORD cells = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    if (!FillConsoleOutputCharacterW(console, L' ', cells, info.dwCursorPosition, &done)) return Unexpected(last_os_error());
    return checked(FillConsoleOutputAttribute(console, info.wAttributes, cells, info.dwCursorPosition, &done));
}

}  // namespace

bool takes_ansi_sequences(StandardStream stream) {
    static std::once_flag output_once, error_once;
    static bool output_ansi = true, error_ansi = true;
    const bool output = stream == StandardStream::Output;
    std::call_once(output ? output_once : error_once, [output] {
        HANDLE handle = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (!GetConsoleMode(handle, &mode)) return;
        // Consoles older than Windows 10's refuse the mode.
        (output ? output_ansi : error_ansi) =
            SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    });
    return output ? output_ansi : error_ansi;
}

Result<void, OsError> run_console_command(TerminalCommand command) {
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    switch (command) {
        case TerminalCommand::EnterAlternateScreen: return enter_alternate_buffer();
        case TerminalCommand::LeaveAlternateScreen: return leave_alternate_buffer();
        case TerminalCommand::HideCursor: return set_cursor_visible(console, false);
        case TerminalCommand::ShowCursor: return set_cursor_visible(console, true);
        case TerminalCommand::ClearScreen: return clear_window(console);
        case TerminalCommand::CursorHome: return cursor_home(console);
    }
    return {};
}

Result<void, OsError> write_erasing_lines(HANDLE console, std::string_view text) {
    while (!text.empty()) {
        const std::size_t erase = text.find(kEraseLine);
        KESTROVE_TRY(write_text(console, text.substr(0, erase)));
        if (erase == std::string_view::npos) break;
        KESTROVE_TRY(erase_to_line_end(console));
        text.remove_prefix(erase + kEraseLine.size());
    }
    return {};
}

}  // namespace platform::windows

namespace {

// Straight to the standard error handle, so the bar never waits in a stream buffer.
class StderrWriter final : public TextWriter {
public:
    Result<void, platform::OsError> write(std::string_view text) override {
        if (platform::windows::takes_ansi_sequences(StandardStream::Error))
            return write_standard_stream(StandardStream::Error, text);
        std::fflush(stderr);
        return platform::windows::write_erasing_lines(GetStdHandle(STD_ERROR_HANDLE), text);
    }
    Result<void, platform::OsError> flush() override { return {}; }
};

}  // namespace

namespace screen_system {

std::shared_ptr<TextWriter> standard_error_writer() { return std::make_shared<StderrWriter>(); }

std::optional<Result<void, platform::OsError>> run_terminal_command_on_console(TextWriter& out,
                                                                                TerminalCommand command) {
    // Only standard output's console can do without the sequence; any other writer gets it.
    if (dynamic_cast<LockedStdout*>(&out) == nullptr) return std::nullopt;
    if (platform::windows::takes_ansi_sequences(StandardStream::Output)) return std::nullopt;
    KESTROVE_TRY(out.flush());
    return platform::windows::run_console_command(command);
}

}  // namespace screen_system
}  // namespace kestrove

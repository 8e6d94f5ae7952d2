// The Windows console back end of the prompt terminal: console modes for raw input, key
// events from ReadConsoleInputW and drawing with virtual-terminal sequences.
#include "app/platform/terminal.h"

#include <deque>
#include <optional>
#include <string_view>

#include "app/platform/console_keys_windows.h"
#include "app/platform/console_windows.h"
#include "app/platform/path_text.h"
#include "app/platform/terminal_restore.h"

namespace kestrove::platform {
namespace windows {
namespace {

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Keys known by their virtual-key code: those that carry no text, and Esc, which some consoles
// (Wine's among them) report without its character.
std::optional<KeyCode> navigation_key(WORD virtual_key) {
    switch (virtual_key) {
        case VK_ESCAPE: return KeyCode::Escape;
        case VK_UP: return KeyCode::Up;
        case VK_DOWN: return KeyCode::Down;
        case VK_LEFT: return KeyCode::Left;
        case VK_RIGHT: return KeyCode::Right;
        case VK_HOME: return KeyCode::Home;
        case VK_END: return KeyCode::End;
        case VK_PRIOR: return KeyCode::PageUp;
        case VK_NEXT: return KeyCode::PageDown;
        case VK_DELETE: return KeyCode::Delete;
        case VK_INSERT: return KeyCode::Unknown;
        default: break;
    }
    if (virtual_key >= VK_F1 && virtual_key <= VK_F24) return KeyCode::Unknown;
    return std::nullopt;
}

// Control characters as a terminal sends them, so both back ends read them alike.
KeyCode control_key(wchar_t unit) {
    switch (unit) {
        case L'\r':
        case L'\n': return KeyCode::Enter;
        case 0x08:
        case 0x7F: return KeyCode::Backspace;
        case L'\t': return KeyCode::Tab;
        case 0x1B: return KeyCode::Escape;
        case 0x03: return KeyCode::Interrupt;
        case 0x04:
        case 0x1A: return KeyCode::EndOfInput;
        default: return KeyCode::Unknown;
    }
}

}  // namespace

std::vector<Key> ConsoleKeyDecoder::feed(const KEY_EVENT_RECORD& event) {
    const wchar_t unit = event.uChar.UnicodeChar;
    // Text typed as Alt and numpad digits arrives with the release of Alt.
    const bool alt_code = !event.bKeyDown && event.wVirtualKeyCode == VK_MENU && unit != 0;
    if (!event.bKeyDown && !alt_code) return {};
    const std::size_t repeat = event.wRepeatCount > 0 ? event.wRepeatCount : 1;
    // The numpad digits of an Alt code are not keys of their own.
    const bool alt_held = (event.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const bool numpad = (event.dwControlKeyState & ENHANCED_KEY) == 0 &&
                        ((event.wVirtualKeyCode >= VK_NUMPAD0 && event.wVirtualKeyCode <= VK_NUMPAD9) ||
                         (event.wVirtualKeyCode >= VK_PRIOR && event.wVirtualKeyCode <= VK_DOWN) ||
                         event.wVirtualKeyCode == VK_INSERT || event.wVirtualKeyCode == VK_CLEAR);
    if (event.bKeyDown && alt_held && numpad) return {};
    std::optional<Key> key;
    if (auto code = navigation_key(event.wVirtualKeyCode); code && !alt_code) {
        key = Key::of(*code);
    } else if (unit == 0) {
        return {};
    } else if (is_high_surrogate(unit)) {
        std::vector<Key> keys;
        if (high_surrogate_ != 0) keys.push_back(Key::of(KeyCode::Unknown));
        high_surrogate_ = unit;
        return keys;
    } else if (is_low_surrogate(unit)) {
        if (high_surrogate_ == 0) return {Key::of(KeyCode::Unknown)};
        const wchar_t pair[2] = {high_surrogate_, unit};
        high_surrogate_ = 0;
        return {Key::character(utf16_to_utf8(std::wstring_view(pair, 2)))};
    } else if (unit < 0x20 || unit == 0x7F) {
        key = Key::of(control_key(unit));
    } else {
        key = Key::character(utf16_to_utf8(std::wstring_view(&unit, 1)));
    }
    std::vector<Key> keys;
    // The first half of a pair that no second half followed.
    if (high_surrogate_ != 0) {
        keys.push_back(Key::of(KeyCode::Unknown));
        high_surrogate_ = 0;
    }
    keys.insert(keys.end(), repeat, *key);
    return keys;
}

}  // namespace windows

namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr DWORD kCookedInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

class WindowsTerminal final : public Terminal {
public:
    // `input` is standard input, or the opened "CONIN$" that this terminal owns; `output` is
    // standard error, a console buffer.
    WindowsTerminal(HANDLE input, bool owns_input, HANDLE output)
        : input_(input), owns_input_(owns_input), output_(output) {}
    ~WindowsTerminal() override {
        leave_raw_mode();
        if (owns_input_) CloseHandle(input_);
    }

    Result<void, OsError> enter_raw_mode() override {
        if (raw_) return {};
        ConsoleModes saved{input_, 0, output_, 0};
        if (!GetConsoleMode(input_, &saved.input_mode) || !GetConsoleMode(output_, &saved.output_mode))
            return Unexpected(windows::last_os_error());
        saved_ = saved;
        // A console closed or Ctrl+Break while in raw mode must not leave it without echo.
        restore_.emplace(output_, kShowCursor, saved_);
        // Without processed input Ctrl+C arrives as a key instead of a Ctrl+C event.
        if (!SetConsoleMode(input_, saved.input_mode & ~kCookedInput) ||
            !SetConsoleMode(output_, saved.output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            const DWORD error = GetLastError();
            SetConsoleMode(input_, saved.input_mode);
            restore_.reset();
            return Unexpected(windows::os_error(error));
        }
        // As the termios back end: keys typed before the prompt are not its answers.
        FlushConsoleInputBuffer(input_);
        raw_ = true;
        return {};
    }

    void leave_raw_mode() override {
        if (!raw_) return;
        raw_ = false;
        FlushConsoleInputBuffer(input_);
        SetConsoleMode(input_, saved_.input_mode);
        SetConsoleMode(output_, saved_.output_mode);
        restore_.reset();
    }

    Result<Key, OsError> read_key() override {
        while (pending_.empty()) {
            INPUT_RECORD record{};
            DWORD count = 0;
            if (!ReadConsoleInputW(input_, &record, 1, &count)) return Unexpected(windows::last_os_error());
            if (count == 0 || record.EventType != KEY_EVENT) continue;
            for (Key& key : decoder_.feed(record.Event.KeyEvent)) pending_.push_back(std::move(key));
        }
        Key key = std::move(pending_.front());
        pending_.pop_front();
        return key;
    }

    Result<void, OsError> write(std::string_view text) override { return windows::write_text(output_, text); }

    std::size_t columns() override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(output_, &info) && info.srWindow.Right >= info.srWindow.Left)
            return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
        return 80;
    }

private:
    HANDLE input_;
    bool owns_input_;
    HANDLE output_;
    ConsoleModes saved_{};
    std::optional<TerminalRestoreGuard> restore_;
    bool raw_ = false;
    windows::ConsoleKeyDecoder decoder_;
    std::deque<Key> pending_;
};

}  // namespace

std::unique_ptr<Terminal> open_standard_terminal(KeySource keys) {
    // Raw input and the drawing both need console buffers, not just a terminal.
    HANDLE output = windows::standard_handle(STD_ERROR_HANDLE);
    if (!windows::is_console(output)) return nullptr;
    HANDLE input = windows::standard_handle(STD_INPUT_HANDLE);
    if (windows::is_console(input)) return std::make_unique<WindowsTerminal>(input, false, output);
    if (keys == KeySource::StandardInputOnly) return nullptr;
    // Standard input carries data (a piped receipt): the console answers instead.
    HANDLE console = windows::open_console_input();
    if (console == INVALID_HANDLE_VALUE) return nullptr;
    if (!windows::is_console(console)) {
        CloseHandle(console);
        return nullptr;
    }
    return std::make_unique<WindowsTerminal>(console, true, output);
}

}  // namespace kestrove::platform

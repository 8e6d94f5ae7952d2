// The Windows console terminal: key events mapped to keys as a table, and the whole terminal
// at a pseudo console of the test's own, with keys written into the console's input buffer.
#include "app/platform/terminal.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/platform/console_keys_windows.h"
#include "tests/support/pseudo_console_windows.h"

namespace kestrove::platform {
namespace {

// Builds a key press by default. The scan code stays zero, so what the decoder sees is the virtual
// key, the UTF-16 unit, the control state, the direction and the repeat count.
KEY_EVENT_RECORD key_event(WORD virtual_key, wchar_t unit, DWORD control = 0, BOOL down = TRUE, WORD repeat = 1) {
    KEY_EVENT_RECORD event{};
    event.bKeyDown = down;
    event.wRepeatCount = repeat;
    event.wVirtualKeyCode = virtual_key;
    event.uChar.UnicodeChar = unit;
    event.dwControlKeyState = control;
    return event;
}

// Feeds all events of one case to a single decoder, since a surrogate half in one event has to be
// remembered until the next. A new decoder for each call keeps such a half from leaking into the
// following case. One event may add no key, one key or several.
std::vector<Key> decode(const std::vector<KEY_EVENT_RECORD>& events) {
    windows::ConsoleKeyDecoder decoder;
    std::vector<Key> keys;
    for (const auto& event : events) {
        auto more = decoder.feed(event);
        keys.insert(keys.end(), more.begin(), more.end());
    }
    return keys;
}

TEST(ConsoleKeyDecoder, KeyEventsAsKeys) {
    const Key unknown = Key::of(KeyCode::Unknown);
    struct Case {
        const char* what;
        std::vector<KEY_EVENT_RECORD> events;
        std::vector<Key> keys;
    };
    // Text arrives as UTF-16 units and leaves as UTF-8. 0xD83D followed by 0xDE00 is 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600, one key from two events. A high half that is not followed by
    // a low one gives Unknown first, and then the next event is decoded on its own. With Alt held,
    // numpad keys give nothing, whether NumLock makes them digits or VK_END, but an arrow with
    // ENHANCED_KEY is still an arrow. Releases give nothing except the release of Alt that carries
    // a character.
    const Case cases[] = {
        {"letter", {key_event('A', L'a')}, {Key::character("a")}},
        {"shift alone, then a capital", {key_event(VK_SHIFT, 0, SHIFT_PRESSED), key_event('A', L'A', SHIFT_PRESSED)},
         {Key::character("A")}},
        {"release", {key_event('A', L'a', 0, FALSE)}, {}},
        {"two-byte text", {key_event(0, L'\u00e9')}, {Key::character("\u00e9")}},
        {"three-byte text", {key_event(0, L'\u20ac')}, {Key::character("\u20ac")}},
        {"surrogate pair", {key_event(0, 0xD83D), key_event(0, 0xDE00)}, {Key::character("\U0001F600")}},
        {"lone low surrogate", {key_event(0, 0xDE00)}, {unknown}},
        {"high surrogate then a letter", {key_event(0, 0xD83D), key_event('B', L'b')}, {unknown, Key::character("b")}},
        {"two high surrogates", {key_event(0, 0xD83D), key_event(0, 0xD83D), key_event(0, 0xDE00)},
         {unknown, Key::character("\U0001F600")}},
        {"arrows",
         {key_event(VK_UP, 0, ENHANCED_KEY), key_event(VK_DOWN, 0, ENHANCED_KEY), key_event(VK_LEFT, 0, ENHANCED_KEY),
          key_event(VK_RIGHT, 0, ENHANCED_KEY)},
         {Key::of(KeyCode::Up), Key::of(KeyCode::Down), Key::of(KeyCode::Left), Key::of(KeyCode::Right)}},
        {"home, end, page up and down, delete",
         {key_event(VK_HOME, 0, ENHANCED_KEY), key_event(VK_END, 0, ENHANCED_KEY), key_event(VK_PRIOR, 0, ENHANCED_KEY),
          key_event(VK_NEXT, 0, ENHANCED_KEY), key_event(VK_DELETE, 0, ENHANCED_KEY)},
         {Key::of(KeyCode::Home), Key::of(KeyCode::End), Key::of(KeyCode::PageUp), Key::of(KeyCode::PageDown),
          Key::of(KeyCode::Delete)}},
        {"numpad arrow without NumLock", {key_event(VK_UP, 0)}, {Key::of(KeyCode::Up)}},
        {"enter, numpad enter, ctrl+enter",
         {key_event(VK_RETURN, L'\r'), key_event(VK_RETURN, L'\r', ENHANCED_KEY),
          key_event(VK_RETURN, L'\n', LEFT_CTRL_PRESSED)},
         {Key::of(KeyCode::Enter), Key::of(KeyCode::Enter), Key::of(KeyCode::Enter)}},
        {"escape, tab, backspace, ctrl+backspace",
         {key_event(VK_ESCAPE, 0x1B), key_event(VK_TAB, L'\t'), key_event(VK_BACK, 0x08),
          key_event(VK_BACK, 0x7F, LEFT_CTRL_PRESSED)},
         {Key::of(KeyCode::Escape), Key::of(KeyCode::Tab), Key::of(KeyCode::Backspace), Key::of(KeyCode::Backspace)}},
        {"escape as the key alone, without its character", {key_event(VK_ESCAPE, 0), key_event(VK_ESCAPE, 0, 0, FALSE)},
         {Key::of(KeyCode::Escape)}},
        {"ctrl+c", {key_event(VK_CONTROL, 0, LEFT_CTRL_PRESSED), key_event('C', 0x03, LEFT_CTRL_PRESSED)},
         {Key::of(KeyCode::Interrupt)}},
        {"ctrl+c with the right ctrl", {key_event('C', 0x03, RIGHT_CTRL_PRESSED)}, {Key::of(KeyCode::Interrupt)}},
        {"ctrl+d and ctrl+z", {key_event('D', 0x04, LEFT_CTRL_PRESSED), key_event('Z', 0x1A, LEFT_CTRL_PRESSED)},
         {Key::of(KeyCode::EndOfInput), Key::of(KeyCode::EndOfInput)}},
        {"other control character", {key_event('A', 0x01, LEFT_CTRL_PRESSED)}, {unknown}},
        {"function key and insert", {key_event(VK_F5, 0), key_event(VK_INSERT, 0, ENHANCED_KEY)}, {unknown, unknown}},
        {"AltGr text", {key_event('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)}, {Key::character("@")}},
        {"alt code: numpad digits, then the text on the release of Alt",
         {key_event(VK_MENU, 0, LEFT_ALT_PRESSED), key_event(VK_NUMPAD1, 0, LEFT_ALT_PRESSED | NUMLOCK_ON),
          key_event(VK_NUMPAD3, 0, LEFT_ALT_PRESSED | NUMLOCK_ON), key_event(VK_END, 0, LEFT_ALT_PRESSED),
          key_event(VK_MENU, L'\u00bd', 0, FALSE)},
         {Key::character("\u00bd")}},
        {"alt with a dedicated arrow", {key_event(VK_LEFT, 0, LEFT_ALT_PRESSED | ENHANCED_KEY)}, {Key::of(KeyCode::Left)}},
        {"repeat count", {key_event('X', L'x', 0, TRUE, 3)}, {Key::character("x"), Key::character("x"), Key::character("x")}},
    };
    for (const auto& c : cases) {
        // Every case reports on the same line, so the trace is what names the failing one.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.events), c.keys);
    }
}

// ---------------------------------------------------------------- on a console

// In the child at its pseudo console: standard input on a pipe and standard error on the
// console's screen buffer.
class OnConsole : public ::testing::Test {
protected:
    // Outside the child no handle is opened or replaced. TearDown makes the same check, as it
    // would otherwise set the standard handles to the null values of the members.
    void SetUp() override {
        if (!testing::in_pseudo_console_child()) return;
        // Saved before the first ASSERT: when SetUp fails, GoogleTest skips the test body but
        // still runs TearDown, which puts these two back.
        saved_input_ = GetStdHandle(STD_INPUT_HANDLE);
        saved_error_ = GetStdHandle(STD_ERROR_HANDLE);
        ASSERT_TRUE(CreatePipe(&pipe_read_, &pipe_write_, nullptr, 0));
        // CONIN$ and CONOUT$ open the console of the process wherever the standard handles point.
        // Both are opened for reading and writing, because the tests write key records to the
        // input side and read characters back from the output side.
        console_input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        console_output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(console_input_, INVALID_HANDLE_VALUE);
        ASSERT_NE(console_output_, INVALID_HANDLE_VALUE);
        // From here on, code that asks for standard input gets the pipe, while standard error
        // leads to the console. open_standard_terminal has to be called after this.
        SetStdHandle(STD_INPUT_HANDLE, pipe_read_);
        SetStdHandle(STD_ERROR_HANDLE, console_output_);
    }
    void TearDown() override {
        if (!testing::in_pseudo_console_child()) return;
        // The standard handles go back first, so that none of them names a handle closed below.
        SetStdHandle(STD_INPUT_HANDLE, saved_input_);
        SetStdHandle(STD_ERROR_HANDLE, saved_error_);
        // A handle that was never opened is null for the pipe and INVALID_HANDLE_VALUE for the
        // console, so both values are skipped when SetUp stopped halfway.
        for (HANDLE handle : {pipe_read_, pipe_write_, console_input_, console_output_})
            if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    // Puts the events into the console's input buffer as if they had been typed. They wait there,
    // so a test can queue all of them first and read the keys afterwards in the same thread.
    void type(const std::vector<KEY_EVENT_RECORD>& events) {
        std::vector<INPUT_RECORD> records;
        for (const auto& event : events) {
            INPUT_RECORD record{};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent = event;
            records.push_back(record);
        }
        DWORD written = 0;
        // The call can succeed with fewer records than asked for, which is why the count is
        // compared too. A failure here ends type() but not the test that called it.
        ASSERT_TRUE(WriteConsoleInputW(console_input_, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
    }

    DWORD input_mode() {
        DWORD mode = 0;
        GetConsoleMode(console_input_, &mode);
        return mode;
    }

    HANDLE saved_input_ = nullptr, saved_error_ = nullptr;
    HANDLE pipe_read_ = nullptr, pipe_write_ = nullptr;
    // CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null, hence the different
    // start value from the pipe handles.
    HANDLE console_input_ = INVALID_HANDLE_VALUE, console_output_ = INVALID_HANDLE_VALUE;
};

TEST_F(OnConsole, RedirectedInputReadsKeysFromTheConsoleInRawMode) {
    // When this returns true the test body ends here. The rest relies on the handles that SetUp
    // opens in the child.
    if (testing::rerun_on_pseudo_console()) return;
    // Standard input is a pipe, so it cannot supply keys by itself. The second call may fall back
    // to the console and therefore finds a terminal.
    EXPECT_EQ(open_standard_terminal(KeySource::StandardInputOnly), nullptr);
    auto terminal = open_standard_terminal(KeySource::StandardInputOrConsole);
    ASSERT_NE(terminal, nullptr);

    // The modes that would keep single keys from the program: line input holds them until Enter,
    // echo prints them, and processed input turns Ctrl+C into a signal.
    constexpr DWORD kCooked = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    // Sets a known cooked mode to start from, so that the check after enter_raw_mode() cannot pass
    // just because the flags were already off. The mode is then read back, and the comparison at
    // the end covers all of its bits, not just these three.
    ASSERT_TRUE(SetConsoleMode(console_input_, kCooked | ENABLE_EXTENDED_FLAGS));
    const DWORD before = input_mode();
    ASSERT_TRUE(terminal->enter_raw_mode());
    EXPECT_EQ(input_mode() & kCooked, 0u);

    // Ctrl+C without processed input is a key, and text comes whole.
    type({key_event('A', L'a'), key_event('A', L'a', 0, FALSE), key_event(VK_CONTROL, 0, LEFT_CTRL_PRESSED),
          key_event('C', 0x03, LEFT_CTRL_PRESSED), key_event(0, 0xD83D), key_event(0, 0xDE00),
          key_event(VK_UP, 0, ENHANCED_KEY), key_event(VK_RETURN, L'\r')});
    const std::vector<Key> expected = {Key::character("a"), Key::of(KeyCode::Interrupt), Key::character("\U0001F600"),
                                       Key::of(KeyCode::Up), Key::of(KeyCode::Enter)};
    // Eight events make five keys: the release of A and Ctrl by itself give none, and the two
    // surrogate halves give one together. The order of typing is kept.
    for (const Key& key : expected) {
        auto read = terminal->read_key();
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_EQ(*read, key);
    }

    terminal->leave_raw_mode();
    EXPECT_EQ(input_mode(), before);
    // The pipe's data stayed data: nothing was read from it.
    DWORD available = 1;
    // The variable first receives the number of bytes written and is then overwritten by
    // PeekNamedPipe, which counts what is waiting without removing it. The result 1 is the x
    // alone.
    ASSERT_TRUE(WriteFile(pipe_write_, "x", 1, &available, nullptr));
    ASSERT_TRUE(PeekNamedPipe(pipe_read_, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 1u);
}

TEST_F(OnConsole, DrawsTextOnStandardErrorWhateverTheCodePageAndKnowsItsWidth) {
    if (testing::rerun_on_pseudo_console()) return;
    auto terminal = open_standard_terminal(KeySource::StandardInputOrConsole);
    ASSERT_NE(terminal, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console_output_, &info));
    // The edges of srWindow are both inclusive, so Left 0 and Right 79 make 80 columns. This is
    // the width of the visible window, which can be smaller than that of the screen buffer.
    EXPECT_EQ(terminal->columns(), static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1));

    ASSERT_TRUE(terminal->enter_raw_mode());
    // The carriage return moves to column 0, where the check below starts reading, and leaves the
    // row as it was. The text is 8 characters but 12 bytes in UTF-8, so output that took each byte
    // for a character would not match.
    ASSERT_TRUE(terminal->write("\r\u00e9t\u00e9 \u2014 ok"));
    wchar_t shown[8] = {};
    DWORD read = 0;
    // The row was taken before the write and still holds, as the text has no line feed. The buffer
    // gets no terminating null, so the string is built from the count that was read.
    ASSERT_TRUE(ReadConsoleOutputCharacterW(console_output_, shown, 8, COORD{0, info.dwCursorPosition.Y}, &read));
    EXPECT_EQ(std::wstring(shown, read), L"\u00e9t\u00e9 \u2014 ok");
    terminal->leave_raw_mode();
}

TEST_F(OnConsole, NoTerminalWithoutAConsoleOnStandardError) {
    if (testing::rerun_on_pseudo_console()) return;
    // Both standard handles are now ends of the pipe. The console could still be opened by name,
    // yet no terminal is expected, since it draws on standard error. TearDown restores the saved
    // handle.
    SetStdHandle(STD_ERROR_HANDLE, pipe_write_);
    EXPECT_EQ(open_standard_terminal(KeySource::StandardInputOrConsole), nullptr);
}

}  // namespace
}  // namespace kestrove::platform

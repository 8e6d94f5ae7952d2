// The screen on Windows: the width of standard error, and at a console (a pseudo console of the
// test's own) the virtual-terminal mode, text that shows whatever the console's code page, and
// the console API's form of the terminal commands for consoles without the mode.
#include "app/platform/screen.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/platform/console_screen_windows.h"
#include "app/platform/console_windows.h"
#include "tests/support/pseudo_console_windows.h"

namespace kestrove {
namespace {

HANDLE open_console_output() {
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The text of row `row` of the console's active buffer, without its trailing spaces.
std::wstring console_row(HANDLE console, SHORT row) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
    text.resize(read);
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
}

COORD cursor(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    return info.dwCursorPosition;
}

TEST(StandardErrorColumns, NothingWhenStandardErrorIsNoConsole) {
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    {
        const testing::ScopedStandardHandle error(STD_ERROR_HANDLE, write);
        EXPECT_EQ(standard_error_columns(), std::nullopt);
    }
    {
        const testing::ScopedStandardHandle error(STD_ERROR_HANDLE, nullptr);
        EXPECT_EQ(standard_error_columns(), std::nullopt);
    }
    CloseHandle(read);
    CloseHandle(write);
}

TEST(ConsoleScreen, WidthOfTheConsoleWindow) {
    if (testing::rerun_on_pseudo_console()) return;
    HANDLE console = open_console_output();
    const testing::ScopedStandardHandle error(STD_ERROR_HANDLE, console);
    EXPECT_EQ(standard_error_columns(), std::size_t{80});
    CloseHandle(console);
}

// Wine's console keeps the virtual-terminal mode but shows the sequences as text, so what they
// do can only be seen on Windows itself; here the mode and the text.
TEST(ConsoleScreen, CommandsSwitchOnVirtualTerminalSequencesAndTextShowsAsWritten) {
    if (testing::rerun_on_pseudo_console()) return;
    HANDLE console = open_console_output();
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(console, &mode));
    ASSERT_TRUE(SetConsoleMode(console, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
    const testing::ScopedStandardHandle output(STD_OUTPUT_HANDLE, console);
    auto out = lock_standard_output();
    const SHORT row = cursor(console).Y;
    ASSERT_TRUE(out.write("\u2014 before \u00e9\n"));
    EXPECT_EQ(console_row(console, row), L"\u2014 before \u00e9");
    ASSERT_TRUE(send_terminal_command(out, TerminalCommand::HideCursor));
    ASSERT_TRUE(GetConsoleMode(console, &mode));
    EXPECT_NE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    CloseHandle(console);
}

TEST(ConsoleScreen, ConsoleApiFormOfTheCommands) {
    if (testing::rerun_on_pseudo_console()) return;
    HANDLE console = open_console_output();
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    const testing::ScopedStandardHandle output(STD_OUTPUT_HANDLE, console);
    ASSERT_TRUE(platform::windows::write_text(console, "\r\nbefore\r\nsecond line"));
    const SHORT row = static_cast<SHORT>(cursor(console).Y - 1);

    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::HideCursor));
    CONSOLE_CURSOR_INFO shape{};
    ASSERT_TRUE(GetConsoleCursorInfo(console, &shape));
    EXPECT_FALSE(shape.bVisible);
    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::ShowCursor));
    ASSERT_TRUE(GetConsoleCursorInfo(console, &shape));
    EXPECT_TRUE(shape.bVisible);

    // The alternate screen is a buffer of its own that standard output writes to.
    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::EnterAlternateScreen));
    HANDLE alternate = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(alternate, console);
    {
        auto out = lock_standard_output();
        ASSERT_TRUE(out.write("frame \u2014 one"));
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(console_row(alternate, 0), L"frame \u2014 one");
    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::CursorHome));
    EXPECT_EQ(cursor(alternate).X, 0);
    EXPECT_EQ(cursor(alternate).Y, 0);
    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::ClearScreen));
    EXPECT_EQ(console_row(alternate, 0), L"");
    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::LeaveAlternateScreen));
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), console);
    // The normal screen is as it was.
    EXPECT_EQ(console_row(console, row), L"before");
    EXPECT_EQ(console_row(console, static_cast<SHORT>(row + 1)), L"second line");

    ASSERT_TRUE(platform::windows::run_console_command(TerminalCommand::ClearScreen));
    EXPECT_EQ(console_row(console, row), L"");
    CloseHandle(console);
}

TEST(ConsoleScreen, ProgressBarLineIsErasedByTheConsoleApi) {
    if (testing::rerun_on_pseudo_console()) return;
    HANDLE console = open_console_output();
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(platform::windows::write_text(console, "\r\n"));
    const SHORT row = cursor(console).Y;
    ASSERT_TRUE(platform::windows::write_erasing_lines(console, "\rScanning \u2014 [==> ] 3/4\x1b[K"));
    EXPECT_EQ(console_row(console, row), L"Scanning \u2014 [==> ] 3/4");
    ASSERT_TRUE(platform::windows::write_erasing_lines(console, "\rDone\x1b[K"));
    EXPECT_EQ(console_row(console, row), L"Done");
    ASSERT_TRUE(platform::windows::write_erasing_lines(console, "\r\x1b[K"));
    EXPECT_EQ(console_row(console, row), L"");
    EXPECT_EQ(cursor(console).X, 0);
    CloseHandle(console);
}

}  // namespace
}  // namespace kestrove

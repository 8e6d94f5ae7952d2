// The console's restore on Windows. Wine delivers Ctrl+C to a program but no Ctrl+Break or
// close event, so the guard's handler is called as the console would call it: the armed
// sequences are written (newest guard first), the console modes put back, and the event is
// passed on so that the process still ends; Ctrl+C, a real one included, is left to the program.
#include "app/platform/terminal_restore.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/platform/terminal_restore_windows.h"
#include "tests/support/pseudo_console_windows.h"

namespace kestrove::platform {
namespace {

// Standard output on a pipe of the test's own for as long as it lives.
class CapturedOutput {
public:
    CapturedOutput() : pipe_made_(CreatePipe(&read_, &write_, nullptr, 0)), output_(STD_OUTPUT_HANDLE, write_) {}
    ~CapturedOutput() {
        CloseHandle(read_);
        CloseHandle(write_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // What was written so far.
    std::string take() {
        std::string text;
        DWORD available = 0;
        while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string part(available, '\0');
            DWORD n = 0;
            if (!ReadFile(read_, part.data(), available, &n, nullptr)) break;
            text.append(part.data(), n);
        }
        return text;
    }

private:
    HANDLE read_ = nullptr, write_ = nullptr;
    BOOL pipe_made_;
    testing::ScopedStandardHandle output_;
};

HANDLE open_console(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

TEST(TerminalRestoreGuardOnWindows, EndingEventsWriteTheSequencesAndPutBackTheModes) {
    if (testing::rerun_on_pseudo_console()) return;
    HANDLE input = open_console(L"CONIN$");
    HANDLE output = open_console(L"CONOUT$");
    DWORD input_mode = 0, output_mode = 0;
    ASSERT_TRUE(GetConsoleMode(input, &input_mode));
    ASSERT_TRUE(GetConsoleMode(output, &output_mode));
    for (const DWORD event : {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        CapturedOutput captured;
        TerminalRestoreGuard screen(StandardStream::Output, "\x1b[?25h\x1b[?1049l");
        TerminalRestoreGuard raw(GetStdHandle(STD_OUTPUT_HANDLE), "|shown|", ConsoleModes{input, input_mode, output, output_mode});
        ASSERT_TRUE(SetConsoleMode(input, input_mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT}));
        ASSERT_TRUE(SetConsoleMode(output, output_mode ^ DWORD{ENABLE_WRAP_AT_EOL_OUTPUT}));

        EXPECT_FALSE(windows::restore_on_console_event(event));
        EXPECT_EQ(captured.take(), "|shown|\x1b[?25h\x1b[?1049l");
        DWORD mode = 0;
        ASSERT_TRUE(GetConsoleMode(input, &mode));
        EXPECT_EQ(mode, input_mode);
        ASSERT_TRUE(GetConsoleMode(output, &mode));
        EXPECT_EQ(mode, output_mode);
        // Done once: a second event finds nothing armed.
        EXPECT_FALSE(windows::restore_on_console_event(event));
        EXPECT_EQ(captured.take(), "");
    }
    CloseHandle(input);
    CloseHandle(output);
}

TEST(TerminalRestoreGuardOnWindows, CtrlCAndADisarmedGuardWriteNothing) {
    CapturedOutput captured;
    {
        TerminalRestoreGuard guard(StandardStream::Output, "restored");
        EXPECT_FALSE(windows::restore_on_console_event(CTRL_C_EVENT));
        EXPECT_EQ(captured.take(), "");
    }
    EXPECT_FALSE(windows::restore_on_console_event(CTRL_BREAK_EVENT));
    EXPECT_EQ(captured.take(), "");
}

HANDLE g_interrupted = nullptr;
BOOL WINAPI take_ctrl_c(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    SetEvent(g_interrupted);
    return TRUE;
}

TEST(TerminalRestoreGuardOnWindows, RealCtrlCPassesTheGuardToTheProgramsHandler) {
    if (testing::rerun_on_pseudo_console()) return;
    g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CapturedOutput captured;
    // Registered first, so the guard's handler sees the event before it.
    ASSERT_TRUE(SetConsoleCtrlHandler(take_ctrl_c, TRUE));
    TerminalRestoreGuard guard(StandardStream::Output, "restored");
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_EQ(WaitForSingleObject(g_interrupted, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(captured.take(), "");
    SetConsoleCtrlHandler(take_ctrl_c, FALSE);
}

}  // namespace
}  // namespace kestrove::platform

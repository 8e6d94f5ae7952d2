// The Windows console back end: which standard handles are terminals, when the user can be
// asked, the missing standard handles, and Ctrl+C reaching Asio's signal set through the
// console's notification.
#include "app/platform/console.h"

#include <gtest/gtest.h>

// Before windows.h, which would bring in the old WinSock header.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <windows.h>

#include <io.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/pseudo_console_windows.h"

namespace kestrove {
namespace {

// An owned handle, closed at the end of the test.
struct Owned {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Owned() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

struct Pipe {
    Owned read, write;
    Pipe() { CreatePipe(&read.handle, &write.handle, nullptr, 0); }
};

std::filesystem::path temp_file(const char* name) { return std::filesystem::temp_directory_path() / name; }

Owned open_file(const std::filesystem::path& path) {
    return Owned{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
}

Owned open_console(const wchar_t* name) {
    return Owned{CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr)};
}

// The client end of a named pipe called `name`, as a terminal emulator of the MSYS kind makes.
struct NamedPipe {
    Owned server, client;
    explicit NamedPipe(const std::wstring& name) {
        const std::wstring path = L"\\\\.\\pipe\\" + name;
        server.handle = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        client.handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

TEST(IsTerminal, PipesFilesAndDevicesAreNotTerminals) {
    Pipe pipe;
    ASSERT_NE(pipe.read.handle, INVALID_HANDLE_VALUE);
    const Owned file = open_file(temp_file("kestrove-console-is-terminal.txt"));
    ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
    const Owned null_device{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
    const NamedPipe plain(L"kestrove-console-test-" + std::to_wstring(GetCurrentProcessId()));
    struct Case {
        const char* what;
        HANDLE handle;
    };
    for (const Case& c : {Case{"pipe", pipe.read.handle}, Case{"file", file.handle}, Case{"NUL", null_device.handle},
                          Case{"named pipe", plain.client.handle}, Case{"no handle", nullptr}}) {
        SCOPED_TRACE(c.what);
        const testing::ScopedStandardHandle input(STD_INPUT_HANDLE, c.handle);
        const testing::ScopedStandardHandle output(STD_OUTPUT_HANDLE, c.handle);
        const testing::ScopedStandardHandle error(STD_ERROR_HANDLE, c.handle);
        EXPECT_FALSE(is_terminal(StandardStream::Input));
        EXPECT_FALSE(is_terminal(StandardStream::Output));
        EXPECT_FALSE(is_terminal(StandardStream::Error));
        EXPECT_FALSE(has_interactive_console(false));
    }
}

TEST(IsTerminal, PseudoTerminalPipeOfATerminalEmulatorIsATerminal) {
    const NamedPipe pty(L"msys-1888ae32e00d56aa-pty" + std::to_wstring(GetCurrentProcessId()) + L"-to-master");
    ASSERT_NE(pty.client.handle, INVALID_HANDLE_VALUE);
    const testing::ScopedStandardHandle error(STD_ERROR_HANDLE, pty.client.handle);
    const testing::ScopedStandardHandle input(STD_INPUT_HANDLE, pty.client.handle);
    EXPECT_TRUE(is_terminal(StandardStream::Error));
    EXPECT_TRUE(has_interactive_console(false));
    EXPECT_FALSE(has_interactive_console(true));
}

TEST(IsTerminal, ConsoleBuffersAreTerminalsAndConinAnswersForRedirectedInput) {
    if (testing::rerun_on_pseudo_console()) return;
    const Owned input = open_console(L"CONIN$");
    const Owned output = open_console(L"CONOUT$");
    ASSERT_NE(input.handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(output.handle, INVALID_HANDLE_VALUE);
    Pipe pipe;
    const Owned file = open_file(temp_file("kestrove-console-interactive.txt"));
    struct Case {
        const char* what;
        HANDLE input;
        HANDLE error;
        bool non_interactive;
        bool interactive;
    };
    const Case cases[] = {
        {"both at the console", input.handle, output.handle, false, true},
        {"input redirected: CONIN$ answers", pipe.read.handle, output.handle, false, true},
        {"input missing: CONIN$ answers", nullptr, output.handle, false, true},
        {"error redirected to a file", input.handle, file.handle, false, false},
        {"error redirected to a pipe", pipe.read.handle, pipe.write.handle, false, false},
        {"--non-interactive", input.handle, output.handle, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::ScopedStandardHandle in(STD_INPUT_HANDLE, c.input);
        const testing::ScopedStandardHandle err(STD_ERROR_HANDLE, c.error);
        EXPECT_EQ(is_terminal(StandardStream::Input), c.input == input.handle);
        EXPECT_EQ(is_terminal(StandardStream::Error), c.error == output.handle);
        EXPECT_EQ(has_interactive_console(c.non_interactive), c.interactive);
    }
}

TEST(OpenMissingStandardStreams, AMissingHandleGetsNulAgainstItsDirection) {
    const HANDLE saved_input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
    const int saved_fd = _dup(0);
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    if (saved_fd >= 0) _close(0);

    open_missing_standard_streams();

    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE after_output = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD type = GetFileType(input);
    char byte = 0;
    DWORD read = 0;
    const BOOL read_ok = ReadFile(input, &byte, 1, &read, nullptr);
    const intptr_t fd_handle = _get_osfhandle(0);
    const int fd_read = _read(0, &byte, 1);
    // The descriptor of the next file is not the standard input's.
    FILE* next_file = _wfopen(L"NUL", L"r");
    const int next = next_file ? _fileno(next_file) : -1;

    if (next_file) std::fclose(next_file);
    if (saved_fd >= 0) {
        _dup2(saved_fd, 0);
        _close(saved_fd);
    }
    if (input && input != INVALID_HANDLE_VALUE) CloseHandle(input);
    SetStdHandle(STD_INPUT_HANDLE, saved_input);

    EXPECT_NE(input, nullptr);
    EXPECT_NE(input, INVALID_HANDLE_VALUE);
    EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_FALSE(read_ok) << "standard input reads as a missing stream";
    EXPECT_NE(fd_handle, -1);
    EXPECT_EQ(fd_read, -1);
    EXPECT_NE(next, 0);
    EXPECT_EQ(after_output, saved_output) << "a present handle stays";
}

TEST(CtrlC, TheConsoleNotificationReachesTheSignalSet) {
    if (testing::rerun_on_pseudo_console()) return;
    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT);
    int received = 0;
    signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
        if (!ec) received = signal_number;
    });
    // To every process of this console: the child alone has it.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    io.run_for(std::chrono::seconds(30));
    EXPECT_EQ(received, SIGINT);
}

}  // namespace
}  // namespace kestrove

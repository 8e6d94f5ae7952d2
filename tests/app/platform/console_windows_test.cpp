// The Windows console back end: which standard handles are terminals, when the user can be
// asked (also through kestrove.exe on a terminal emulator's pipes), the missing standard
// handles, Ctrl+C reaching Asio's signal set through the console's notification, and, at a
// pseudo console, kestrove.exe's text shown as written and the console's code page given back
// on every way out.
#include "app/platform/console.h"

#include <gtest/gtest.h>

// Before windows.h, which would bring in the old WinSock header.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include "tests/support/discovery_listeners.h"

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/console_windows.h"
#include "app/platform/path_text.h"
#include "app/platform/screen.h"

#include "tests/support/files.h"
#include "tests/support/process.h"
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

// Someone's terminal, but one that passes lines rather than keys: no prompt runs there.
TEST(IsTerminal, PseudoTerminalPipeOfATerminalEmulatorIsATerminalButNoPromptTerminal) {
    const NamedPipe pty(L"msys-1888ae32e00d56aa-pty" + std::to_wstring(GetCurrentProcessId()) + L"-to-master");
    ASSERT_NE(pty.client.handle, INVALID_HANDLE_VALUE);
    const testing::ScopedStandardHandle error(STD_ERROR_HANDLE, pty.client.handle);
    const testing::ScopedStandardHandle input(STD_INPUT_HANDLE, pty.client.handle);
    EXPECT_TRUE(is_terminal(StandardStream::Error));
    EXPECT_TRUE(is_terminal(StandardStream::Input));
    EXPECT_FALSE(is_prompt_terminal(StandardStream::Error));
    EXPECT_FALSE(is_prompt_terminal(StandardStream::Input));
    EXPECT_FALSE(has_interactive_console(false));
    EXPECT_FALSE(has_interactive_console(true));
}

// kestrove.exe with its three standard streams on a terminal emulator's pipes (as Git Bash's
// mintty gives them) behaves as with redirected streams wherever it would ask: no consent
// notice and nothing stored, usage errors that name the option instead of a failed prompt.
TEST(TerminalEmulatorPipes, TheProgramAsksNothingAndNamesTheOption) {
    testing::TempDir dir;
    testing::write_file(dir / "job.bin", "hello");
    const std::string printers = "[Bar]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 1\n"
                                 "[Kitchen]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 2\n";
    testing::write_file(dir / "printers.toml", printers);
    const std::string config = (dir / "printers.toml").string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err_start;  // empty: nothing at all on standard error
    };
    const Case cases[] = {
        // The first run: consent would be asked at a console.
        {{"profiles", "list", "--search", "REFERENCE"}, 0, ""},
        {{"print", (dir / "job.bin").string(), "--config", config},
         2,
         "error: multiple printers configured; pass --printer <NAME> or run with an interactive terminal\n\nUsage: "
         "kestrove print"},
        {{"printers", "add", "Front", "--host", "127.0.0.1", "--config", config},
         2,
         "error: printer transport is required\n\nUsage: kestrove printers add"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        testing::RunOptions options;
        options.terminal_emulator_pipes = true;
        options.config_dir = dir / "config";
        options.env = {{"DO_NOT_TRACK", std::nullopt}};
        const auto r = testing::run_kestrove(c.args, options);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.err_start.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "config" / "telemetry.toml"));
    }
    EXPECT_EQ(testing::read_file(dir / "printers.toml"), printers);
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

// Off a console the text is the bytes themselves, and a pipe whose reader is gone is EPIPE with
// the system's own number, for each stream and for the standard output lock the monitor and
// the discovery report write through.
TEST(WriteStandardStream, PipesGetTheBytesAndAGoneReaderIsBrokenPipe) {
    for (const auto& [stream, id] : {std::pair{StandardStream::Output, STD_OUTPUT_HANDLE},
                                    std::pair{StandardStream::Error, STD_ERROR_HANDLE}}) {
        SCOPED_TRACE(id == STD_OUTPUT_HANDLE ? "output" : "error");
        Pipe open;
        {
            const testing::ScopedStandardHandle handle(id, open.write.handle);
            ASSERT_TRUE(write_standard_stream(stream, "B\u00fcro \u2713\n"));
        }
        char buffer[64];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(open.read.handle, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(std::string(buffer, got), "B\u00fcro \u2713\n");

        Pipe gone;
        CloseHandle(gone.read.handle);
        gone.read.handle = INVALID_HANDLE_VALUE;
        const testing::ScopedStandardHandle handle(id, gone.write.handle);
        const auto failed = write_standard_stream(stream, "lost\n");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().os_code, EPIPE);
        EXPECT_EQ(failed.error().system_code, ERROR_NO_DATA);
        if (stream == StandardStream::Output) {
            auto out = lock_standard_output();
            const auto locked = out.write("lost\n");
            ASSERT_FALSE(locked);
            EXPECT_EQ(locked.error().os_code, EPIPE);
        }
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

namespace kestrove {
namespace {

// kestrove.exe on this test's own console.
testing::RunOptions on_this_console(bool output_to_console) {
    testing::RunOptions options;
    options.share_console = true;
    options.output_to_console = output_to_console;
    return options;
}

// The rows of the console's screen from `first` to the cursor's, each without trailing blanks.
std::wstring screen_since(HANDLE console, SHORT first) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    std::wstring all;
    for (SHORT row = first; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
        text.resize(read);
        while (!text.empty() && text.back() == L' ') text.pop_back();
        all += text + L"\n";
    }
    return all;
}

SHORT cursor_row(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    return info.dwCursorPosition.Y;
}

// Standard output and error at the console, whose code page is not UTF-8: the table's marks and
// the name in the error line show as written, not as the bytes of their UTF-8 form.
TEST(ConsoleText, CommandOutputAndErrorLinesShowAsWritten) {
    if (testing::rerun_on_pseudo_console()) return;
    ASSERT_TRUE(SetConsoleOutputCP(437));
    const Owned console = open_console(L"CONOUT$");
    ASSERT_NE(console.handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(platform::windows::write_text(console.handle, "\r\n"));
    const SHORT first = cursor_row(console.handle);
    const auto list = testing::run_kestrove({"profiles", "list", "--search", "REFERENCE"}, on_this_console(true));
    EXPECT_EQ(list.exit_code, 0);
    testing::TempDir dir;
    testing::write_file(dir / "printers.toml", "");
    const auto print = testing::run_kestrove(
        {"print", "job.bin", "--printer", "B\u00fcro", "--config", (dir / "printers.toml").string()}, on_this_console(true));
    EXPECT_EQ(print.exit_code, 1);
    const std::wstring shown = screen_since(console.handle, first);
    EXPECT_NE(shown.find(L"\u2713    A\u00b7B  \u2713"), std::wstring::npos) << platform::utf16_to_utf8(shown);
    EXPECT_NE(shown.find(L"\u25CB virtual"), std::wstring::npos) << platform::utf16_to_utf8(shown);
    EXPECT_NE(shown.find(L"error: printer \"B\u00fcro\" is not configured"), std::wstring::npos)
        << platform::utf16_to_utf8(shown);
    EXPECT_EQ(shown.find(L"\uFFFD"), std::wstring::npos) << platform::utf16_to_utf8(shown);
    EXPECT_EQ(GetConsoleOutputCP(), 437u);
}

BOOL WINAPI swallow_ctrl_c(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

// Ctrl+C to every process of the pseudo console: kestrove.exe gets it, this test lets it pass.
void press_ctrl_c() {
    static const bool swallowing = SetConsoleCtrlHandler(swallow_ctrl_c, TRUE);
    (void)swallowing;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
}

// The console is shared with the shell that started the program: its code page is as it was
// however the program ends, by returning, by a usage error, or by Ctrl+C during a streamed
// print or a scan.
TEST(ConsoleCodePage, GivenBackOnEveryWayOut) {
    if (testing::rerun_on_pseudo_console()) return;
    ASSERT_TRUE(SetConsoleOutputCP(437));
    {
        SCOPED_TRACE("returns from main");
        EXPECT_EQ(testing::run_kestrove({"profiles", "get", "REFERENCE"}, on_this_console(false)).exit_code, 0);
        EXPECT_EQ(GetConsoleOutputCP(), 437u);
    }
    {
        SCOPED_TRACE("usage error");
        EXPECT_EQ(testing::run_kestrove({"--no-such-flag"}, on_this_console(false)).exit_code, 2);
        EXPECT_EQ(GetConsoleOutputCP(), 437u);
    }
    {
        SCOPED_TRACE("Ctrl+C while a print streams");
        std::uint16_t port = 0;
        const auto listener = testing::open_loopback_listener(port);
        testing::ChildProcess print({"print", "-", "--network", "127.0.0.1:" + std::to_string(port)},
                                    on_this_console(false), true);
        // Connected: Ctrl+C is listened for by then.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(listener), &readable);
        timeval limit{30, 0};
        ASSERT_EQ(select(0, &readable, nullptr, nullptr, &limit), 1);
        const SOCKET connection = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
        press_ctrl_c();
        EXPECT_EQ(print.wait(std::chrono::seconds(60)).exit_code, 130);
        EXPECT_EQ(GetConsoleOutputCP(), 437u);
        closesocket(connection);
        testing::close_listener(listener);
    }
    {
        SCOPED_TRACE("Ctrl+C during a scan");
        testing::LoopbackListener printer("127.0.0.5");
        testing::SilentListener silent("127.0.0.6", printer.port());
        testing::ChildProcess discover({"printers", "discover", "--transport", "network", "--subnet", "127.0.0.4/30",
                                        "--port", std::to_string(printer.port()), "--timeout", "30000"},
                                       on_this_console(false));
        // The scope lines come once the scan runs, after Ctrl+C is listened for.
        ASSERT_TRUE(discover.wait_for_stderr("Scanning 1 network", std::chrono::seconds(30))) << discover.err();
        press_ctrl_c();
        EXPECT_EQ(discover.wait(std::chrono::seconds(60)).exit_code, 130);
        EXPECT_EQ(GetConsoleOutputCP(), 437u);
    }
}

// The console control handler that runs when nothing else takes an event, just before the
// system ends the process: the code page goes back, and the event goes on.
TEST(ConsoleCodePage, GivenBackWhenAnEventEndsTheProcess) {
    if (testing::rerun_on_pseudo_console()) return;
    ASSERT_TRUE(SetConsoleOutputCP(437));
    open_missing_standard_streams();
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    EXPECT_FALSE(platform::windows::restore_console_on_event(CTRL_C_EVENT));
    EXPECT_EQ(GetConsoleOutputCP(), 437u);
}

}  // namespace
}  // namespace kestrove

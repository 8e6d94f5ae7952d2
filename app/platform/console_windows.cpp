// The console back end on Windows: console modes on the standard handles and "CONIN$".
#include "app/platform/console.h"
#include "app/platform/lone_console.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "app/platform/console_windows.h"
#include "app/platform/path_text.h"

namespace kestrove {
namespace {

DWORD handle_id(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input: return STD_INPUT_HANDLE;
        case StandardStream::Output: return STD_OUTPUT_HANDLE;
        case StandardStream::Error: return STD_ERROR_HANDLE;
    }
    return STD_ERROR_HANDLE;
}

// Terminal emulators of the MSYS and Cygwin kind hand their programs pipes whose names hold
// "-pty": such a pipe is someone's terminal, though not a console.
bool is_pseudo_terminal_pipe(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return false;
    const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    return name.find(L"-pty") != std::wstring_view::npos;
}

bool is_terminal_handle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    return platform::windows::is_console(handle) || is_pseudo_terminal_pipe(handle);
}

// A standard handle that is missing or no longer open.
bool is_missing(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    DWORD flags = 0;
    return !GetHandleInformation(handle, &flags);
}

// Keys that only change what another key means, or a lock: pressing them is no answer.
bool is_modifier_key(WORD virtual_key) {
    switch (virtual_key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL: return true;
        default: return false;
    }
}

// The console's output code page as the program found it; 0 while it has not been changed.
std::atomic<UINT> g_found_code_page{0};

void restore_console() {
    const UINT found = g_found_code_page.exchange(0);
    if (found != 0) SetConsoleOutputCP(found);
}

}  // namespace

bool is_terminal(StandardStream stream) { return is_terminal_handle(platform::windows::standard_handle(handle_id(stream))); }

// A terminal emulator's pipe carries what its line discipline passes on: no raw keys, no
// console to draw on, so the prompts cannot run there (they would fail with "not a TTY").
bool is_prompt_terminal(StandardStream stream) {
    return platform::windows::is_console(platform::windows::standard_handle(handle_id(stream)));
}

bool has_interactive_console(bool non_interactive) {
    if (non_interactive) return false;
    if (!is_prompt_terminal(StandardStream::Error)) return false;
    if (is_prompt_terminal(StandardStream::Input)) return true;
    // Standard input is redirected: the console can still answer.
    HANDLE console = platform::windows::open_console_input();
    if (console == INVALID_HANDLE_VALUE) return false;
    const bool terminal = platform::windows::is_console(console);
    CloseHandle(console);
    return terminal;
}

Result<void, platform::OsError> write_standard_stream(StandardStream stream, std::string_view text) {
    std::FILE* c_stream = stream == StandardStream::Output ? stdout : stderr;
    if (std::fflush(c_stream) != 0) std::clearerr(c_stream);
    if (stream == StandardStream::Input) return Unexpected(platform::OsError::from_windows_error(ERROR_INVALID_HANDLE));
    // The handle, not the C run time's descriptor: the monitor's alternate screen takes
    // standard output's place, and the run time would report a closed pipe as EINVAL.
    return platform::windows::write_text(platform::windows::standard_handle(handle_id(stream)), text);
}

void hold_lone_console(std::string_view notice) {
    // A command prompt or PowerShell is on the console too; Explorer gives a program a console
    // of its own.
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) != 1) return;
    HANDLE input = platform::windows::standard_handle(STD_INPUT_HANDLE);
    HANDLE error = platform::windows::standard_handle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!platform::windows::is_console(error) || input == nullptr || !GetConsoleMode(input, &mode)) return;
    // Any key, not a line; Ctrl+C still ends the program.
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    // Keys pressed before the notice showed are not the answer to it.
    FlushConsoleInputBuffer(input);
    (void)platform::windows::write_text(error, notice);
    INPUT_RECORD record{};
    DWORD count = 0;
    while (ReadConsoleInputW(input, &record, 1, &count)) {
        if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !is_modifier_key(record.Event.KeyEvent.wVirtualKeyCode))
            break;
    }
    SetConsoleMode(input, mode);
}

void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    restore_console();
    std::_Exit(code);
}

void open_missing_standard_streams() {
    constexpr DWORD kIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const bool input = fd == 0;
        // Opened against the stream's direction: reading standard input or writing standard
        // output still fails, as on a missing stream, but nothing later is taken for it.
        if (is_missing(GetStdHandle(kIds[fd]))) {
            HANDLE null_device = CreateFileW(L"NUL", input ? GENERIC_WRITE : GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(kIds[fd], null_device);
        }
        // The C run time's descriptor of the stream, for the C streams stdin, stdout and stderr.
        if (_get_osfhandle(fd) < 0) {
            const int opened = _open("NUL", input ? _O_WRONLY : _O_RDONLY);
            if (opened >= 0 && opened != fd) {
                _dup2(opened, fd);
                _close(opened);
            }
        }
        // Output is the program's bytes, as on Linux: a PNG or a line never gains a CR before LF.
        _setmode(fd, _O_BINARY);
    }
    // The program's text is UTF-8; a console shows it so while the program runs, and gets its
    // own code page back when the program ends. The console is shared with the shell that
    // started the program, which would otherwise be left in UTF-8.
    const UINT found = GetConsoleOutputCP();
    if (found != 0 && found != CP_UTF8) {
        static const bool registered = [] {
            std::atexit(restore_console);
            // Called after every handler registered later: only when no one else takes the
            // event, and the system is about to end the process.
            SetConsoleCtrlHandler(platform::windows::restore_console_on_event, TRUE);
            return true;
        }();
        (void)registered;
        g_found_code_page = found;
        if (!SetConsoleOutputCP(CP_UTF8)) g_found_code_page = 0;
    }
}

// Windows has no broken-pipe signal: a write to a closed pipe fails with an error value.
void ignore_write_failure_signals() {}

}  // namespace kestrove

namespace kestrove::platform::windows {

BOOL WINAPI restore_console_on_event(DWORD) {
    restore_console();
    // Not handled: the system ends the process as it would have.
    return FALSE;
}

HANDLE standard_handle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

HANDLE open_console_input() {
    return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

OsError os_error(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description;
    if (length > 0) {
        description = utf16_to_utf8(std::wstring_view(text, length));
        while (!description.empty() && std::string_view("\r\n .").find(description.back()) != std::string_view::npos)
            description.pop_back();
    }
    if (text) LocalFree(text);
    if (description.empty()) description = "Windows error " + std::to_string(code);
    return OsError::other(std::move(description));
}

Result<void, OsError> write_text(HANDLE handle, std::string_view text) {
    if (is_console(handle)) {
        const std::wstring wide = utf8_to_utf16(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr))
                return Unexpected(OsError::from_windows_error(GetLastError()));
            if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
            done += written;
        }
        return {};
    }
    while (!text.empty()) {
        DWORD written = 0;
        // The system's own code, so that a pipe whose reader is gone (ERROR_NO_DATA) is EPIPE.
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return Unexpected(OsError::from_windows_error(GetLastError()));
        if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
        text.remove_prefix(written);
    }
    return {};
}

}  // namespace kestrove::platform::windows

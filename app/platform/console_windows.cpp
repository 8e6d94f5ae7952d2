// The console back end on Windows: console modes on the standard handles and "CONIN$".
#include "app/platform/console.h"

#include <fcntl.h>
#include <io.h>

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
// "-pty"; such a pipe is a terminal as well as a console buffer is.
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

}  // namespace

bool is_terminal(StandardStream stream) { return is_terminal_handle(platform::windows::standard_handle(handle_id(stream))); }

bool has_interactive_console(bool non_interactive) {
    if (non_interactive) return false;
    if (!is_terminal(StandardStream::Error)) return false;
    if (is_terminal(StandardStream::Input)) return true;
    // Standard input is redirected: the console can still answer.
    HANDLE console = platform::windows::open_console_input();
    if (console == INVALID_HANDLE_VALUE) return false;
    const bool terminal = is_terminal_handle(console);
    CloseHandle(console);
    return terminal;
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
    // own code page back when the program ends.
    static const UINT console_code_page = GetConsoleOutputCP();
    if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit([] { SetConsoleOutputCP(console_code_page); });
    }
}

// Windows has no broken-pipe signal: a write to a closed pipe fails with an error value.
void ignore_broken_pipe_signal() {}

}  // namespace kestrove

namespace kestrove::platform::windows {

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
                return Unexpected(last_os_error());
            if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
            done += written;
        }
        return {};
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return Unexpected(last_os_error());
        if (written == 0) return Unexpected(OsError::other("failed to write whole buffer"));
        text.remove_prefix(written);
    }
    return {};
}

}  // namespace kestrove::platform::windows

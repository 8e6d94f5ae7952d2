#include "app/platform/spawn.h"

#include <windows.h>

#include "app/platform/path_text.h"
#include "app/platform/windows_command_line.h"

namespace kestrove::platform {
namespace {

// The longest path the wide API takes, "\\?\" prefix included.
constexpr DWORD kMaxPath = 32768;

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

Result<std::wstring, std::error_code> running_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return Unexpected(last_error());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // A truncated name fills the buffer exactly.
        if (path.size() >= kMaxPath) return Unexpected(std::make_error_code(std::errc::filename_too_long));
        path.resize(path.size() * 2);
    }
}

}  // namespace

Result<void, std::error_code> spawn_detached_self(const std::vector<std::string>& args) {
    const std::wstring executable = KESTROVE_TRY(running_executable());
    // The command line is built as UTF-8: a path that does not survive the way there and back
    // (an unpaired surrogate) could not be named in it.
    const std::string executable_text = utf16_to_utf8(executable);
    if (utf8_to_utf16(executable_text) != executable)
        return Unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    std::wstring command_line = utf8_to_utf16(windows_command_line(executable_text, args));

    // No handle of this process reaches the copy: not inherited, no standard handles given,
    // and its console (if it makes one) has no window.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process))
        return Unexpected(last_error());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

}  // namespace kestrove::platform

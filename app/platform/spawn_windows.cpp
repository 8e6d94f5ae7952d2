#include "app/platform/spawn.h"

#include <windows.h>

#include <vector>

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

// An inheritable handle on NUL and the attribute list that names it as the one handle a child
// inherits; both are gone at the end of the scope.
struct InheritedNul {
    HANDLE device = INVALID_HANDLE_VALUE;
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;

    InheritedNul() = default;
    InheritedNul(const InheritedNul&) = delete;
    InheritedNul& operator=(const InheritedNul&) = delete;
    bool open() {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) return false;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        attributes = list;
        return ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &device, sizeof device,
                                           nullptr, nullptr);
    }
    ~InheritedNul() {
        if (attributes != nullptr) ::DeleteProcThreadAttributeList(attributes);
        if (device != INVALID_HANDLE_VALUE) ::CloseHandle(device);
    }
};

}  // namespace

Result<void, std::error_code> spawn_detached_self(const std::vector<std::string>& args) {
    const std::wstring executable = KESTROVE_TRY(running_executable());
    // The command line is built as UTF-8: a path that does not survive the way there and back
    // (an unpaired surrogate) could not be named in it.
    const std::string executable_text = utf16_to_utf8(executable);
    if (utf8_to_utf16(executable_text) != executable)
        return Unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    std::wstring command_line = utf8_to_utf16(windows_command_line(executable_text, args));

    // The copy's standard handles are NUL. Given none, it would get this process's own (the
    // system duplicates them into a console program), and a pipe reader of `kestrove.exe | cat`
    // would wait for the copy's post to end. NUL is opened inheritable for the copy alone: the
    // handle list is all it inherits.
    InheritedNul nul;
    if (!nul.open()) return Unexpected(last_error());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.device;
    startup.StartupInfo.hStdOutput = nul.device;
    startup.StartupInfo.hStdError = nul.device;
    startup.lpAttributeList = nul.attributes;
    PROCESS_INFORMATION process{};
    // Its console (if it makes one) has no window.
    if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                          nullptr, &startup.StartupInfo, &process))
        return Unexpected(last_error());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

}  // namespace kestrove::platform

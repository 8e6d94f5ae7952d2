#include "app/platform/browser_opener.h"

#include <windows.h>
#include <shlwapi.h>

#include <boost/asio/windows/object_handle.hpp>

#include <filesystem>
#include <memory>

#include "app/platform/browser_opener_windows.h"
#include "app/platform/console.h"
#include "app/platform/os_error.h"
#include "app/platform/path_text.h"
#include "app/platform/windows_command_line.h"

namespace kestrove::platform {
namespace {

namespace asio = boost::asio;

std::string system_error_text(unsigned long code) {
    const std::error_code error(static_cast<int>(code), std::system_category());
    return OsError::from_error_code(error).description + " (os error " + std::to_string(code) + ")";
}

// The shell reports Windows errors wrapped in an HRESULT; the error code itself reads better.
std::string hresult_text(HRESULT rc) {
    if (HRESULT_FACILITY(rc) == FACILITY_WIN32) return system_error_text(static_cast<unsigned long>(HRESULT_CODE(rc)));
    return system_error_text(static_cast<unsigned long>(rc));
}

Result<std::string, std::string> association_command(const wchar_t* association, ASSOCF flags) {
    DWORD size = 0;
    HRESULT rc = ::AssocQueryStringW(flags, ASSOCSTR_COMMAND, association, L"open", nullptr, &size);
    if (rc != S_FALSE && FAILED(rc)) return Unexpected(hresult_text(rc));
    std::wstring command(size, L'\0');
    rc = ::AssocQueryStringW(flags, ASSOCSTR_COMMAND, association, L"open", command.data(), &size);
    if (FAILED(rc)) return Unexpected(hresult_text(rc));
    command.resize(size > 0 ? size - 1 : 0);  // the size counts the terminating NUL
    return utf16_to_utf8(command);
}

// The process's end is a signalled handle; the run time waits for it beside everything else,
// so neither serve nor its shut-down waits for the browser.
void watch_exit(HANDLE process, std::string program, const asio::any_io_executor& executor,
                std::function<void(const std::string&)> on_failure) {
    auto handle = std::make_shared<asio::windows::object_handle>(executor, process);
    handle->async_wait([handle, program = std::move(program),
                        on_failure = std::move(on_failure)](const boost::system::error_code& ec) {
        if (ec) return;
        DWORD status = 0;
        if (!::GetExitCodeProcess(handle->native_handle(), &status) || status == 0 || !on_failure) return;
        on_failure(program + " exited with status " + std::to_string(status));
    });
}

}  // namespace

Result<std::string, std::string> default_browser_command() {
    auto command = association_command(L"http", ASSOCF_IS_PROTOCOL);
    if (command) return command;
    if (auto page = association_command(L".html", ASSOCF_NONE)) return page;
    return command;
}

Result<void, std::string> open_with_browser_command(const BrowserCommandLookup& lookup, const std::string& url,
                                                    const asio::any_io_executor& executor,
                                                    std::function<void(const std::string&)> on_failure) {
    const std::string command = KESTROVE_TRY(lookup());
    std::wstring command_line = utf8_to_utf16(expand_association_command(command, url));
    const std::filesystem::path program = path_from_text(command_line_program(command));
    // Otherwise the URL itself would be taken for the program.
    if (program.empty()) return Unexpected(std::string("the browser's command names no program"));
    // An absolute program is taken as it is written, never looked for elsewhere (an unquoted
    // path with spaces is not tried piece by piece).
    const wchar_t* application = program.is_absolute() ? program.c_str() : nullptr;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application, command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process))
        return Unexpected(system_error_text(::GetLastError()));
    ::CloseHandle(process.hThread);
    const std::string name = path_text(program.filename());
    watch_exit(process.hProcess, name, executor, std::move(on_failure));
    return {};
}

Result<void, std::string> open_in_default_browser(const std::string& url, const asio::any_io_executor& executor,
                                                  std::function<void(const std::string&)> on_failure) {
    return open_with_browser_command(default_browser_command, url, executor, std::move(on_failure));
}

bool standard_error_is_terminal() { return is_terminal(StandardStream::Error); }

}  // namespace kestrove::platform

#pragma once
// Windows tests that need a second process run their own test program again, limited to one
// test that does the other side's part: KESTROVE_TEST_CHILD in its environment tells it what.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrove::testing {

// The value of KESTROVE_TEST_CHILD in this process: set only in a child started by SelfProcess.
inline std::optional<std::string> child_role() {
    char value[512];
    const DWORD length = ::GetEnvironmentVariableA("KESTROVE_TEST_CHILD", value, sizeof value);
    if (length == 0 || length >= sizeof value) return std::nullopt;
    return std::string(value, length);
}

// This test program running only the test `test_name` ("Suite.Name") with KESTROVE_TEST_CHILD
// set to `role`, its standard input and output on pipes. Ended by its id on destruction.
class SelfProcess {
public:
    SelfProcess(const std::string& test_name, const std::string& role) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_in = nullptr;
        HANDLE child_out = nullptr;
        if (!::CreatePipe(&child_in, &in_, &inherit, 0) || !::CreatePipe(&out_, &child_out, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
            return;
        }
        // Only the child's ends are inherited.
        ::SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + wide(test_name);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        std::wstring environment = environment_with(L"KESTROVE_TEST_CHILD=" + wide(role));
        PROCESS_INFORMATION info{};
        const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                              CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info);
        ::CloseHandle(child_in);
        ::CloseHandle(child_out);
        if (!started) {
            ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
            return;
        }
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
    ~SelfProcess() {
        if (process_ != nullptr) {
            if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 1);
            ::CloseHandle(process_);
        }
        close_input();
        close_output();
    }
    SelfProcess(const SelfProcess&) = delete;
    SelfProcess& operator=(const SelfProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    long pid() const { return static_cast<long>(::GetProcessId(process_)); }

    void write_input(std::string_view bytes) {
        DWORD written = 0;
        while (!bytes.empty() && ::WriteFile(in_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            bytes.remove_prefix(written);
    }
    void close_input() {
        if (in_ != nullptr) ::CloseHandle(in_);
        in_ = nullptr;
    }

    // Closes this side of the child's standard output: its writes then fail.
    void close_output() {
        if (out_ != nullptr) ::CloseHandle(out_);
        out_ = nullptr;
    }

    // Reads standard output up to and including `marker` (to its end without one); all read so far.
    std::string read_output(std::optional<std::string_view> marker = std::nullopt) {
        char buffer[4096];
        DWORD got = 0;
        while ((!marker || output_.find(*marker) == std::string::npos) &&
               out_ != nullptr && ::ReadFile(out_, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output_.append(buffer, got);
        return output_;
    }

    // The exit code, once the child has ended (within a minute; it is ended by force after that).
    // Its output is read meanwhile, so that a full pipe never holds it up.
    std::optional<DWORD> wait() {
        read_output();
        if (process_ == nullptr || ::WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    // This process's environment block with one more variable.
    static std::wstring environment_with(const std::wstring& variable) {
        std::wstring block;
        wchar_t* strings = ::GetEnvironmentStringsW();
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (std::wstring_view(entry).starts_with(L"KESTROVE_TEST_CHILD=")) continue;
            block.append(entry).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(strings);
        block.append(variable).push_back(L'\0');
        block.push_back(L'\0');
        return block;
    }

    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
    std::string output_;
};

}  // namespace kestrove::testing

#pragma once
// Console tests on Windows: the test runs again in a child process of this program that is
// attached to a pseudo console of its own (CreatePseudoConsole), so it has a real console
// buffer even where the tests run without one (ctest, Wine without a display), and Ctrl+C or
// Ctrl+Break sent to "the console" reach the child alone.
//
//   TEST(Something, AtAConsole) {
//       if (testing::rerun_on_pseudo_console()) return;  // the parent: the child ran it
//       ... the test itself, at the console ...
//   }
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/startup_info_windows.h"

namespace kestrove::testing {

inline constexpr const char* kPseudoConsoleChild = "KESTROVE_PSEUDO_CONSOLE_CHILD";

// The pseudo console calls, looked up at run time: the SDK declares them only for builds that
// target Windows 10 1809 and later.
struct PseudoConsoleCalls {
    using Create = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
    using Close = void(WINAPI*)(void*);
    Create create = nullptr;
    Close close = nullptr;
    static constexpr DWORD_PTR kAttribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
    PseudoConsoleCalls() {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
        close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
    }
};

// Puts a standard handle in place for a scope, and the one found back at its end.
class ScopedStandardHandle {
public:
    ScopedStandardHandle(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) {
        SetStdHandle(which, handle);
    }
    ~ScopedStandardHandle() { SetStdHandle(which_, saved_); }
    ScopedStandardHandle(const ScopedStandardHandle&) = delete;
    ScopedStandardHandle& operator=(const ScopedStandardHandle&) = delete;

private:
    DWORD which_;
    HANDLE saved_;
};

// Whether this process is the child that runs a test at its pseudo console.
inline bool in_pseudo_console_child() { return std::getenv(kPseudoConsoleChild) != nullptr; }

struct ConsoleChild {
    DWORD exit_code = 0;
    std::string output;  // the child's standard output and error (not the console's)
};

// Runs this program's test `filter` in a child on a pseudo console of 80 by 25 and returns its
// exit code and output; a child that has not ended after `limit_ms` is ended.
inline ConsoleChild run_on_pseudo_console(const std::string& filter, DWORD limit_ms = 60000) {
    ConsoleChild child;
    HANDLE console_in_read = nullptr, console_in_write = nullptr, console_out_read = nullptr,
           console_out_write = nullptr, output_read = nullptr, output_write = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&console_in_read, &console_in_write, nullptr, 0) ||
        !CreatePipe(&console_out_read, &console_out_write, nullptr, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return child;
    }
    const PseudoConsoleCalls calls;
    if (!calls.create || !calls.close) {
        ADD_FAILURE() << "this system has no pseudo console";
        return child;
    }
    void* console = nullptr;
    const HRESULT made = calls.create(COORD{80, 25}, console_in_read, console_out_write, 0, &console);
    CloseHandle(console_in_read);
    CloseHandle(console_out_write);
    if (FAILED(made)) {
        ADD_FAILURE() << "CreatePseudoConsole failed: " << made;
        return child;
    }
    // Made after the console, so that its host process cannot inherit the writing end.
    if (!CreatePipe(&output_read, &output_write, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        calls.close(console);
        return child;
    }
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    // The console's own output must be drained, or a child that writes much would block.
    std::thread drain([console_out_read] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(console_out_read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        }
    });
    std::thread collect([output_read, &child] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(output_read, buffer, sizeof buffer, &n, nullptr) && n > 0) child.output.append(buffer, n);
    });

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributes(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PseudoConsoleCalls::kAttribute, console, sizeof console, nullptr, nullptr);
    STARTUPINFOEXW startup = startup_info(nullptr, output_write, output_write, list);

    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                           std::wstring(filter.begin(), filter.end());
    SetEnvironmentVariableA(kPseudoConsoleChild, "1");
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD start_error = GetLastError();
    SetEnvironmentVariableA(kPseudoConsoleChild, nullptr);
    CloseHandle(output_write);
    DeleteProcThreadAttributeList(list);
    if (started) {
        if (WaitForSingleObject(process.hProcess, limit_ms) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the child did not end";
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        GetExitCodeProcess(process.hProcess, &child.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessW failed: " << start_error;
    }
    // Closing the console ends its output pipe, and its host's hold on anything else.
    calls.close(console);
    drain.join();
    collect.join();
    CloseHandle(console_out_read);
    CloseHandle(console_in_write);
    CloseHandle(output_read);
    return child;
}

// The gtest filter that selects the running test alone.
inline std::string current_test_filter() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// In the parent: runs the current test at a pseudo console, checks that it passed and returns
// true. In the child: false, and the test goes on.
inline bool rerun_on_pseudo_console() {
    if (in_pseudo_console_child()) return false;
    const ConsoleChild child = run_on_pseudo_console(current_test_filter());
    EXPECT_EQ(child.exit_code, 0u) << child.output;
    // A filter that matched nothing would pass as well.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
    return true;
}

}  // namespace kestrove::testing

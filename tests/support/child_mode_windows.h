#pragma once
// A Windows test program that is also the child it starts. Given the command line
//   PROGRAM --child MARKER STATUS EVENT ARG...
// it writes {"pid": its id, "program": PROGRAM, "args": [ARG...]} to MARKER (whole, through a
// temporary file), waits for the named event EVENT to be set unless EVENT is "-", and exits
// with STATUS ("--spawn-again" is the spawn test's own mode). Include this header in exactly one file of a test program: it acts before main.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/path_text.h"

namespace kestrove::testing {

inline std::string child_utf8(const std::wstring& wide) { return platform::utf16_to_utf8(wide); }

// The path of this test program.
inline std::filesystem::path own_path() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The arguments of this process's own command line, split as its C run time splits them.
inline std::vector<std::wstring> own_arguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    if (argv == nullptr) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

// Set for every process a test program starts: one that reaches main with it (its command
// line came out wrong) ends at once instead of running the tests, and their children, again.
constexpr const wchar_t* kChildVariable = L"KESTROVE_TEST_STARTED_CHILD";

inline void run_child_if_asked() {
    const auto args = own_arguments();
    const bool known_mode = args.size() >= 2 && (args[1] == L"--child" || args[1] == L"--spawn-again");
    if (::GetEnvironmentVariableW(kChildVariable, nullptr, 0) > 0 && !known_mode) ::ExitProcess(125);
    ::SetEnvironmentVariableW(kChildVariable, L"1");
    if (args.size() < 5 || args[1] != L"--child") return;
    const std::filesystem::path marker = args[2];
    nlohmann::json report{
        {"pid", ::GetCurrentProcessId()}, {"program", child_utf8(args[0])}, {"args", nlohmann::json::array()}};
    for (std::size_t i = 5; i < args.size(); ++i) report["args"].push_back(child_utf8(args[i]));
    auto partial = marker;
    partial += L".part";
    {
        std::ofstream out(partial, std::ios::binary);
        out << report.dump();
    }
    ::MoveFileExW(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (args[4] != L"-") {
        HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, args[4].c_str());
        if (event != nullptr) ::WaitForSingleObject(event, 30000);
    }
    ::ExitProcess(static_cast<UINT>(std::stoul(args[3])));
}

[[maybe_unused]] static const bool child_mode_checked = (run_child_if_asked(), true);

// The report a child wrote to `marker`, once it is there.
inline std::optional<nlohmann::json> read_child_report(const std::filesystem::path& marker) {
    std::ifstream in(marker, std::ios::binary);
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in, nullptr, false);
}

// A marker path of its own for one child in the temporary folder.
inline std::filesystem::path unique_marker(const char* tag) {
    static int counter = 0;
    return std::filesystem::temp_directory_path() /
           (std::string("kestrove-") + tag + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter) + ".json");
}

// Ends a child by its process id if it is still running.
inline void end_child(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return;
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 10000);
    ::CloseHandle(process);
}

}  // namespace kestrove::testing

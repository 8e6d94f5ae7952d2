/*
 * Starts real copies of the test program through spawn_detached_self and checks the report that a
 * copy leaves in a marker file: its pid, its arguments and its program path. The first test spawns
 * directly from the test process. The second needs a process in between, because the program to be
 * copied must itself run from the path under test. Both wait for the marker before they read it,
 * then hand the pid to a cleanup object that ends the copy even when a later assertion returns
 * early.
 */
#include "app/platform/spawn.h"

#include <gtest/gtest.h>

#include "tests/support/child_mode_windows.h"
#include "tests/support/eventually.h"

namespace kestrove::platform {
namespace {

using testing::child_utf8;
using testing::eventually;

// Given "--spawn-again" and a child-mode command line, this program starts its copy with that
// command line through spawn_detached_self and exits with 0 when it was started.
void spawn_again_if_asked() {
    const auto args = testing::own_arguments();
    // Without the switch this returns and the tests run as usual. With it the process exits here,
    // with index 2 onwards (past the program name and the switch) as the copy's command line.
    if (args.size() < 2 || args[1] != L"--spawn-again") return;
    std::vector<std::string> rest;
    for (std::size_t i = 2; i < args.size(); ++i) rest.push_back(child_utf8(args[i]));
    ::ExitProcess(spawn_detached_self(rest) ? 0 : 1);
}

// The initialiser of a namespace-scope variable runs before main, so the test framework never sees
// the switch. The comma expression just gives the void call a value to store.
[[maybe_unused]] const bool spawn_again_checked = (spawn_again_if_asked(), true);

TEST(SpawnDetachedSelf, StartsACopyWithTheArgumentsUnchangedAndNoInheritedHandle) {
    // An inheritable pipe that is also this process's standard output and error while the copy
    // starts (as `kestrove.exe | cat` has it): were its write end inherited, or given to the copy
    // as its standard handles, the pipe would not break when ours closes.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    // The copy is told the event's name because it is to inherit no handles. The process id keeps
    // test runs at the same time apart.
    const std::wstring event_name = L"kestrove-spawn-test-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(release, nullptr);
    const auto marker = testing::unique_marker("spawn");
    std::optional<DWORD> child;
    // Holds child by reference, since the pid is known only after the copy has reported, and is
    // declared before the spawn so that early returns are covered too.
    struct Cleanup {
        HANDLE release, read_end, write_end;
        std::optional<DWORD>& child;
        std::filesystem::path marker;
        ~Cleanup() {
            ::SetEvent(release);
            if (child) testing::end_child(*child);
            ::CloseHandle(release);
            ::CloseHandle(read_end);
            if (write_end != nullptr) ::CloseHandle(write_end);
            std::error_code ignored;
            std::filesystem::remove(marker, ignored);
        }
    } cleanup{release, read_end, write_end, child, marker};

    // Quotes, backslashes before a quote, a final backslash, an empty argument and a space are
    // what a Windows command line loses or splits when the quoting is wrong.
    const std::string event = R"({"event":"kestrove_cli_command","properties":{"path":"C:\\a b\\","say":"\"hi\"","end":"\\"}})";
    const std::vector<std::string> payload = {event, "", "trailing\\", "two words"};
    std::vector<std::string> args = {"--child", child_utf8(marker.wstring()), "0", child_utf8(event_name)};
    args.insert(args.end(), payload.begin(), payload.end());
    // The standard handles are put back straight after the spawn, before any assertion can return
    // or print into the pipe.
    const HANDLE saved_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE saved_error = ::GetStdHandle(STD_ERROR_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    ::SetStdHandle(STD_ERROR_HANDLE, write_end);
    auto started = spawn_detached_self(args);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
    ::SetStdHandle(STD_ERROR_HANDLE, saved_error);
    ASSERT_TRUE(started) << started.error().message();

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    const auto report = testing::read_child_report(marker);
    ASSERT_TRUE(report && report->is_object());
    child = report->at("pid").get<DWORD>();
    // The report lists just the payload, not the four leading child-mode arguments.
    EXPECT_EQ(report->at("args"), nlohmann::json(payload));

    ::CloseHandle(write_end);
    // Keeps the cleanup from closing the same handle a second time.
    cleanup.write_end = nullptr;
    DWORD available = 0;
    // The peek fails with a broken pipe only once no write handle is left in any process. The
    // release event is still unset here.
    EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(SpawnDetachedSelf, StartsTheCopyFromAPathWithSpaces) {
    const auto folder = std::filesystem::temp_directory_path() /
                        (L"kestrove spawn " + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const auto copy = folder / L"copy of test.exe";
    std::filesystem::copy_file(testing::own_path(), copy, std::filesystem::copy_options::overwrite_existing);
    const auto marker = testing::unique_marker("spaces");
    std::optional<DWORD> child;
    struct Cleanup {
        std::optional<DWORD>& child;
        std::filesystem::path folder, marker;
        ~Cleanup() {
            // The copy has to end before its folder is removed, because Windows does not delete
            // the file of a running program.
            if (child) testing::end_child(*child);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            std::filesystem::remove(marker, ignored);
        }
    } cleanup{child, folder, marker};

    // The copy in that folder spawns itself once more; the second copy reports where it runs.
    std::wstring line = L"\"" + copy.wstring() + L"\" --spawn-again --child \"" + marker.wstring() + L"\" 0 - payload";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION middle{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    ASSERT_TRUE(::CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &middle));
    ::CloseHandle(middle.hThread);
    const DWORD waited = ::WaitForSingleObject(middle.hProcess, 30000);
    DWORD status = 1;
    ::GetExitCodeProcess(middle.hProcess, &status);
    // A process that hangs is ended and its handle closed before the assertions, which would
    // otherwise return and leave both behind.
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(middle.hProcess, 1);
    ::CloseHandle(middle.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    ASSERT_EQ(status, 0u);

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    const auto report = testing::read_child_report(marker);
    ASSERT_TRUE(report && report->is_object());
    child = report->at("pid").get<DWORD>();
    // The middle process had this same path, so equality shows that the spaces came through the
    // second start intact.
    EXPECT_EQ(report->at("program"), child_utf8(copy.wstring()));
    EXPECT_EQ(report->at("args"), nlohmann::json::array({"payload"}));
}

}  // namespace
}  // namespace kestrove::platform

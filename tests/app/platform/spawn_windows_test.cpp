#include "app/platform/spawn.h"

#include <gtest/gtest.h>

#include "tests/support/child_mode_windows.h"
#include "tests/support/eventually.h"

namespace kestrove::platform {
namespace {

using testing::child_utf8;
using testing::eventually;

TEST(SpawnDetachedSelf, StartsACopyWithTheArgumentsUnchangedAndNoInheritedHandle) {
    // An inheritable pipe: were its write end inherited, the pipe would not break when ours closes.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    const std::wstring event_name = L"kestrove-spawn-test-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(release, nullptr);
    const auto marker = testing::unique_marker("spawn");
    std::optional<DWORD> child;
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

    const std::string event = R"({"event":"kestrove_cli_command","properties":{"path":"C:\\a b\\","say":"\"hi\"","end":"\\"}})";
    const std::vector<std::string> payload = {event, "", "trailing\\", "two words"};
    std::vector<std::string> args = {"--child", child_utf8(marker.wstring()), "0", child_utf8(event_name)};
    args.insert(args.end(), payload.begin(), payload.end());
    auto started = spawn_detached_self(args);
    ASSERT_TRUE(started) << started.error().message();

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    const auto report = testing::read_child_report(marker);
    ASSERT_TRUE(report && report->is_object());
    child = report->at("pid").get<DWORD>();
    EXPECT_EQ(report->at("args"), nlohmann::json(payload));

    ::CloseHandle(write_end);
    cleanup.write_end = nullptr;
    DWORD available = 0;
    EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace
}  // namespace kestrove::platform

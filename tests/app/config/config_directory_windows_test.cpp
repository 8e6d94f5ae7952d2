/*
 * Checks the Windows settings directory: the override variable unchanged, or else a fixed path
 * below the roaming application data folder. ScopedConfigDir sets the variable through the system
 * call and puts the earlier value back. initguid.h comes before knownfolders.h so that the folder
 * id is defined here and not merely declared.
 */
#include "app/config/config_directory.h"

#include <initguid.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) KESTROVE_CONFIG_DIR for one test, as the system holds it.
class ScopedConfigDir {
public:
    explicit ScopedConfigDir(const std::optional<std::wstring>& value) {
        wchar_t old[32768];
        const DWORD length = ::GetEnvironmentVariableW(kName, old, 32768);
        // A length of 0 means unset or empty, and config_directory treats the two alike.
        if (length > 0 && length < 32768) saved_ = std::wstring(old, length);
        ::SetEnvironmentVariableW(kName, value ? value->c_str() : nullptr);
    }
    ~ScopedConfigDir() { ::SetEnvironmentVariableW(kName, saved_ ? saved_->c_str() : nullptr); }

private:
    static constexpr const wchar_t* kName = L"KESTROVE_CONFIG_DIR";
    std::optional<std::wstring> saved_;
};

fs::path roaming_folder() {
    wchar_t* folder = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder), S_OK);
    // The path copies the text before the system's buffer is freed. CoTaskMemFree accepts null, so
    // a failed lookup needs no branch.
    fs::path path(folder != nullptr ? folder : L"");
    ::CoTaskMemFree(folder);
    return path;
}

TEST(WindowsConfigDirectory, DefaultIsInTheRoamingApplicationDataFolder) {
    for (const auto& unset : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        ScopedConfigDir env(unset);
        const auto dir = config_directory();
        ASSERT_TRUE(dir) << dir.error().message();
        EXPECT_EQ(dir->native(), (roaming_folder() / L"brindlewax" / L"kestrove" / L"config").native());
        EXPECT_TRUE(dir->native().ends_with(L"\\brindlewax\\kestrove\\config")) << dir->string();
    }
}

TEST(WindowsConfigDirectory, OverrideIsUsedUnchanged) {
    // Any file name comes through, not only those of the ANSI code page.
    for (const std::wstring_view value : {L"D:\\settings", L"conf\\dir", L" ", L"C:\\Users\\Zo\u00eb \u65e5\u672c"}) {
        // Braces are needed: with parentheses this line would declare a function taking a
        // parameter named value.
        ScopedConfigDir env{std::wstring(value)};
        const auto dir = config_directory();
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->native(), value);
    }
}

}  // namespace
}  // namespace kestrove

// Which file and directory a settings path names, whatever its trailing parts.
#include "app/config/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrove {
namespace {

TEST(SettingsPath, NamesItsFileAndTheDirectoryHoldingIt) {
    struct Case {
        std::string path, file, parent;
    };
    // An empty `file`: the path names no file, and the fallback is taken.
    const Case cases[] = {
        {"printers.toml", "printers.toml", "."},
        {"./printers.toml", "printers.toml", "."},
        {"conf/printers.toml", "printers.toml", "conf"},
        {"/etc/kestrove/printers.toml", "printers.toml", "/etc/kestrove"},
        {"conf/printers.toml/", "printers.toml", "conf"},
        {"conf/printers.toml/.", "printers.toml", "conf"},
        {"conf//./printers.toml", "printers.toml", "conf"},
        {"conf/..", "", "conf"},
        {"..", "", "."},
        {".", "", "."},
        {"/", "", "."},
        {"", "", "."},
    };
    for (const auto& [path, file, parent] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(file_name_or(path, "fallback"), std::filesystem::path(file.empty() ? "fallback" : file));
        EXPECT_EQ(parent_or_current(path), std::filesystem::path(parent));
    }
}

}  // namespace
}  // namespace kestrove

/*
 * Checks which directory the environment selects. A non-empty KESTROVE_CONFIG_DIR wins and is used
 * as it stands, then an absolute XDG_CONFIG_HOME with kestrove added, then HOME with
 * .config/kestrove added; with none of them there is an error. ScopedEnv changes the environment
 * of the whole test process, so these tests must not share it with threads that read or change it.
 */
#include "app/config/config_directory.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrove {
namespace {

// Sets or removes environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        // The old value is copied before apply runs, because setenv or unsetenv may invalidate the
        // pointer from getenv.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        apply(name, value);
    }
    ~ScopedEnv() {
        // Undone in reverse, so a variable set twice gets its first value back. After "/first" and
        // "/second" the saved values are the original and "/first"; going forwards would end on
        // "/first".
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
    }

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        // An empty string stays set as empty, while nullopt removes the variable. The table below
        // needs both.
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct DirectoryCase {
    const char* what;
    std::optional<std::string> kestrove_config_dir;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // nullopt: NoUserConfigDirectory
};

TEST(ConfigDirectory, FollowsTheEnvironment) {
    const DirectoryCase cases[] = {
        {"explicit directory", "/srv/kestrove", "/xdg", "/home/u", "/srv/kestrove"},
        {"relative value unchanged", "conf/dir", "/xdg", "/home/u", "conf/dir"},
        {"single blank unchanged", " ", "/xdg", "/home/u", " "},
        {"empty value is unset", "", "/xdg", "/home/u", "/xdg/kestrove"},
        {"absolute XDG_CONFIG_HOME", std::nullopt, "/xdg", "/home/u", "/xdg/kestrove"},
        {"relative XDG_CONFIG_HOME ignored", std::nullopt, "xdg", "/home/u", "/home/u/.config/kestrove"},
        {"empty XDG_CONFIG_HOME ignored", std::nullopt, "", "/home/u", "/home/u/.config/kestrove"},
        {"HOME only", std::nullopt, std::nullopt, "/home/u", "/home/u/.config/kestrove"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty HOME", "", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the variables are restored between cases and also when an
        // ASSERT leaves the test early.
        ScopedEnv env;
        // All three are set or removed in every case, so the environment of whoever runs the tests
        // cannot affect the result.
        env.set("KESTROVE_CONFIG_DIR", c.kestrove_config_dir);
        env.set("XDG_CONFIG_HOME", c.xdg_config_home);
        env.set("HOME", c.home);
        const auto dir = config_directory();
        if (c.expected) {
            ASSERT_TRUE(dir.has_value()) << c.what;
            EXPECT_EQ(dir->native(), *c.expected) << c.what;
        } else {
            ASSERT_FALSE(dir.has_value()) << c.what;
            EXPECT_TRUE(dir.error().is<core_error::NoUserConfigDirectory>()) << c.what;
            EXPECT_EQ(dir.error().message(), "the operating system did not provide a user configuration directory");
        }
    }
}

TEST(ConfigDirectory, IsAskedAnewEveryCall) {
    ScopedEnv env;
    env.set("KESTROVE_CONFIG_DIR", "/first");
    EXPECT_EQ(config_directory()->native(), "/first");
    // A directory remembered from the first call would fail here.
    env.set("KESTROVE_CONFIG_DIR", "/second");
    EXPECT_EQ(config_directory()->native(), "/second");
}

}  // namespace
}  // namespace kestrove

// The first-run question is not asked where standard output is not a terminal, through the real
// binary on every system (at a real terminal: consent_cli_posix_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ConsentQuestion, NotAskedWhenStandardOutputIsRedirected) {
    testing::TempDir dir;
    testing::RunOptions options;
    options.env = {{"DO_NOT_TRACK", std::nullopt}};
    options.config_dir = dir.path();
    auto r = testing::run_kestrove({"profiles", "get", "NO-SUCH-PROFILE"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, Not(HasSubstr("usage data")));
    EXPECT_FALSE(fs::exists(dir / "telemetry.toml"));
}

}  // namespace
}  // namespace kestrove

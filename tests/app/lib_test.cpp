// `run` through the real binary: the exit codes of its outcomes.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrove {
namespace {

TEST(Run, SendTelemetryToAnUnreachableEndpointExitsZeroSilently) {
    auto r = kestrove::testing::run_kestrove({"__send-telemetry", "{\"event\":\"x\"}"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Run, CommandErrorIsOneErrorLineAndExitOne) {
    // No telemetry settings directory can be written under a file: the telemetry command fails.
    kestrove::testing::TempDir dir;
    kestrove::testing::write_file(dir / "file", "x");
    kestrove::testing::RunOptions options;
    options.config_dir = dir / "file";
    auto r = kestrove::testing::run_kestrove({"telemetry", "on"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace kestrove

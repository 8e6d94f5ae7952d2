// `run` through the real binary: the exit codes of its outcomes, and the libraries that a
// one-shot command never loads.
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

// USB and the HTTP client of usage events are loaded where they run, never by a one-shot
// command: the loader's own report (LD_DEBUG) lists every library the process opens.
TEST(Run, OneShotCommandsLoadNeitherUsbNorHttpLibraries) {
    kestrove::testing::TempDir dir;
    kestrove::testing::write_file(dir / "job.bin", "Hello\n");
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"profiles", "list"},
        {"render", "-o", (dir / "job.png").string(), (dir / "job.bin").string()},
    };
    for (const auto& args : commands) {
        kestrove::testing::RunOptions options;
        options.env.emplace_back("LD_DEBUG", "files");
        auto r = kestrove::testing::run_kestrove(args, options);
        EXPECT_EQ(r.exit_code, 0) << args[0] << r.err;
        EXPECT_NE(r.err.find("calling init"), std::string::npos) << "no loader report for " << args[0];
        EXPECT_EQ(r.err.find("libusb"), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("libudev"), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << args[0];
    }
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

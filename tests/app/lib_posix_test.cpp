// The libraries that a one-shot command never loads, in the report of the Linux loader.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrove {
namespace {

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

}  // namespace
}  // namespace kestrove

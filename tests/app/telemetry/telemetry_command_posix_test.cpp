// The `telemetry` command where POSIX differs: a full standard output, which a shell gives it,
// and no configuration directory once HOME and XDG_CONFIG_HOME are gone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(TelemetryCommand, AFullStandardOutputIsAnError) {
    testing::TempDir dir_;
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The harness gives the child a pipe; a shell redirect puts /dev/full there instead.
    std::string command = "DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR='" + dir_.path().string() + "' '" +
                          testing::kestrove_binary() + "' telemetry status >/dev/full 2>'" +
                          (dir_ / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(dir_ / "err.txt"), "error: could not write command output: No space left on device (os error 28)\n");
}

TEST(TelemetryCommand, NoConfigurationDirectoryIsTheProgramError) {
    testing::RunOptions options;
    options.env = {{"KESTROVE_CONFIG_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    auto r = testing::run_kestrove({"telemetry", "status"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: the operating system did not provide a user configuration directory\n");
}

}  // namespace
}  // namespace kestrove

// Every command that writes text to standard output reports a failed write as the text-output
// error, whatever the command.
#include <fcntl.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// The commands cover lists, JSON, a single profile, status, version and help text. A command that
// ignores a failed write exits with 0 here and fails the test.
TEST(CommandOutput, FullDeviceIsTheCommandOutputError) {
    TempDir dir;
    const auto inventory = (dir / "printers.toml").string();
    write_file(inventory, "[desk]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 9\n");
    const std::vector<std::vector<std::string>> commands = {
        {"profiles", "list"},
        {"profiles", "list", "--json"},
        {"profiles", "get", "REFERENCE"},
        {"profiles", "get", "REFERENCE", "--json"},
        {"printers", "list", "--transport", "usb", "--config", inventory},
        {"telemetry", "status"},
        {"--version"},
        {"--help"},
        {"render", "--help"},
    };
    for (const auto& args : commands) {
        std::string name;
        for (const auto& a : args) name += a + " ";
        SCOPED_TRACE(name);
        PtyOptions options;
        // On Linux /dev/full opens normally and then fails writes with ENOSPC, which is error 28,
        // so the failure comes from writing and not from opening.
        options.out = PtyStream::file("/dev/full", O_WRONLY);
        PtyProcess command(args, options);
        EXPECT_EQ(command.wait_exit(30s), 1) << command.output();
        // The message is searched for rather than compared whole, so other text around it is
        // accepted. The cause must still follow on the same line.
        EXPECT_NE(command.output().find("error: could not write command output: No space left on device (os error 28)\n"),
                  std::string::npos)
            << command.output();
    }
}

}  // namespace
}  // namespace kestrove::testing

// Every command that writes text to standard output reports a failed write as the text-output
// error, whatever the command.
#include <fcntl.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty_process.h"
#include "tests/support/text_commands.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

TEST(CommandOutput, FullDeviceIsTheCommandOutputError) {
    TempDir dir;
    for (const auto& args : text_output_commands(dir)) {
        std::string name;
        for (const auto& a : args) name += a + " ";
        SCOPED_TRACE(name);
        PtyOptions options;
        options.out = PtyStream::file("/dev/full", O_WRONLY);
        PtyProcess command(args, options);
        EXPECT_EQ(command.wait_exit(30s), 1) << command.output();
        EXPECT_NE(command.output().find("error: could not write command output: No space left on device (os error 28)\n"),
                  std::string::npos)
            << command.output();
    }
}

}  // namespace
}  // namespace kestrove::testing

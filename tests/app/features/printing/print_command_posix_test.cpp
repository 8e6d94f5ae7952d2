// Black-box tests of `kestrove print` that need a pseudo-terminal and POSIX devices.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "tests/support/counting_listener.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// Standard input is not the terminal (a pipe or a file feeds it): the printer choice reads
// its keys from the console device, and the data stays data.
TEST(PrintCommand, PrinterChoiceReadsTheConsoleWhenStandardInputIsRedirected) {
    CountingListener kitchen{CountingListener::Bytes::Kept};
    TempDir dir;
    write_file(dir / "job.bin", "hello");
    write_file(dir / "piped.bin", "piped receipt");
    const auto config = (dir / "printers.toml").string();
    write_file(config, "[Bar]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 1\n[Kitchen]\ntransport = "
                       "\"network\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(kitchen.port()) + "\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_path;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"source file, standard input from /dev/null", {"print", (dir / "job.bin").string(), "--config", config},
         "/dev/null", "hello"},
        {"standard input streamed", {"print", "--config", config}, (dir / "piped.bin").string(), "piped receipt"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions options;
        options.in = PtyStream::file(c.stdin_path, O_RDONLY);
        PtyProcess print(c.args, options);
        ASSERT_TRUE(print.wait_for("Kitchen (network, profile: unassigned)", 20s)) << print.output();
        print.type("\x1b[B\r");  // Down, Enter
        EXPECT_EQ(print.wait_exit(20s), 0) << print.output();
        EXPECT_NE(print.output().find("Printer: Kitchen\n"), std::string::npos) << print.output();
        EXPECT_EQ(print.output().find("not a TTY"), std::string::npos) << print.output();
        expected.push_back(c.sent);
        EXPECT_EQ(kitchen.jobs(expected.size()), expected);
    }

    // Terminal streams but no console device at all: nobody can be asked.
    PtyOptions no_console;
    no_console.in = PtyStream::file("/dev/null", O_RDONLY);
    no_console.controlling_terminal = false;
    PtyProcess print({"print", (dir / "job.bin").string(), "--config", config}, no_console);
    EXPECT_EQ(print.wait_exit(20s), 2) << print.output();
    EXPECT_NE(print.output().find("error: multiple printers configured; pass --printer <NAME> or run with an "
                                  "interactive terminal"),
              std::string::npos)
        << print.output();
    EXPECT_EQ(kitchen.accepted(), static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace kestrove::testing

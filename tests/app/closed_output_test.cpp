// Standard output on a pipe whose reader is gone, through the real binary on every system: text
// output and the PNG fail with the system's own broken-pipe error, and the discovery report
// stops the scan and ends quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/discovery_listeners.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"
#include "tests/support/text_commands.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

RunOptions reader_gone() {
    RunOptions options;
    options.stdout_closed = true;
    return options;
}

TEST(ClosedOutput, CommandTextIsTheCommandOutputErrorWithTheSystemsCause) {
    TempDir dir;
    for (const auto& args : text_output_commands(dir)) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const auto r = run_kestrove(args, reader_gone());
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("error: could not write command output: " + broken_pipe_cause() + "\n"), std::string::npos)
            << r.err;
    }
}

TEST(ClosedOutput, RenderedPngIsTheStdoutErrorWithTheSystemsCause) {
    TempDir dir;
    write_file(dir / "receipt.hex", "1b 40 68 69 0a 1d 56 42 00");
    const auto r = run_kestrove({"render", (dir / "receipt.hex").string()}, reader_gone());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: could not write PNG output to stdout: " + broken_pipe_cause() + "\n");
}

// One host answers and is reported at once; the other never answers within 30 s. The report
// finds its reader gone, which stops the scan: the command succeeds, with no hint and no error.
TEST(ClosedOutput, DiscoveryStopsAtTheFirstEntryAndEndsQuietly) {
    SlowScan scan;
    TempDir dir;
    auto args = scan.args();
    args.insert(args.end(), {"--config", (dir / "printers.toml").string()});
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_kestrove(args, reader_gone());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Scanning 1 network"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Register"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    // The silent host holds a scan that runs to its end for 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace kestrove::testing

// The black-box harness on Windows: arguments reach kestrove.exe as given, and signal() stops
// a running child the way the tests expect.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ArgumentsArriveAsGiven) {
    // Blanks, quotes and backslashes are what the run time's command-line parser treats apart.
    // Each argument as given, and as the error shows it (a control character escaped).
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"}, {"two words", "two words"}, {"quote\"inside", "quote\"inside"},
        {"trailing\\", "trailing\\"}, {"back\\\\\"mixed", "back\\\\\"mixed"}, {"tab\there", "tab\\there"},
        {"ends in quote\"", "ends in quote\""}, {"\\\\server\\share\\", "\\\\server\\share\\"}};
    for (const auto& [weird, shown] : cases) {
        const auto result = run_kestrove({"--" + weird});
        EXPECT_EQ(result.exit_code, 2) << weird;
        EXPECT_NE(result.err.find("unexpected argument '--" + shown + "' found"), std::string::npos)
            << weird << ": " << result.err;
    }
}

TEST(ChildProcess, StandardInputReachesTheChild) {
    TempDir dir;
    const auto out = dir / "receipt.png";
    const auto result = run_kestrove({"render", "-", "-o", out.string()}, {.stdin_data = std::string("Hello\n\x1b" "d\x01")});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(out).substr(1, 3), "PNG");
}

TEST(ChildProcess, InterruptStopsServeAsCtrlCDoes) {
    TempDir dir;
    ServeProcess server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    server.child().signal(SIGINT);
    const auto result = server.child().wait(20s);
    EXPECT_FALSE(result.timed_out) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(ChildProcess, KillEndsTheChildWithTheSignalsStatus) {
    ChildProcess child({"render", "-"}, {}, /*keep_stdin_open=*/true);
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(20s).exit_code, 128 + SIGKILL);
}

TEST(ChildProcess, NeverSignalsAFinishedChild) {
    ChildProcess child({"--version"}, {});
    ASSERT_EQ(child.wait(20s).exit_code, 0);
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(20s).exit_code, 0);
}

}  // namespace
}  // namespace kestrove::testing

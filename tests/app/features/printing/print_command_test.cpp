// Black-box tests of `kestrove print` against loopback listeners that record what they get.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

#include "tests/support/counting_listener.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One row of the table below: a source for the print command and the exact bytes that must reach
// the printer.
struct SourceCase {
    std::string name;
    std::vector<std::string> args;  // after "print"
    // No value means that the case supplies no standard input; an empty string is an input that
    // ends without a byte.
    std::optional<std::string> stdin_data;
    std::string expected_bytes;
    // Whether the streaming notice is expected on stderr. Reading from standard input is not
    // enough: hex text from there is sent as a job.
    bool streamed;
};

TEST(PrintCommand, SendsEverySourceByteForByte) {
    TempDir dir;
    std::string binary;
    // All 256 byte values, so that a NUL, a line ending or a byte above 0x7F that gets changed on
    // the way shows up.
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    write_file(dir / "raw.bin", binary);
    // Mixes spaces, a tab, both line endings and both letter cases. It decodes to eight bytes, 1b
    // 40 48 69 0a 1d 56 00; the last is a NUL, which the expected string must append separately
    // because a literal would end there.
    write_file(dir / "receipt.hex", "1b 40\n48 69\t0a\r\n1D 56 00");
    fs::create_directory(dir / "case");
    write_file(dir / "case" / "case.toml", "schema_version = 1\nname = \"c\"\nprofile = \"REFERENCE\"\n");
    write_file(dir / "case" / "input.hex", "1b 40 41 42 0a");
    write_file(dir / "empty.bin", "");
    std::string big(100000, '\0');
    // The pattern runs through all byte values, for example i = 37 gives 259 & 0xFF = 3. At 100000
    // bytes the data exceeds the 64 KiB that a Linux pipe holds by default.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) & 0xFF);

    const std::vector<SourceCase> cases = {
        {"raw file", {(dir / "raw.bin").string()}, std::nullopt, binary, false},
        {"hex file", {(dir / "receipt.hex").string()}, std::nullopt, "\x1b@Hi\n\x1dV" + std::string(1, '\0'), false},
        {"case directory", {(dir / "case").string()}, std::nullopt, "\x1b@AB\n", false},
        {"empty file", {(dir / "empty.bin").string()}, std::nullopt, "", false},
        {"dash streams", {"-"}, big, big, true},
        {"piped stdin without source streams", {}, binary, binary, true},
        {"empty stream", {"-"}, std::string(), "", true},
        {"hex from stdin is a job", {"-", "--format", "hex"}, std::string("41 42"), "AB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh listener for each case makes the single job checked below belong to this case
        // alone.
        CountingListener recorder{CountingListener::Bytes::Kept};
        std::vector<std::string> args = {"print"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--network", recorder.target()});
        RunOptions options;
        options.stdin_data = c.stdin_data;
        const auto result = run_kestrove(args, options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // The whole of stderr is compared, so the order counts too: target, then the notice if
        // streaming, then the byte count.
        std::string expected = network_lines(recorder);
        if (c.streamed) expected += "Streaming stdin; Ctrl+C to stop.\n";
        expected += "Bytes sent: " + std::to_string(c.expected_bytes.size()) + "\n";
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
        const auto jobs = recorder.jobs();
        // Empty sources must also give one job, so the connection is made even when there are no
        // bytes to send.
        ASSERT_EQ(jobs.size(), 1u);
        // Comparing inside EXPECT_TRUE keeps up to 100000 binary bytes out of the failure message.
        EXPECT_TRUE(jobs[0] == c.expected_bytes) << "received " << jobs[0].size() << " bytes";
    }
}

TEST(PrintCommand, ConfiguredPrintersByNameOnlyOneOrNone) {
    CountingListener bar{CountingListener::Bytes::Kept};
    TempDir dir;
    write_file(dir / "job.bin", "hello");
    const std::string one = "[Bar]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(bar.port()) + "\n";
    write_file(dir / "one.toml", one);
    // Kitchen is there to make the choice ambiguous; no run in this test is expected to connect to
    // its port 1.
    write_file(dir / "two.toml", one + "[Kitchen]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 1\n");
    write_file(dir / "none.toml", "");

    auto named = run_kestrove({"print", (dir / "job.bin").string(), "--printer", "Bar", "--config", (dir / "two.toml").string()});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.err, "Printer: Bar\n" + network_lines(bar) + "Bytes sent: 5\n");

    auto only = run_kestrove({"--non-interactive", "print", (dir / "job.bin").string(), "--config", (dir / "one.toml").string()});
    EXPECT_EQ(only.exit_code, 0) << only.err;
    EXPECT_EQ(only.err, "Printer: Bar\n" + network_lines(bar) + "Bytes sent: 5\n");
    EXPECT_EQ(bar.jobs(2), (std::vector<std::string>{"hello", "hello"}));

    // Names are case-sensitive. An unknown name exits with 1, as does an empty configuration,
    // while several printers and no way to ask exit with 2.
    auto wrong_case = run_kestrove({"print", (dir / "job.bin").string(), "--printer", "bar", "--config", (dir / "two.toml").string()});
    EXPECT_EQ(wrong_case.exit_code, 1);
    EXPECT_EQ(wrong_case.err, "error: printer \"bar\" is not configured; use `kestrove printers list` to see available names\n");

    auto two = run_kestrove({"--non-interactive", "print", (dir / "job.bin").string(), "--config", (dir / "two.toml").string()});
    EXPECT_EQ(two.exit_code, 2);
    EXPECT_NE(two.err.find("multiple printers configured; pass --printer <NAME>"), std::string::npos) << two.err;

    auto none = run_kestrove({"--non-interactive", "print", (dir / "job.bin").string(), "--config", (dir / "none.toml").string()});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "error: no printers configured; add one with `kestrove printers add`\n");
    // Only the two successful runs may have connected.
    EXPECT_EQ(bar.accepted(), 2);
}

TEST(PrintCommand, MissingInputIsReportedAfterTheTargetAndNothingIsSent) {
    CountingListener recorder{CountingListener::Bytes::Kept};
    TempDir dir;
    const auto result = run_kestrove({"print", (dir / "absent.bin").string(), "--network", recorder.target()});
    EXPECT_EQ(result.exit_code, 1);
    // Searching backwards from position 0 tests for a prefix, so nothing may be printed before the
    // error.
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("Transport:"), std::string::npos);
    // Gives a stray connection time to be counted before the check for zero.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.accepted(), 0);
}

TEST(PrintCommand, RefusedConnectionNamesTheTarget) {
    const int port = closed_loopback_port();
    TempDir dir;
    write_file(dir / "job.bin", "x");
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "job");
        RunOptions options;
        if (stream) options.stdin_data = "x";
        const auto result =
            run_kestrove({"print", stream ? "-" : (dir / "job.bin").string(), "--network", "127.0.0.1:" + std::to_string(port)}, options);
        EXPECT_EQ(result.exit_code, 1);
        const std::string target = "127.0.0.1:" + std::to_string(port);
        std::string expected = "Transport: network\nNetwork target: " + target + "\n";
        // The notice is expected even though the connection fails, so it is printed before the
        // attempt has ended.
        if (stream) expected += "Streaming stdin; Ctrl+C to stop.\n";
        expected += "error: could not connect to network printer " + target + ": " + connection_refused_text() + "\n";
        EXPECT_EQ(result.err, expected);
    }
}

TEST(PrintCommand, PeerThatStopsReadingFailsAfterTheWriteLimit) {
    CountingListener stalled(CountingListener::Bytes::Unread, 4096);
    TempDir dir;
    // 64 MiB is far more than the socket buffers take up while the peer, with its receive buffer
    // set to 4096, reads nothing, so the write has to stall.
    write_file(dir / "big.bin", std::string(64 * 1024 * 1024, 'A'));
    const auto start = std::chrono::steady_clock::now();
    const auto result = run_kestrove({"print", (dir / "big.bin").string(), "--network", stalled.target()});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, network_lines(stalled) + "error: timed out while writing to network printer " + stalled.target() + "\n");
    // The lower bound shows that the command waits before giving up, the upper one that it does
    // give up. The time includes starting the process.
    EXPECT_GE(elapsed, 9500ms);
    EXPECT_LT(elapsed, 30s);
}

TEST(PrintCommand, CtrlCWhileStreamingExits130WithoutCount) {
    CountingListener recorder{CountingListener::Bytes::Kept};
    RunOptions options;
    // Standard input stays open, so the run can end through the signal and not through the end of
    // the input.
    ChildProcess child({"print", "-", "--network", recorder.target()}, options, /*keep_stdin_open=*/true);
    ASSERT_TRUE(child.wait_for_stderr("Streaming stdin; Ctrl+C to stop.\n", 10s)) << child.err();
    child.write_stdin("partial");
    // The signal may only follow once all 7 bytes of "partial" have arrived; sent earlier, it
    // could end the child before it forwards them.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (recorder.bytes_so_far() < 7 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(recorder.bytes_so_far(), 7u);
    child.signal(SIGINT);
    const auto result = child.wait(10s);
    // 130 is the usual 128 plus the number of SIGINT, which is 2.
    EXPECT_EQ(result.exit_code, 130);
    EXPECT_EQ(result.err, network_lines(recorder) + "Streaming stdin; Ctrl+C to stop.\n");
}

}  // namespace
}  // namespace kestrove::testing

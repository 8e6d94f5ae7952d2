// Black-box tests of `kestrove print` against loopback listeners that record what they get.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A raw TCP printer on 127.0.0.1: accepts connections one after the other and keeps every byte
// of each. With `read` false it accepts and never reads.
class Recorder {
public:
    explicit Recorder(bool read = true, int receive_buffer = 0) : read_(read) {
        fd_ = open_loopback_listener(port_, receive_buffer);
        thread_ = std::thread([this] { loop(); });
    }
    ~Recorder() {
        stop_ = true;
        thread_.join();
        for (int c : open_) ::close(c);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits until `count` connections have ended (peer closed) and answers their bytes.
    std::vector<std::string> jobs(std::size_t count = 1, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex_);
                if (done_.size() >= count) return done_;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::size_t accepted() const { return accepted_; }
    std::size_t bytes_so_far() {
        std::lock_guard lock(mutex_);
        return current_.size();
    }

private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            if (!read_) {
                open_.push_back(c);
                continue;
            }
            char buffer[65536];
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 20) <= 0) {
                    if (stop_) break;
                    continue;
                }
                const ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                current_.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(c);
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(current_));
            current_.clear();
        }
    }

    bool read_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    std::vector<int> open_;
    std::mutex mutex_;
    std::string current_;
    std::vector<std::string> done_;
    std::thread thread_;
};

std::string network_lines(const Recorder& r) { return "Transport: network\nNetwork target: " + r.target() + "\n"; }

struct SourceCase {
    std::string name;
    std::vector<std::string> args;  // after "print"
    std::optional<std::string> stdin_data;
    std::string expected_bytes;
    bool streamed;
};

TEST(PrintCommand, SendsEverySourceByteForByte) {
    TempDir dir;
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    write_file(dir / "raw.bin", binary);
    write_file(dir / "receipt.hex", "1b 40\n48 69\t0a\r\n1D 56 00");
    fs::create_directory(dir / "case");
    write_file(dir / "case" / "case.toml", "schema_version = 1\nname = \"c\"\nprofile = \"REFERENCE\"\n");
    write_file(dir / "case" / "input.hex", "1b 40 41 42 0a");
    write_file(dir / "empty.bin", "");
    std::string big(100000, '\0');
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
        Recorder recorder;
        std::vector<std::string> args = {"print"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--network", recorder.target()});
        RunOptions options;
        options.stdin_data = c.stdin_data;
        const auto result = run_kestrove(args, options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::string expected = network_lines(recorder);
        if (c.streamed) expected += "Streaming stdin; Ctrl+C to stop.\n";
        expected += "Bytes sent: " + std::to_string(c.expected_bytes.size()) + "\n";
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
        const auto jobs = recorder.jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_TRUE(jobs[0] == c.expected_bytes) << "received " << jobs[0].size() << " bytes";
    }
}

TEST(PrintCommand, ConfiguredPrintersByNameOnlyOneOrNone) {
    Recorder bar;
    TempDir dir;
    write_file(dir / "job.bin", "hello");
    const std::string one = "[Bar]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(bar.port()) + "\n";
    write_file(dir / "one.toml", one);
    write_file(dir / "two.toml", one + "[Kitchen]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 1\n");
    write_file(dir / "none.toml", "");

    auto named = run_kestrove({"print", (dir / "job.bin").string(), "--printer", "Bar", "--config", (dir / "two.toml").string()});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.err, "Printer: Bar\n" + network_lines(bar) + "Bytes sent: 5\n");

    auto only = run_kestrove({"--non-interactive", "print", (dir / "job.bin").string(), "--config", (dir / "one.toml").string()});
    EXPECT_EQ(only.exit_code, 0) << only.err;
    EXPECT_EQ(only.err, "Printer: Bar\n" + network_lines(bar) + "Bytes sent: 5\n");
    EXPECT_EQ(bar.jobs(2), (std::vector<std::string>{"hello", "hello"}));

    auto wrong_case = run_kestrove({"print", (dir / "job.bin").string(), "--printer", "bar", "--config", (dir / "two.toml").string()});
    EXPECT_EQ(wrong_case.exit_code, 1);
    EXPECT_EQ(wrong_case.err, "error: printer \"bar\" is not configured; use `kestrove printers list` to see available names\n");

    auto two = run_kestrove({"--non-interactive", "print", (dir / "job.bin").string(), "--config", (dir / "two.toml").string()});
    EXPECT_EQ(two.exit_code, 2);
    EXPECT_NE(two.err.find("multiple printers configured; pass --printer <NAME>"), std::string::npos) << two.err;

    auto none = run_kestrove({"--non-interactive", "print", (dir / "job.bin").string(), "--config", (dir / "none.toml").string()});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "error: no printers configured; add one with `kestrove printers add`\n");
    EXPECT_EQ(bar.accepted(), 2u);
}

// Standard input is not the terminal (a pipe or a file feeds it): the printer choice reads
// its keys from the console device, and the data stays data.
TEST(PrintCommand, PrinterChoiceReadsTheConsoleWhenStandardInputIsRedirected) {
    Recorder kitchen;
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
    EXPECT_EQ(kitchen.accepted(), cases.size());
}

TEST(PrintCommand, MissingInputIsReportedAfterTheTargetAndNothingIsSent) {
    Recorder recorder;
    TempDir dir;
    const auto result = run_kestrove({"print", (dir / "absent.bin").string(), "--network", recorder.target()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("Transport:"), std::string::npos);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.accepted(), 0u);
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
        if (stream) expected += "Streaming stdin; Ctrl+C to stop.\n";
        expected += "error: could not connect to network printer " + target + ": Connection refused (os error 111)\n";
        EXPECT_EQ(result.err, expected);
    }
}

TEST(PrintCommand, PeerThatStopsReadingFailsAfterTheWriteLimit) {
    Recorder stalled(false, 4096);
    TempDir dir;
    write_file(dir / "big.bin", std::string(64 * 1024 * 1024, 'A'));
    const auto start = std::chrono::steady_clock::now();
    const auto result = run_kestrove({"print", (dir / "big.bin").string(), "--network", stalled.target()});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, network_lines(stalled) + "error: timed out while writing to network printer " + stalled.target() + "\n");
    EXPECT_GE(elapsed, 9500ms);
    EXPECT_LT(elapsed, 30s);
}

TEST(PrintCommand, CtrlCWhileStreamingExits130WithoutCount) {
    Recorder recorder;
    RunOptions options;
    ChildProcess child({"print", "-", "--network", recorder.target()}, options, /*keep_stdin_open=*/true);
    ASSERT_TRUE(child.wait_for_stderr("Streaming stdin; Ctrl+C to stop.\n", 10s)) << child.err();
    child.write_stdin("partial");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (recorder.bytes_so_far() < 7 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(recorder.bytes_so_far(), 7u);
    child.signal(SIGINT);
    const auto result = child.wait(10s);
    EXPECT_EQ(result.exit_code, 130);
    EXPECT_EQ(result.err, network_lines(recorder) + "Streaming stdin; Ctrl+C to stop.\n");
}

}  // namespace
}  // namespace kestrove::testing

// Ctrl+C on the real `kestrove serve` while work is in flight: a capture holding part of a job,
// a render on the blocking pool, open event streams. The process must end cleanly every time
// (under the sanitizer build a use after free or a leak makes it exit 1), so each case is
// repeated: what goes wrong depends on the order in which the dropped tasks are destroyed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/discovery_listeners.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
constexpr int kRounds = 3;  // every serve start under Wine takes seconds; the sanitizers are Linux's
#else
constexpr int kRounds = 20;
#endif

std::string stream_request(std::uint16_t port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

nlohmann::json current_job(std::uint16_t port) { return nlohmann::json::parse(http_get(port, "/api/jobs/current").body); }

// Stops the server with Ctrl+C and expects a clean exit.
void interrupt_and_expect_clean_exit(ServeProcess& server, int round) {
    server.child().signal(SIGINT);
    const auto result = server.child().wait(30s);
    EXPECT_EQ(result.exit_code, 0) << "round " << round << "\n" << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << "round " << round << "\n" << result.err;
}

// Captures in progress: a small job and one beyond the head a job keeps in memory, which is
// spooled, both waiting for more bytes.
TEST(CtrlCMidWork, MidJob) {
    TempDir dir;
    for (int round = 0; round < kRounds; ++round) {
        ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0"});
        ASSERT_TRUE(server.started()) << server.child().err();
        RawConnection small(server.printer_port), large(server.printer_port);
        small.send("\x1b@partial");
        large.send(std::string(70 * 1024, 'A'));
        ASSERT_TRUE(eventually([&] { return current_job(server.port).at("receiving") == true; }));
        interrupt_and_expect_clean_exit(server, round);
    }
}

// A job whose render is still running on the blocking pool.
TEST(CtrlCMidWork, MidRender) {
    TempDir dir;
    std::string job = "\x1b@";
    for (int i = 0; i < 400; ++i) job += "The quick brown fox jumps over the lazy dog 0123\n";
    for (int round = 0; round < kRounds; ++round) {
        ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--scale", "3"});
        ASSERT_TRUE(server.started()) << server.child().err();
        send_and_close(server.printer_port, job);
        // Receiving after the client has closed: the job is being rendered (a render that was
        // quicker than the question still ends the wait).
        ASSERT_TRUE(eventually([&] {
            const auto job = current_job(server.port);
            return job.at("receiving") == true || !job.at("job").is_null();
        }));
        interrupt_and_expect_clean_exit(server, round);
    }
}

// Open event streams of every kind (the discovery one held by a host that never answers,
// which does not end at Ctrl+C and is cut off after the grace period) beside a capture.
TEST(CtrlCMidWork, MidStream) {
    TempDir dir;
    LoopbackListener printer("127.0.0.5");
    SilentListener silent("127.0.0.6", printer.port());
    const std::string discovery = "/api/printers/discover?transport=network&subnet=127.0.0.4/30&port=" +
                                  std::to_string(printer.port()) + "&timeout=60000";
    for (int round = 0; round < kRounds; ++round) {
        ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0"});
        ASSERT_TRUE(server.started()) << server.child().err();
        RawConnection status(server.port), printers(server.port), discover(server.port), capture(server.printer_port);
        status.send(stream_request(server.port, "/api/status/events"));
        printers.send(stream_request(server.port, "/api/printers/list/events"));
        discover.send(stream_request(server.port, discovery));
        capture.send(std::string(70 * 1024, 'B'));
        ASSERT_TRUE(status.read_until("\"jobs_processed\":0", 10s)) << status.received();
        ASSERT_TRUE(printers.read_until("data: ", 10s)) << printers.received();
        ASSERT_TRUE(discover.read_until("event: printer", 10s)) << discover.received();
        interrupt_and_expect_clean_exit(server, round);
    }
}

}  // namespace
}  // namespace kestrove::testing

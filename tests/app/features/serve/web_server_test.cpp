// Ctrl+C ends `kestrove serve` cleanly whatever its event streams are doing: open, left by
// their client, or half-closed by it. The real binary, real sockets on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/discovery_listeners.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

enum class Stream { Status, PrinterList, Discovery };
enum class ClientEnd { Open, Closed, HalfClosed };

// One event-stream client on its own connection, so that it can close either direction.
class StreamClient : public RawConnection {
public:
    StreamClient(std::uint16_t port, const std::string& target) : RawConnection(port) {
        send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    }
    void end(ClientEnd how) {
        if (how == ClientEnd::Closed) close();
        else if (how == ClientEnd::HalfClosed) shutdown_send();
    }
};

struct Mix {
    const char* name;
    std::vector<std::pair<Stream, ClientEnd>> streams;
};

class ServeShutdown : public ::testing::TestWithParam<Mix> {};

TEST_P(ServeShutdown, CtrlCExitsZero) {
    // A discovery stream stays open while its probe of the silent host waits out a long time-out.
    LoopbackListener printer("127.0.0.5");
    SilentListener silent("127.0.0.6", printer.port());
    ServeWithoutPrinters server;
    ASSERT_TRUE(server.started()) << server.child().err();

    const std::string discovery = "/api/printers/discover?transport=network&subnet=127.0.0.4/30&port=" +
                                  std::to_string(printer.port()) + "&timeout=60000";
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (const auto& [stream, how] : GetParam().streams) {
        const char* target = stream == Stream::Status ? "/api/status/events"
                             : stream == Stream::PrinterList ? "/api/printers/list/events"
                                                             : discovery.c_str();
        const char* first = stream == Stream::Status ? "data: {" : stream == Stream::PrinterList ? "\"printers\"" : "event: printer";
        auto client = std::make_unique<StreamClient>(server.port, target);
        ASSERT_TRUE(client->read_until(first, 10s)) << target << "\n" << client->received();
        client->end(how);
        clients.push_back(std::move(client));
    }
    // The server still answers, so every stream above has been set up on its side.
    StreamClient health(server.port, "/health");
    ASSERT_TRUE(health.read_until("\r\n\r\nok", 5s)) << health.received();

    server.child().signal(SIGINT);
    const auto result = server.child().wait(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, ServeShutdown,
    ::testing::Values(
        Mix{"PrinterListLeft", {{Stream::PrinterList, ClientEnd::Closed}}},
        Mix{"PrinterListHalfClosed", {{Stream::PrinterList, ClientEnd::HalfClosed}}},
        Mix{"StatusLeft", {{Stream::Status, ClientEnd::Closed}}},
        Mix{"DiscoveryLeftAndHalfClosed", {{Stream::Discovery, ClientEnd::Closed}, {Stream::Discovery, ClientEnd::HalfClosed}}},
        Mix{"EveryStreamOpen",
            {{Stream::Status, ClientEnd::Open}, {Stream::PrinterList, ClientEnd::Open}, {Stream::Discovery, ClientEnd::Open}}},
        Mix{"EveryMix",
            {{Stream::PrinterList, ClientEnd::Closed}, {Stream::PrinterList, ClientEnd::Open},
             {Stream::PrinterList, ClientEnd::HalfClosed}, {Stream::Status, ClientEnd::Closed},
             {Stream::Status, ClientEnd::Open}, {Stream::Status, ClientEnd::HalfClosed},
             {Stream::Discovery, ClientEnd::Closed}, {Stream::Discovery, ClientEnd::Open},
             {Stream::Discovery, ClientEnd::HalfClosed}}}),
    [](const ::testing::TestParamInfo<Mix>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrove::testing

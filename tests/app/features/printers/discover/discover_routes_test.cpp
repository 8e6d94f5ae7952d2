// GET /api/printers/discover and /api/printers/discover/networks on a real `kestrove serve`:
// query checks and the event stream over loopback subnets (the automatic networks inside a
// network namespace of the test's own: discover_routes_posix_test).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <atomic>
#include <list>
#include <regex>
#include <thread>

#include "tests/support/discovery_listeners.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

using Server = ServeProcess;

std::string stream_request(std::uint16_t port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// The events of a finished stream: name and data, in order.
std::vector<std::pair<std::string, std::string>> events_of(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> events;
    std::regex pattern(R"(event: ([a-z_]+)\r?\ndata: ([^\r\n]*)\r?\n)");
    for (auto it = std::sregex_iterator(raw.begin(), raw.end(), pattern); it != std::sregex_iterator(); ++it)
        events.emplace_back((*it)[1], (*it)[2]);
    return events;
}

TEST(DiscoverApi, QueryIsChecked) {
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    for (const char* query : {"?transport=usb&port=9100", "?port=0", "?Transport=usb", "?foo=1", "?subnet=10.0.0.0/15",
                              "?transport=usb&transport=usb", "?transport=USB", "?port=", "?port=65536", "?port=-1",
                              "?timeout=1&timeout=2", "?subnet=10.0.0.0", "?transport=network&subnet=%zz",
                              "?transport=usb&timeout=5", "?transport=usb&subnet=10.0.0.0/24"}) {
        auto r = http_get(server.port, std::string("/api/printers/discover") + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, R"({"error":{"code":"invalid_query","message":"The query parameters are invalid."}})") << query;
        EXPECT_EQ(r.header("cache-control"), "no-store");
    }
    auto post = http_request(server.port, http::verb::post, "/api/printers/discover");
    EXPECT_EQ(post.status, 405);
}

TEST(DiscoverApi, UsbOnlyStream) {
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    RawConnection connection(server.port);
    connection.send(stream_request(server.port, "/api/printers/discover?transport=usb"));
    ASSERT_TRUE(connection.read_until_closed(10s));
    const std::string& raw = connection.received();
    EXPECT_NE(raw.find("Content-Type: text/event-stream"), std::string::npos) << raw;
    EXPECT_NE(raw.find("Cache-Control: no-store"), std::string::npos) << raw;
    auto events = events_of(raw);
    ASSERT_GE(events.size(), 2u) << raw;
    EXPECT_EQ(events.front(), (std::pair<std::string, std::string>{"prepared", R"({"targets":[],"skipped":[],"total_probes":0})"}));
    const auto& last = events.back();
    EXPECT_TRUE(last.first == "completed" || last.first == "failed") << raw;
    if (last.first == "completed") {
        EXPECT_EQ(last.second, "{}");
    }
    for (const auto& e : events) EXPECT_NE(e.first, "progress");
}

TEST(DiscoverApi, StreamOverRequestedSubnets) {
    LoopbackListener printer("127.0.0.5");
    const auto port = std::to_string(printer.port());
    TempDir dir;
    write_file(dir / "printers.toml", "[front]\ntransport = \"network\"\nhost = \"127.0.0.5\"\nport = " + port +
                                          "\nprofile = \"TM-T88V\"\n");
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    RawConnection connection(server.port);
    connection.send(stream_request(server.port, "/api/printers/discover?transport=network&subnet=127.0.0.4/30&subnet=127.0.0.0%2F30&port=%2B" +
                                   port + "&timeout=500"));
    ASSERT_TRUE(connection.read_until_closed(10s)) << connection.received();
    const auto events = events_of(connection.received());
    ASSERT_GE(events.size(), 4u) << connection.received();
    EXPECT_EQ(events[0].first, "prepared");
    EXPECT_EQ(events[0].second,
              R"({"targets":[{"subnet":"127.0.0.4/30","interface":null,"hosts":2},{"subnet":"127.0.0.0/30","interface":"lo","hosts":1}],"skipped":[],"total_probes":3})");
    EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"progress", R"({"completed":0,"total":3})"}));
    std::vector<std::string> printers;
    for (const auto& e : events)
        if (e.first == "printer") printers.push_back(e.second);
    // Found through a subnet without a local address: no "interface" key. Configured in the
    // inventory that serve was given.
    EXPECT_EQ(printers, (std::vector<std::string>{
                            R"({"transport":"network","configured_names":["front"],"configured_profile":"TM-T88V","connection":{"type":"network","host":"127.0.0.5","port":)" +
                            port + "}}"}));
    EXPECT_EQ(events[events.size() - 2], (std::pair<std::string, std::string>{"progress", R"({"completed":3,"total":3})"}));
    EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"completed", "{}"}));
}

TEST(DiscoverApi, FirstEventAtOnceAndAClientThatLeavesDropsTheScan) {
    LoopbackListener printer("127.0.0.5");
    SilentListener silent("127.0.0.6", printer.port());
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string target = "/api/printers/discover?transport=network&subnet=127.0.0.4/30&port=" +
                               std::to_string(printer.port()) + "&timeout=60000";
    {
        RawConnection connection(server.port);
        connection.send(stream_request(server.port, target));
        ASSERT_TRUE(connection.read_until("event: prepared", 2s)) << connection.received();
        // The find comes while the silent host is still being tried.
        ASSERT_TRUE(connection.read_until("event: printer", 5s)) << connection.received();
        EXPECT_EQ(connection.received().find("event: completed"), std::string::npos);
        connection.close();
    }
    // The server goes on serving, and a new stream starts from the beginning.
    EXPECT_EQ(http_get(server.port, "/health").status, 200);
    RawConnection again(server.port);
    again.send(stream_request(server.port, target));
    EXPECT_TRUE(again.read_until("event: prepared", 2s)) << again.received();
}

// ---------------------------------------------------------------- a stream that is not read

// Listeners on many loopback addresses, all on one port, counting the connections they accept.
class CountingListeners {
public:
    explicit CountingListeners(const std::vector<std::string>& addresses) {
        for (const auto& address : addresses) {
            acceptors_.emplace_back(io_);
            bind_listener(acceptors_.back(), address, port_, boost::asio::socket_base::max_listen_connections);
            port_ = acceptors_.back().local_endpoint().port();
            accept(acceptors_.back());
        }
        thread_ = std::thread([this] { io_.run(); });
    }
    ~CountingListeners() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    // The count once it has not changed for a second (a measuring window: a paused scan shows
    // only as nothing happening).
    int settled() const {
        int last = accepted_, same = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (same < 10 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            const int now = accepted_;
            same = now == last ? same + 1 : 0;
            last = now;
        }
        return last;
    }

private:
    void accept(tcp::acceptor& acceptor) {
        acceptor.async_accept([this, &acceptor](boost::system::error_code ec, tcp::socket) {
            if (ec) return;
            ++accepted_;
            accept(acceptor);
        });
    }
    boost::asio::io_context io_;
    std::list<tcp::acceptor> acceptors_;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

TEST(DiscoverApi, AStreamThatIsNotReadPausesItsScanUntilItIsReadAndClosingItStopsTheScan) {
    // 131068 probes over two /16 networks without a local address; every 1024th target listens.
    std::vector<std::string> addresses;
    for (int network = 1; network <= 2; ++network)
        for (int third = 0; third < 256; third += 4)
            addresses.push_back("127." + std::to_string(network) + "." + std::to_string(third) + ".1");
    CountingListeners printers(addresses);
    const int total = static_cast<int>(addresses.size());
    TempDir dir;
    Server server(dir / "printers.toml");
    ASSERT_TRUE(server.started()) << server.child().err();
    const std::string target = "/api/printers/discover?transport=network&subnet=127.1.0.0/16&subnet=127.2.0.0/16&port=" +
                               std::to_string(printers.port()) + "&timeout=1000";

    // A client with a small receive buffer that reads nothing: once the socket buffers (some
    // megabytes of events) and the stream's own small queue are full, the scan holds still.
    boost::asio::io_context io;
    tcp::socket client(io);
    client.open(tcp::v4());
    client.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    client.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port));
    boost::asio::write(client, boost::asio::buffer(stream_request(server.port, target)));
    const int paused = printers.settled();
    EXPECT_LT(paused, total);

    // Read, it goes on from where it stood.
    std::string received;
    ASSERT_TRUE(eventually([&] {
        char data[65536];
        const ReadSome got = read_some_for(io, client, data, sizeof data, 20ms);
        received.append(data, got.bytes);
        return printers.accepted() >= paused + 2 || got.closed || got.error;
    }, 120s)) << printers.accepted();
    EXPECT_NE(received.find("event: prepared"), std::string::npos) << received.substr(0, 500);
    EXPECT_EQ(received.find("event: completed"), std::string::npos);

    // Closed, it stops: the rest of the networks is never probed.
    client.close();
    EXPECT_LT(printers.settled(), total);
}

}  // namespace
}  // namespace kestrove::testing

// GET /api/printers/list and its event stream against the real `kestrove serve`, and the
// forwarding task of one printer-list event stream against a monitor with a fixed source.
#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "app/features/printers/list/list_routes.h"
#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/http_client.h"
#include "tests/support/counting_listener.h"
#include "tests/support/process.h"
#include "tests/support/refusing_port.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// Tests the printer list over HTTP at two levels. The first group starts the real server as a
// child process on a free loopback port, writes an inventory file, and checks the status, headers
// and JSON of plain requests and of raw event-stream connections. Listening sockets in the test
// play the reachable printers and count the connections made to them. The second group needs no
// server: it runs the forwarding coroutine on a two-thread io_context, with a monitor whose source
// and clock are constant, and reads the resulting events from a queue.
class WebServer : public ServeProcess {
public:
    // Port 0 lets the system pick a free port, so several servers can run side by side in one
    // test; the chosen one is read from `port`. The extra arguments follow the fixed ones.
    explicit WebServer(std::vector<std::string> extra, RunOptions options = {})
        : ServeProcess(ServeArguments{{"--web-listen", "127.0.0.1:0", "--no-open"}}.followed_by(extra), options) {}
};

// Both error bodies are compared whole, so key order and spacing count as well as the code and
// message.
const std::string kInvalidQuery = R"({"error":{"code":"invalid_query","message":"The query parameters are invalid."}})";
const std::string kUnavailable =
    R"({"error":{"code":"printer_inventory_unavailable","message":"Printer inventory is unavailable."}})";
// "YYYY-MM-DDTHH:MM:SS", then optionally "." and digits not ending in 0, then "Z".
bool is_rfc3339_utc(const std::string& text) {
    // Each 'd' stands for one digit and every other character for itself. Only the form is
    // checked, not the ranges of month, day or time.
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < shape.size() + 1 || text.back() != 'Z') return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because std::isdigit is undefined for negative values, which a plain
        // char can hold.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    // What lies between the 19 characters of the shape and the final 'Z'. "2026-12-18T07:54:29Z"
    // has 20 characters, so this is empty; with "29.5Z" at the end it is ".5".
    const std::string fraction = text.substr(shape.size(), text.size() - shape.size() - 1);
    if (fraction.empty()) return true;
    // Refuses a lone "." and a trailing zero such as ".50".
    if (fraction.size() < 2 || fraction[0] != '.' || fraction.back() == '0') return false;
    return fraction.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Reduces a snapshot to "name/availability" strings in the order received, so one comparison
// checks the selection, the state and the order of the printers.
std::vector<std::string> names(const nlohmann::json& snapshot) {
    std::vector<std::string> out;
    for (const auto& p : snapshot["printers"]) out.push_back(p["name"].get<std::string>() + "/" + p["availability"].get<std::string>());
    return out;
}

TEST(PrintersListRoute, FreshReadingWithTransportFilter) {
    CountingListener up;
    TempDir dir;
    const auto config = dir / "printers.toml";
    write_file(config, std::string(kUsbTable) + network_table("office", up.port()) +
                           network_table("gone", closed_loopback_port()));
    WebServer server({"--config", config.string()});
    ASSERT_NE(server.port, 0) << server.child().err();

    auto all = http_get(server.port, "/api/printers/list");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.header("cache-control"), "no-store");
    EXPECT_EQ(all.header("content-type"), "application/json");
    auto body = nlohmann::json::parse(all.body);
    // The file has desk, office, gone; the answer puts the connected printer first and then the
    // unavailable ones by name.
    EXPECT_EQ(names(body), (std::vector<std::string>{"office/connected", "desk/unavailable", "gone/unavailable"}));
    EXPECT_TRUE(body["warning"].is_null());
    EXPECT_TRUE(is_rfc3339_utc(body["updated_at"].get<std::string>())) << body["updated_at"];
    // Looking for any space works as a test of compactness only while no name or other value in
    // this inventory contains one.
    EXPECT_EQ(all.body.find(' '), std::string::npos);  // compact
    EXPECT_NE(all.body.find(R"({"name":"office","transport":"network","availability":"connected","profile":null,)"
                            R"("connection":{"type":"network","host":"127.0.0.1","port":)" +
                            std::to_string(up.port()) + "}}"),
              std::string::npos);

    // The count is taken after the full listing, so that any further connection can only come from
    // the USB request.
    const int contacted = up.accepted();
    auto usb = http_get(server.port, "/api/printers/list?transport=usb");
    EXPECT_EQ(usb.status, 200);
    EXPECT_EQ(names(nlohmann::json::parse(usb.body)), std::vector<std::string>{"desk/unavailable"});
    EXPECT_EQ(up.accepted(), contacted);  // no network connection for a USB listing

    auto network = http_get(server.port, "/api/printers/list?transport=network");
    EXPECT_EQ(names(nlohmann::json::parse(network.body)),
              (std::vector<std::string>{"office/connected", "gone/unavailable"}));
}

// More printers than are checked at once, in a file large enough to be read as a large one:
// every printer is checked and listed, in the order of the list.
TEST(PrintersListRoute, ALargeInventoryIsListedWholeAndInOrder) {
    CountingListener up;
    const RefusingPort refusing;  // 18,000 connections to a port merely closed can meet themselves
    const int closed = refusing.port();
    TempDir dir;
    const auto config = dir / "printers.toml";
    constexpr int kPrinters = 20000;
    std::string text;
    std::vector<std::string> connected, unavailable;
    for (int i = 0; i < kPrinters; ++i) {
        // Zero padding to five digits makes the order by name equal to the numeric order, so the
        // expected lists can be built in the loop without sorting.
        const std::string name = fmt::format("p{:05}", i);
        // Every tenth printer is reachable: 2,000 connected and 18,000 unavailable.
        const bool reachable = i % 10 == 0;
        text += network_table(name, reachable ? up.port() : closed);
        (reachable ? connected : unavailable).push_back(name + (reachable ? "/connected" : "/unavailable"));
    }
    // Guards the premise of the test: if the tables became shorter, the file could drop below 1
    // MiB and no longer count as large.
    ASSERT_GT(text.size(), 1024u * 1024u);
    write_file(config, text);
    WebServer server({"--config", config.string()});
    ASSERT_NE(server.port, 0) << server.child().err();
    auto all = http_get(server.port, "/api/printers/list");
    ASSERT_EQ(all.status, 200) << all.body.substr(0, 300);
    // The expected order is all connected printers, p00000, p00010 and so on, followed by all
    // unavailable ones from p00001.
    connected.insert(connected.end(), unavailable.begin(), unavailable.end());
    EXPECT_EQ(names(nlohmann::json::parse(all.body)), connected);
    // An exact count: each reachable printer is contacted once, with none skipped and none tried
    // twice.
    EXPECT_EQ(up.accepted(), kPrinters / 10);
}

TEST(PrintersListRoute, QueryErrorsAndInventoryErrors) {
    TempDir dir;
    const auto broken = dir / "broken.toml";
    // An unclosed table header is invalid TOML. The server must start all the same, because the
    // file's error is expected in the answer to a request.
    write_file(broken, "[desk\n");
    WebServer server({"--config", broken.string()});
    ASSERT_NE(server.port, 0) << server.child().err();
    // The inventory is broken throughout, so a 400 here instead of a 500 shows that the query is
    // judged before an inventory error is reported. A repeated transport is refused even when both
    // values agree, and the events route refuses even a transport that the list route accepts.
    for (const char* target : {"/api/printers/list?transport=usb&transport=usb", "/api/printers/list?transport=usb&transport=network",
                               "/api/printers/list?transport=serial", "/api/printers/list?transport=",
                               "/api/printers/list?other=1", "/api/printers/list?transport=usb&x=1",
                               "/api/printers/list/events?transport=usb", "/api/printers/list/events?x"}) {
        auto answer = http_get(server.port, target);
        EXPECT_EQ(answer.status, 400) << target;
        EXPECT_EQ(answer.body, kInvalidQuery) << target;
        EXPECT_EQ(answer.header("cache-control"), "no-store") << target;
    }
    auto failed = http_get(server.port, "/api/printers/list");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, kUnavailable);
    EXPECT_EQ(failed.header("cache-control"), "no-store");

    auto wrong_method = http_request(server.port, http::verb::post, "/api/printers/list");
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.header("allow"), "GET, HEAD");

    // A file named explicitly must exist: its absence gives the same error as a broken one,
    // whereas at the default location below it means an empty list without a warning.
    WebServer missing({"--config", (dir / "missing.toml").string()});
    ASSERT_NE(missing.port, 0);
    EXPECT_EQ(http_get(missing.port, "/api/printers/list").body, kUnavailable);

    WebServer default_location({});  // a fresh configuration directory without printers.toml
    ASSERT_NE(default_location.port, 0);
    auto empty = http_get(default_location.port, "/api/printers/list");
    EXPECT_EQ(empty.status, 200);
    auto body = nlohmann::json::parse(empty.body);
    EXPECT_TRUE(body["printers"].empty());
    EXPECT_TRUE(body["warning"].is_null());
}

// The events received so far, each the JSON text of one "data: " line.
std::vector<std::string> events(const std::string& received) {
    // Works on the raw bytes of the connection. Until the blank line that ends the headers has
    // arrived there are no events, and the result is empty.
    std::vector<std::string> out;
    const auto body = received.find("\r\n\r\n");
    if (body == std::string::npos) return out;
    // Chunked transfer: the event texts sit between chunk sizes; each is "data: " + JSON + "\n\n".
    std::size_t at = body;
    // Searching for the prefix steps over the chunk sizes between events. This relies on each
    // event lying within a single chunk, as a size line inside the JSON would end up in the text.
    while ((at = received.find("data: ", at)) != std::string::npos) {
        const auto end = received.find("\n\n", at);
        // The last event has not arrived in full; it is left for a later call, which parses
        // everything again from the start.
        if (end == std::string::npos) break;
        // 6 is the length of "data: ". For "data: {}\n\n" found at 0, the end is at 8, the text is
        // the 2 characters from 6, and the search resumes at 10.
        out.push_back(received.substr(at + 6, end - at - 6));
        at = end + 2;
    }
    return out;
}

// The count is the total since the connection was opened, not the number of new events, so a
// caller waiting for one more passes the present number plus one. Gives false if the timeout
// passes first.
bool wait_events(RawConnection& stream, std::size_t count, std::chrono::milliseconds timeout) {
    return eventually([&] {
        // Each read is kept to 50 ms so that the count is checked again often; the current length
        // is passed so that the search concerns new bytes, not the end of an earlier event.
        stream.read_until("\n\n", 50ms, stream.received().size());
        return events(stream.received()).size() >= count;
    }, timeout);
}

TEST(PrinterEventsRoute, FirstEventAtOnceThenEveryChangeAndCtrlCEndsTheStreams) {
    CountingListener up;
    TempDir dir;
    const auto config = dir / "printers.toml";
    write_file(config, network_table("office", up.port()));
    WebServer server({"--config", config.string()});
    ASSERT_NE(server.port, 0) << server.child().err();
    const std::string request = "GET /api/printers/list/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server.port) + "\r\n\r\n";

    RawConnection first(server.port);
    first.send(request);
    ASSERT_TRUE(wait_events(first, 1, 5s)) << first.received();
    const auto& head = first.received();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos) << head;
    // Without an "event:" field, a browser's EventSource delivers the event as an ordinary
    // "message".
    EXPECT_EQ(head.find("event:"), std::string::npos);
    const auto first_event = nlohmann::json::parse(events(head)[0]);
    EXPECT_EQ(names(first_event), std::vector<std::string>{"office/connected"});

    // A second stream gets the snapshot the monitor holds, at once.
    RawConnection second(server.port);
    second.send(request);
    // 1.5 seconds is well below the 5 seconds between cycles, so waiting for the next cycle would
    // usually fail here. The equal text below, updated_at included, shows that it is the same
    // snapshot.
    ASSERT_TRUE(wait_events(second, 1, 1500ms)) << second.received();
    EXPECT_EQ(events(second.received())[0], events(first.received())[0]);

    // A change of the inventory reaches both streams with the next cycle.
    write_file(config, network_table("office", up.port()) + network_table("annex", up.port()));
    // A cycle already under way may still send the old inventory, so the loop reads on until the
    // new name appears. 12 seconds leave room for two cycles.
    ASSERT_TRUE(eventually([&] {
        wait_events(first, events(first.received()).size() + 1, 200ms);
        return first.received().find("\"annex\"") != std::string::npos;
    }, 12s)) << first.received();
    // A shorter limit is enough, because events for this stream arrive in its socket while the
    // first stream is being read.
    ASSERT_TRUE(eventually([&] {
        wait_events(second, events(second.received()).size() + 1, 200ms);
        return second.received().find("\"annex\"") != std::string::npos;
    }, 6s));
    auto all = events(first.received());
    const auto last = nlohmann::json::parse(all.back());
    // The order is by name, not by position in the file, where office comes first.
    EXPECT_EQ(names(last), (std::vector<std::string>{"annex/connected", "office/connected"}));
    // Comparing text orders the times correctly here: both are UTC with fields of fixed width, and
    // as the cycles lie seconds apart, the difference shows before any fraction.
    EXPECT_GT(last["updated_at"].get<std::string>(), first_event["updated_at"].get<std::string>());

    // Both streams are still open when the signal is sent. The server has to close them itself and
    // then exit with 0, rather than wait for the clients to leave.
    server.child().signal(SIGINT);
    EXPECT_TRUE(first.read_until_closed(5s));
    EXPECT_TRUE(second.read_until_closed(5s));
    auto result = server.child().wait(10s);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
}  // namespace kestrove::testing

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class FixedSource final : public SnapshotSource {
public:
    // Atomic because snapshot() runs on the context's threads, not on the test thread.
    std::atomic<int> calls{0};
    asio::awaitable<Result<PrinterListReading, ApplicationError>> snapshot(std::optional<std::filesystem::path>,
                                                                           std::optional<PrinterTransport>) override {
        ++calls;
        PrinterListReading reading;
        reading.printers.push_back(
            SnapshotPrinter{"office", std::nullopt, NetworkEndpoint{"h", 1}, Availability::Connected});
        co_return reading;
    }
};

class FixedClock final : public Clock {
public:
    // The constant is day 20805 since 1970 plus 28469 seconds (7 × 3600 + 54 × 60 + 29), hence the
    // fixed "2026-12-18T07:54:29Z" in the expected event.
    SnapshotTime now() override { return SnapshotTime{std::chrono::seconds(1797580469)}; }
};

class ForwardTest : public ::testing::Test {
protected:
    // The guard keeps run() from returning while no coroutine is pending. The threads must be
    // running before a test waits on a future, since nothing else drives the context.
    ForwardTest() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        monitor_ = new_printer_monitor(std::nullopt, source_, std::make_shared<FixedClock>(), io_.get_executor());
    }
    // The threads are joined before any member is destroyed, so no handler can touch the monitor
    // or the queue afterwards; destroying a joinable std::thread would end the process.
    ~ForwardTest() override {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    // Starts the task; `ended` turns true when it has closed the queue's writing end.
    void start(web::ShutdownFlag::Receiver shutdown) {
        asio::co_spawn(io_, forward_printer_snapshots(subscribe_monitor(monitor_), queue_, std::move(shutdown)),
                       asio::detached);
    }
    // Reads one event as the client would. A timeout and the end of the queue both come back as
    // nullopt.
    std::optional<std::string> receive() {
        auto future = asio::co_spawn(io_, queue_->receive(), asio::use_future);
        if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    // Tries for about 3 seconds, 300 times 10 ms. The condition is evaluated once more for the
    // result, so it must be free of side effects.
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 300 && !condition(); ++i) std::this_thread::sleep_for(10ms);
        return condition();
    }

    // Declared first and so destroyed last: the guard, the threads and the monitor's executor all
    // refer to it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<FixedSource> source_ = std::make_shared<FixedSource>();
    std::shared_ptr<PrinterMonitor> monitor_;
    std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
};

TEST_F(ForwardTest, OneUnnamedEventPerSnapshotAndAClosedClientStopsThePollTask) {
    auto [sender, receiver] = web::ShutdownFlag::make(false);
    start(receiver);
    auto event = receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event,
              "data: {\"updated_at\":\"2026-12-18T07:54:29Z\",\"warning\":null,\"printers\":[{\"name\":\"office\","
              "\"transport\":\"network\",\"availability\":\"connected\",\"profile\":null,\"connection\":"
              "{\"type\":\"network\",\"host\":\"h\",\"port\":1}}]}\n\n");
    // The content cannot change with these fixed parts, so only the arrival of a second event is
    // checked.
    refresh_monitor(monitor_);
    EXPECT_TRUE(receive());
    EXPECT_TRUE(monitor_->has_poll_task());

    queue_->close_reader();  // the client went away
    EXPECT_TRUE(eventually([&] { return monitor_->subscribers() == 0; }));
    // No polling here: the task has to be gone by the time the last subscriber is.
    EXPECT_FALSE(monitor_->has_poll_task());
}

TEST_F(ForwardTest, ShutdownEndsTheStream) {
    auto [sender, receiver] = web::ShutdownFlag::make(false);
    start(receiver);
    // Waiting for the first event makes sure that the stream is running before shutdown is
    // signalled.
    ASSERT_TRUE(receive());
    sender.send(true);
    // The writer ends: nothing more is received.
    auto future = asio::co_spawn(io_, queue_->receive(), asio::use_future);
    // Separates a real end of the queue from a timeout, which receive() would report alike.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return monitor_->subscribers() == 0; }));
}

TEST_F(ForwardTest, StreamsOfOneSnapshotShareItsSerialisation) {
    auto [sender, receiver] = web::ShutdownFlag::make(false);
    start(receiver);
    auto other_queue = std::make_shared<EventQueue>();
    // The second stream has its own subscription and queue but the same shutdown flag, so both
    // depend on one monitor.
    asio::co_spawn(io_, forward_printer_snapshots(subscribe_monitor(monitor_), other_queue, receiver), asio::detached);
    auto first = receive();
    auto other = asio::co_spawn(io_, other_queue->receive(), asio::use_future);
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    auto second = other.get();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);

    // Both watchers hold the one published snapshot, serialised once for both.
    auto a = subscribe_monitor(monitor_);
    auto b = subscribe_monitor(monitor_);
    auto shared_a = asio::co_spawn(io_, a.next_shared(), asio::use_future).get();
    auto shared_b = asio::co_spawn(io_, b.next_shared(), asio::use_future).get();
    ASSERT_TRUE(shared_a);
    // Compares the pointers, not the contents: both watchers must hold the same snapshot object.
    EXPECT_EQ(shared_a, shared_b);
    int made = 0;
    auto make = [&](const InventorySnapshot& s) {
        ++made;
        return snapshot_json(s);
    };
    // The same address means one stored text. `made` stays 0 if a stream has already serialised
    // this snapshot, and is 1 otherwise.
    EXPECT_EQ(&shared_a->serialised(make), &shared_b->serialised(make));
    EXPECT_LE(made, 1);
    // This queue is not the fixture's, so the test itself tells its forwarding task that the
    // reader is gone.
    other_queue->close_reader();
}

}  // namespace
}  // namespace kestrove

// The web server in-process on loopback, for what a black-box test cannot see: whether the
// tasks behind a connection are freed when its client goes away or the server's context is
// stopped, and which handlers run to their end when a client closes or pipelines.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/http/listen.h"
#include "app/http/server.h"
#include "app/features/serve/status_routes.h"
#include "app/features/serve/web_state.h"
#include "tests/support/http_client.h"

namespace kestrove::serve {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;
using kestrove::testing::eventually;
using kestrove::testing::RawConnection;

// The queues of the status streams opened so far, seen through the real handler.
std::mutex g_mutex;
// Weak, so that recording a queue does not keep it alive: an entry expires once the server has
// dropped its last reference. Guarded by g_mutex, because handlers run on several threads.
std::vector<std::weak_ptr<EventQueue>> g_queues;
// Atomic because the server threads count while the test thread reads.
std::atomic<int> g_slow_finished{0}, g_slow_cancelled{0};

asio::awaitable<web::Reply> recorded_status_events(web::Request& request) {
    auto answering = status_events_handler(request);
    web::Reply reply = co_await std::move(answering);
    // Locked only after the await, since a coroutine may resume on another thread and a mutex must
    // be unlocked by the thread that locked it. The queue is recorded before the reply is
    // returned, so a client that has read an event is already counted.
    std::lock_guard lock(g_mutex);
    g_queues.push_back(reply.events);
    co_return reply;
}

// Answers after 300 ms unless cancelled first.
asio::awaitable<web::Reply> slow_handler(web::Request&) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    // as_tuple delivers a cancellation as an error code instead of an exception, so both outcomes
    // reach the counters below.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        ++g_slow_cancelled;
    } else {
        ++g_slow_finished;
    }
    co_return web::plain_response(web::http::status::ok);
}

// Takes g_mutex, which is not recursive, so callers must not hold it.
std::size_t live_queues() {
    std::lock_guard lock(g_mutex);
    std::size_t n = 0;
    for (const auto& q : g_queues) n += !q.expired();
    return n;
}

// Runs the real server and router on one io_context shared by four threads, while the test thread
// plays the clients. A test may destroy the context itself and then look at what is left.
class EventStreams : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The queues and counters are globals that outlive a fixture, so each test has to
            // start them afresh.
            std::lock_guard lock(g_mutex);
            g_queues.clear();
        }
        g_slow_finished = 0;
        g_slow_cancelled = 0;
        auto web = bind_first_free_port_on(io_->get_executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0), 0, 0);
        ASSERT_TRUE(web);
        // Port 0 let the system choose, so the real port is read back here, before the listener is
        // moved into the server.
        port_ = web->local_endpoint().port();
        auto router = std::make_shared<web::Router>();
        router->get("/api/status/events", recorded_status_events);
        router->get("/slow", slow_handler);
        auto state = std::make_shared<WebState>();
        state->job_store = capture::new_job_store(RenderSettings{.profile = "REFERENCE"});
        auto [sender, receiver] = web::ShutdownFlag::make(false);
        shutdown_ = std::move(sender);
        state->shutdown = receiver;
        state_ = state;
        web::ServerLimits limits;
        limits.event_keep_alive = std::chrono::minutes(5);  // no idle write finds the client gone
        server_ = std::make_shared<web::HttpServer>(std::move(*web), router, state, limits);
        asio::co_spawn(*io_, run_server(server_, receiver), asio::detached);
        // Started last, so everything above is set up by a single thread.
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_->run(); });
    }

    // Static and with parameters by value: the coroutine frame owns its server reference and
    // receiver, and does not depend on the fixture.
    static asio::awaitable<void> run_server(std::shared_ptr<web::HttpServer> server, web::ShutdownFlag::Receiver flag) {
        auto stop = wait_for_shutdown(flag);
        (void)co_await server->run(std::move(stop));
    }
    static asio::awaitable<void> wait_for_shutdown(web::ShutdownFlag::Receiver flag) {
        for (;;) {
            // Read before waiting, so a flag that is already set ends the wait at once.
            if (flag.borrow_and_update()) co_return;
            const bool open = co_await flag.changed();
            if (!open) co_return;
        }
    }

    // Stops the context as a killed `serve` would, with streams still open, and destroys it.
    void stop_and_destroy() {
        work_.reset();
        // Dropping the work guard is not enough, as the pending accept and open streams keep run()
        // busy. stop() makes it return with their coroutines still suspended.
        io_->stop();
        // No thread may still be inside run() when the context is destroyed.
        for (auto& t : threads_) t.join();
        threads_.clear();
        server_.reset();
        state_.reset();
        // Comes after the fixture's own references are gone. Destroying the context destroys the
        // pending handlers and the coroutine frames suspended on them, which frees what those
        // frames own.
        io_.reset();
    }

    void TearDown() override {
        if (io_) stop_and_destroy();
    }

    std::string open_stream_request() const {
        return "GET /api/status/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    }
    std::string slow_request(bool close = false) const {
        return "GET /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
               (close ? "Connection: close\r\n" : "") + "\r\n";
    }

    // Optional so that a test can destroy it before the fixture ends. It must be declared before
    // work_, whose initializer uses it.
    std::optional<asio::io_context> io_{std::in_place};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_->get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<web::HttpServer> server_;
    std::shared_ptr<const WebState> state_;
    web::ShutdownFlag::Sender shutdown_;
    std::uint16_t port_ = 0;
};

TEST_F(EventStreams, ClientsThatGoAwayFreeTheirStreamsAtOnce) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RawConnection>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<RawConnection>(port_));
            clients.back()->send(open_stream_request());
        }
        // Having the first event proves that the stream is open and its queue recorded, which
        // makes the exact count below reliable.
        for (auto& c : clients) ASSERT_TRUE(c->read_until("\"jobs_processed\":0", 5s)) << c->received();
        EXPECT_EQ(live_queues(), 20u);
        for (auto& c : clients) c->close();
        // Long before the first idle write (minutes away) would have found them gone.
        EXPECT_TRUE(eventually([] { return live_queues() == 0; }, 5s)) << live_queues() << " streams left";
        std::lock_guard lock(g_mutex);
        g_queues.clear();
    }
    // The server still serves.
    RawConnection after(port_);
    after.send(open_stream_request());
    EXPECT_TRUE(after.read_until("\"jobs_processed\":0", 5s)) << after.received();
}

TEST_F(EventStreams, StoppedContextFreesOpenStreamsAndSessions) {
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port_));
        clients.back()->send(open_stream_request());
        ASSERT_TRUE(clients.back()->read_until("\"jobs_processed\":0", 5s)) << clients.back()->received();
    }
    // Taken before the fixture drops its reference, and weak so that it cannot itself keep the
    // state alive. The clients stay connected, so their leaving is not what frees the streams.
    std::weak_ptr<const WebState> state = state_;
    stop_and_destroy();
    EXPECT_EQ(live_queues(), 0u) << "event stream tasks outlived their context";
    EXPECT_TRUE(state.expired()) << "sessions outlived their context";
}

TEST_F(EventStreams, ResetWhileAHandlerRunsCancelsIt) {
    RawConnection client(port_);
    client.send(slow_request());
    // Gives the handler time to start but stays well inside its 300 ms wait.
    std::this_thread::sleep_for(100ms);
    client.reset();
    EXPECT_TRUE(eventually([] { return g_slow_cancelled == 1; }, 5s));
    // Goes past the moment the timer would have fired, so a handler that was still running would
    // show up as finished.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(g_slow_finished, 0);
}

// A half-close (which a close without a reset is on the wire) is a client waiting for its answer.
TEST_F(EventStreams, HalfCloseWhileAHandlerRunsIsAnswered) {
    RawConnection client(port_);
    client.send(slow_request());
    client.shutdown_send();
    // The request does not ask for a close, so the connection ends because the client has finished
    // sending.
    ASSERT_TRUE(client.read_until_closed(5s)) << client.received();
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 200 OK")) << client.received();
    EXPECT_EQ(g_slow_finished, 1);
    EXPECT_EQ(g_slow_cancelled, 0);
}

TEST_F(EventStreams, RequestPipelinedWhileAHandlerRunsIsAnsweredInTurn) {
    RawConnection client(port_);
    client.send(slow_request());
    std::this_thread::sleep_for(100ms);
    // Arrives about 100 ms into the first handler's wait. Only this request asks for a close, so
    // read_until_closed returns after both answers.
    client.send(slow_request(true));
    ASSERT_TRUE(client.read_until_closed(5s)) << client.received();
    const auto& got = client.received();
    std::size_t answers = 0;
    for (auto at = got.find("HTTP/1.1 200 OK"); at != std::string::npos; at = got.find("HTTP/1.1 200 OK", at + 1))
        ++answers;
    EXPECT_EQ(answers, 2u) << got;
    EXPECT_EQ(g_slow_finished, 2);
    EXPECT_EQ(g_slow_cancelled, 0);
}

}  // namespace
}  // namespace kestrove::serve

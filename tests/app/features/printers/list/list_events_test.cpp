// The forwarding task of one printer-list event stream, against a monitor with a fixed source.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/features/printers/list/list_routes.h"

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the forwarding coroutine of a printer-list event stream on a real io_context with two
// threads, while the source and the clock give constant answers, so that event text can be
// compared byte for byte. A snapshot passes from the source through the monitor to the task begun
// by start(), which fills the queue that receive() reads in the client's place. The test thread
// runs no handlers itself: it spawns coroutines on the context and waits for their futures or
// polls the monitor.
class FixedSource final : public SnapshotSource {
public:
    std::atomic<int> calls{0};
    asio::awaitable<Result<PrinterListReading, ApplicationError>> snapshot(std::optional<std::filesystem::path>,
                                                                           std::optional<PrinterTransport>) override {
        ++calls;
        PrinterListReading reading;
        reading.printers.push_back(
            SnapshotPrinter{"office", std::nullopt, SnapshotNetworkConnection{"h", 1}, Availability::Connected});
        co_return reading;
    }
};

class FixedClock final : public Clock {
public:
    // 1797580469 seconds are 20805 whole days and 28469 seconds, which gives 2026-12-18 07:54:29
    // UTC, the updated_at text expected below.
    SnapshotTime now() override { return SnapshotTime{std::chrono::seconds(1797580469)}; }
};

class ForwardTest : public ::testing::Test {
protected:
    // The work guard exists before the threads start, because run() returns as soon as the context
    // has nothing left to do.
    ForwardTest() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        monitor_ = new_printer_monitor(std::nullopt, source_, std::make_shared<FixedClock>(), io_.get_executor());
    }
    ~ForwardTest() override {
        work_.reset();
        // stop() makes run() return even while coroutines are suspended, so the joins below cannot
        // wait on an open stream.
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    // Starts the task; `ended` turns true when it has closed the queue's writing end.
    void start(web::ShutdownFlag::Receiver shutdown) {
        asio::co_spawn(io_, forward_printer_snapshots(subscribe_monitor(monitor_), queue_, std::move(shutdown)),
                       asio::detached);
    }
    // Gives nullopt both after 5 seconds without an answer and when the queue itself yields
    // nothing; a caller that must tell the two apart waits on its own future.
    std::optional<std::string> receive() {
        auto future = asio::co_spawn(io_, queue_->receive(), asio::use_future);
        if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 300 && !condition(); ++i) std::this_thread::sleep_for(10ms);
        return condition();
    }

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
    // Source and clock are constant, so the next snapshot has the same content; its arrival shows
    // that an unchanged reading is still sent.
    refresh_monitor(monitor_);
    EXPECT_TRUE(receive());
    EXPECT_TRUE(monitor_->has_poll_task());

    queue_->close_reader();  // the client went away
    EXPECT_TRUE(eventually([&] { return monitor_->subscribers() == 0; }));
    // Checked without a wait: the poll task must already be gone once the subscriber count reads
    // zero.
    EXPECT_FALSE(monitor_->has_poll_task());
}

TEST_F(ForwardTest, ShutdownEndsTheStream) {
    auto [sender, receiver] = web::ShutdownFlag::make(false);
    start(receiver);
    ASSERT_TRUE(receive());
    sender.send(true);
    // The writer ends: nothing more is received.
    auto future = asio::co_spawn(io_, queue_->receive(), asio::use_future);
    // Readiness is asserted separately, since receive() would turn a timeout into the same nullopt
    // that marks the end of the stream.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return monitor_->subscribers() == 0; }));
}

TEST_F(ForwardTest, StreamsOfOneSnapshotShareItsSerialisation) {
    auto [sender, receiver] = web::ShutdownFlag::make(false);
    start(receiver);
    auto other_queue = std::make_shared<EventQueue>();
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
    EXPECT_EQ(shared_a, shared_b);
    int made = 0;
    auto make = [&](const InventorySnapshot& s) {
        ++made;
        return snapshot_json(s);
    };
    // Equal addresses mean that both calls return the same stored text, not two equal copies. The
    // count may be 0, as a forwarding task may have serialised this snapshot earlier.
    EXPECT_EQ(&shared_a->serialised(make), &shared_b->serialised(make));
    EXPECT_LE(made, 1);
    other_queue->close_reader();
}

}  // namespace
}  // namespace kestrove

// The availability monitor with a scripted snapshot source and clock, on a run of two threads.
#include "app/features/printers/monitor.h"
#include "app/features/printers/printers_errors.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Reading = Result<PrinterListReading, ApplicationError>;

// Runs the real monitor on two threads with a scripted snapshot source and a clock that moves one
// second per reading. The test thread subscribes, refreshes and waits, while the polling happens
// on the io_context. Each cycle asks the source for a reading, and a published snapshot carries
// the next clock value, so its time tells which cycle it came from. The source's counters show how
// many cycles began and how many got past the hold.
class ScriptedSource final : public SnapshotSource {
public:
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    std::atomic<bool> hold{false};  // a cycle waits while set

    // The reading stays in place until it is replaced, so every later cycle returns the same
    // printers.
    void set_printers(std::vector<std::string> names) {
        std::lock_guard lock(mutex_);
        PrinterListReading reading;
        for (auto& name : names)
            reading.printers.push_back(SnapshotPrinter{name, std::nullopt, NetworkEndpoint{"127.0.0.1", 9100},
                                                       Availability::Unavailable});
        next_ = std::move(reading);
    }
    // Cycles keep failing from here on until printers are set again.
    void set_failure() {
        std::lock_guard lock(mutex_);
        next_ = Unexpected(printers_error::InvalidPrinterConfiguration{"/cfg/printers.toml", "bad table"});
    }

    // While held, the coroutine suspends on a 5 ms timer over and over instead of blocking a
    // thread, which gives a cancelled cycle points at which it can end. Such a cycle raises the
    // count of calls but not that of finished ones. The lock is taken after the last suspension,
    // so it is never held across one, and the result is a copy that leaves the script in place.
    asio::awaitable<Reading> snapshot(std::optional<std::filesystem::path>, std::optional<PrinterTransport>) override {
        ++calls;
        while (hold) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        ++finished;
        std::lock_guard lock(mutex_);
        co_return next_;
    }

private:
    std::mutex mutex_;
    Reading next_ = PrinterListReading{};
};

// The first reading is 1000 and each one adds a second, so the nth reading is 999 + n. The tests
// use this to tell whether a cycle was published.
class SteppingClock final : public Clock {
public:
    std::atomic<std::int64_t> seconds{1000};
    SnapshotTime now() override { return SnapshotTime{std::chrono::seconds(seconds++)}; }
};

class MonitorTest : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while no work is queued; without it the threads
    // could end before the monitor exists. Source and clock have member initializers, so they are
    // ready when the body passes them on.
    MonitorTest() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        monitor_ = new_printer_monitor(std::nullopt, source_, clock_, io_.get_executor());
    }
    // The monitor's reference goes first, while the threads still run. Stopping the context makes
    // run() return even if a timer is pending, and the threads have to be joined before they are
    // destroyed, since destroying a joinable std::thread ends the program.
    ~MonitorTest() override {
        monitor_.reset();
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // The next snapshot, or nothing after `limit`.
    std::optional<InventorySnapshot> next(MonitorSubscription& subscription, std::chrono::milliseconds limit = 3000ms) {
        auto future = asio::co_spawn(io_, next_snapshot(subscription), asio::use_future);
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "no snapshot within the limit";
            return std::nullopt;
        }
        return future.get();
    }
    // Whether a snapshot arrives within `limit` (the wait is abandoned otherwise).
    bool arrives_within(MonitorSubscription& subscription, std::chrono::milliseconds limit) {
        // Shared with the coroutine so that the promise still exists if this function returns
        // first.
        auto ready = std::make_shared<std::promise<void>>();
        auto result = ready->get_future();
        auto task = [&subscription, ready, limit]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            asio::steady_timer timer(co_await asio::this_coro::executor, limit);
            // Whichever finishes first cancels the other; index 0 means the snapshot won against
            // the timer.
            auto r = co_await (next_snapshot(subscription) || timer.async_wait(asio::use_awaitable));
            if (r.index() == 0) ready->set_value();
        };
        auto done = asio::co_spawn(io_, task(), asio::use_future);
        // The timer ends the race by itself, so the additional two seconds are mere slack for a
        // busy machine.
        done.wait_for(limit + 2000ms);
        return result.wait_for(0ms) == std::future_status::ready;
    }
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        // Checked once more after the deadline, so a condition met during the last sleep still
        // counts.
        return condition();
    }

    // Declared first and therefore destroyed last: the guard and the objects that use its executor
    // go before it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
    std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
    std::shared_ptr<PrinterMonitor> monitor_;
};

TEST_F(MonitorTest, PassiveUntilTheFirstSubscriptionWhichWaitsForTheFirstCycle) {
    source_->set_printers({"office"});
    refresh_monitor(monitor_);  // nobody watches: nothing happens
    // Gives the two threads time to start a cycle, if the refresh had wrongly caused one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(source_->calls, 0);
    EXPECT_FALSE(monitor_->has_poll_task());

    auto subscription = subscribe_monitor(monitor_);
    EXPECT_EQ(monitor_->subscribers(), 1u);
    EXPECT_EQ(monitor_->generation(), 1u);
    auto first = next(subscription);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->printers.size(), 1u);
    EXPECT_EQ(first->printers[0].name, "office");
    EXPECT_EQ(first->warning, std::nullopt);
    EXPECT_EQ(first->updated_at, SnapshotTime{std::chrono::seconds(1000)});
}

TEST_F(MonitorTest, RefreshEndsTheWaitAndEveryCyclePublishesALaterSnapshot) {
    auto subscription = subscribe_monitor(monitor_);
    auto first = next(subscription);
    ASSERT_TRUE(first);
    // The poll interval is 5 seconds; a refresh starts the next cycle at once.
    EXPECT_FALSE(arrives_within(subscription, 300ms));
    refresh_monitor(monitor_);
    // The limit matters: 300 ms plus 2000 ms stays well under the poll interval of 5 seconds, so a
    // snapshot in this time can come from the refresh alone.
    auto second = next(subscription, 2000ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->printers, first->printers);
    EXPECT_GT(second->updated_at, first->updated_at);
}

TEST_F(MonitorTest, FailedCyclesCarryTheWarningAndThePrintersLastPublished) {
    source_->set_failure();
    auto subscription = subscribe_monitor(monitor_);
    auto failed = next(subscription);
    ASSERT_TRUE(failed);
    // Nothing was published before this failure, so there are no earlier printers to carry over.
    EXPECT_TRUE(failed->printers.empty());
    EXPECT_EQ(failed->warning, "invalid printer configuration /cfg/printers.toml: bad table");

    source_->set_printers({"a", "b"});
    refresh_monitor(monitor_);
    auto good = next(subscription);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->warning, std::nullopt);
    EXPECT_EQ(good->printers.size(), 2u);

    source_->set_failure();
    refresh_monitor(monitor_);
    auto again = next(subscription);
    ASSERT_TRUE(again);
    // The source returned no printers this time; the list comes from the last good cycle. The time
    // still moves on, so watchers can see that the monitor is alive.
    EXPECT_EQ(again->printers, good->printers);
    EXPECT_TRUE(again->warning.has_value());
    EXPECT_GT(again->updated_at, good->updated_at);
}

TEST_F(MonitorTest, LastUnsubscribeStopsThePollTaskAndANewPeriodStartsWithTheOldSnapshot) {
    std::optional<InventorySnapshot> old;
    {
        auto a = subscribe_monitor(monitor_);
        auto b = subscribe_monitor(monitor_);
        EXPECT_EQ(monitor_->subscribers(), 2u);
        old = next(a);
        ASSERT_TRUE(old);
        EXPECT_EQ(next(b), old);  // the second watcher sees the same cycle
    }
    EXPECT_EQ(monitor_->subscribers(), 0u);
    EXPECT_FALSE(monitor_->has_poll_task());
    // The generation rises both when a period of polling starts and when it ends: 1 with the first
    // subscriber, 2 when the last one leaves, 3 with the next.
    EXPECT_EQ(monitor_->generation(), 2u);
    const int calls = source_->calls;
    refresh_monitor(monitor_);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(source_->calls, calls);

    auto later = subscribe_monitor(monitor_);
    EXPECT_EQ(monitor_->generation(), 3u);
    // The short limit shows that the old snapshot is waiting already. The one after it has to come
    // from a new cycle, hence the later time.
    EXPECT_EQ(next(later, 100ms), old);  // at once: the snapshot left from the earlier period
    auto fresh = next(later);
    ASSERT_TRUE(fresh);
    EXPECT_GT(fresh->updated_at, old->updated_at);
}

TEST_F(MonitorTest, OneOfTwoSubscribersLeavingKeepsPolling) {
    auto a = subscribe_monitor(monitor_);
    {
        auto b = subscribe_monitor(monitor_);
        ASSERT_TRUE(next(b));
    }
    EXPECT_EQ(monitor_->subscribers(), 1u);
    EXPECT_TRUE(monitor_->has_poll_task());
    // Each subscription tracks what it has seen by itself, so the first snapshot is still new to
    // this one although the other has read it.
    ASSERT_TRUE(next(a));
    refresh_monitor(monitor_);
    EXPECT_TRUE(next(a));
}

TEST_F(MonitorTest, DroppingTheLastSubscriptionDuringACyclePublishesNothingForIt) {
    // Set before subscribing, so that the very first cycle is caught in the source.
    source_->hold = true;
    {
        auto subscription = subscribe_monitor(monitor_);
        ASSERT_TRUE(eventually([&] { return source_->calls == 1; }));
    }
    // The cycle is abandoned at its next suspension point.
    std::this_thread::sleep_for(50ms);
    source_->hold = false;
    std::this_thread::sleep_for(100ms);
    // The hold is already released, so a cycle that had survived would have finished within the
    // sleep above.
    EXPECT_EQ(source_->finished, 0);

    auto subscription = subscribe_monitor(monitor_);
    auto first = next(subscription);
    ASSERT_TRUE(first);
    // One call belongs to the abandoned cycle and one to the new period. The time of 1000 below
    // shows that the abandoned one never read the clock.
    EXPECT_EQ(source_->calls, 2);
    EXPECT_EQ(first->updated_at, SnapshotTime{std::chrono::seconds(1000)});  // the first published one
}

TEST_F(MonitorTest, TwoRefreshesDuringOneCycleCauseOneExtraCycle) {
    auto subscription = subscribe_monitor(monitor_);
    ASSERT_TRUE(next(subscription));
    source_->hold = true;
    refresh_monitor(monitor_);
    // Once the second call has begun, the cycle is under way, so the next two refreshes fall
    // inside it and not before it.
    ASSERT_TRUE(eventually([&] { return source_->calls == 2; }));
    refresh_monitor(monitor_);
    refresh_monitor(monitor_);
    source_->hold = false;
    // The held cycle and the one extra cycle both publish; a watcher slower than both skips to the second.
    auto snapshot = next(subscription);
    ASSERT_TRUE(snapshot);
    // The first cycle took 1000, the held one 1001 and the extra one 1002. Which of the last two
    // arrives first depends on how fast this thread wakes up, so both ways are accepted.
    if (snapshot->updated_at != SnapshotTime{std::chrono::seconds(1002)}) {
        EXPECT_EQ(snapshot->updated_at, SnapshotTime{std::chrono::seconds(1001)});
        snapshot = next(subscription);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->updated_at, SnapshotTime{std::chrono::seconds(1002)});
    }
    // Long enough for a wrongly queued fourth cycle to show, yet far below the poll interval,
    // which would start one of its own.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(source_->calls, 3);
}

TEST_F(MonitorTest, ASlowWatcherSkipsToTheNewestSnapshot) {
    auto subscription = subscribe_monitor(monitor_);
    ASSERT_TRUE(next(subscription));
    for (int cycle = 2; cycle <= 4; ++cycle) {
        refresh_monitor(monitor_);
        // Waiting for each cycle keeps the refreshes from merging into one. The source counts a
        // cycle as finished before the monitor publishes it, so the short sleep leaves time for
        // that.
        ASSERT_TRUE(eventually([&] { return source_->finished == cycle; }));
        std::this_thread::sleep_for(20ms);
    }
    auto newest = next(subscription);
    ASSERT_TRUE(newest);
    // Four cycles took the times 1000 to 1003; the two in between are skipped and, as the next
    // check shows, not delivered later.
    EXPECT_EQ(newest->updated_at, SnapshotTime{std::chrono::seconds(1003)});
    EXPECT_FALSE(arrives_within(subscription, 200ms));
}

}  // namespace
}  // namespace kestrove

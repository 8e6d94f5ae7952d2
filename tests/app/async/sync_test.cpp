/*
 * Drives the watch channel, the read-write lock, the wait list and the one-slot event queue with
 * coroutines spawned on a local io_context. Where a test steps the context with poll(), only
 * handlers that are ready run, so the checks between steps need no sleeping. Waits that must not
 * end by themselves sit on a timer set to the maximum time point, which a test ends with cancel().
 * The later tests look at lifetime: weak pointers and use counts show whether a finished,
 * cancelled or abandoned wait still keeps its coroutine frame.
 */
#include "app/async/sync.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The initial 0 never shows up in `seen`: a fresh receiver counts it as known and waits for the
// first send. The values 1 and 2 are sent while the context is not running, so the receiver wakes
// once and borrow() reads 2.
TEST(Watch, ReceiversSeeOnlyTheLatestValueAndTheSenderGoing) {
    asio::io_context io;
    auto [sender, receiver] = Watch<int>::make(0);
    std::vector<int> seen;
    bool closed = false;
    // co_spawn keeps the lambda object for as long as its coroutine runs, so the receiver copied
    // into it lives until the loop ends.
    asio::co_spawn(io, [&, r = receiver]() mutable -> asio::awaitable<void> {
        while (co_await r.changed()) seen.push_back(r.borrow());
        closed = true;
    }, asio::detached);
    io.poll();
    sender.send(1);
    sender.send(2);  // folded into one change
    io.poll();
    // 2 is already the current value, so nothing is sent and `seen` gets no second 2.
    EXPECT_FALSE(sender.send_if_changed(2));
    EXPECT_TRUE(sender.send_if_changed(3));
    io.poll();
    // Closing makes changed() yield false, which is the only way out of the receiver's loop.
    sender.close();
    io.poll();
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_TRUE(closed);
}

TEST(AsyncRwLock, WriterWaitsForReadersAndHoldsBackLaterReaders) {
    asio::io_context io;
    AsyncRwLock lock;
    std::vector<std::string> order;
    // as_tuple, used on this gate below, turns the cancellation into a plain result. Without it
    // the wait would throw and r1 would never note its "-".
    asio::steady_timer gate(io, std::chrono::steady_clock::time_point::max());
    // Both lambdas capture by reference and their coroutines reach the captures through the lambda
    // objects, so these must stay in scope until io.run() has finished the coroutines.
    auto reader = [&](std::string name, bool hold) -> asio::awaitable<void> {
        auto guard = co_await lock.read();
        order.push_back(name + "+");
        if (hold) co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        order.push_back(name + "-");
    };
    auto writer = [&]() -> asio::awaitable<void> {
        auto guard = co_await lock.write();
        order.push_back("w");
    };
    asio::co_spawn(io, reader("r1", true), asio::detached);
    // A poll after each spawn fixes the order of arrival: r1 holds the lock, then the writer
    // queues, then r2.
    io.poll();
    asio::co_spawn(io, writer(), asio::detached);
    io.poll();
    asio::co_spawn(io, reader("r2", false), asio::detached);
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"r1+"}));  // r2 queues behind the writer
    // r1 resumes and drops its guard when its coroutine ends; that lets the writer in, and the
    // writer's guard going lets r2 in.
    gate.cancel();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"r1+", "r1-", "w", "r2+", "r2-"}));
}

TEST(WaitList, CancelledWaitCompletesAndLeavesNothingBehind) {
    asio::io_context io;
    WaitList list;
    bool flag = false;
    int result = -1;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, std::chrono::milliseconds(20));
        // The || operator cancels the loser and then waits for it to complete as well, so `result`
        // is set only if the cancelled wait really finishes.
        auto r = co_await (list.wait_until([&] { return flag; }) || timer.async_wait(asio::use_awaitable));
        result = static_cast<int>(r.index());
    }, asio::detached);
    io.run();
    EXPECT_EQ(result, 1);  // the timer won; the wait was cancelled
}

TEST(EventQueue, OneSlotAndEitherSideGoing) {
    asio::io_context io;
    auto queue = std::make_shared<EventQueue>();
    std::vector<std::string> got;
    int sent = 0;
    // Starts as true so that the false expected at the end can only come from send().
    bool last_send = true;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i)
            if (co_await queue->send(fmt::format("e{}", i))) ++sent;
        queue->close_writer();
    }, asio::detached);
    io.poll();
    // e0 fills the slot and its send completes; e1 finds the slot taken and stays suspended until
    // the receiver runs.
    EXPECT_EQ(sent, 1);  // the second waits for the slot
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        while (auto e = co_await queue->receive()) got.push_back(*e);
    }, asio::detached);
    io.run();
    // Events accepted before close_writer() still arrive: e2 is delivered before receive() comes
    // back empty and ends the loop.
    EXPECT_EQ(got, (std::vector<std::string>{"e0", "e1", "e2"}));
    // run() returned because it ran out of work, which leaves the context stopped; without
    // restart() the next run() would return at once.
    io.restart();
    auto gone = std::make_shared<EventQueue>();
    // This queue is empty, so the failed send below is due to the closed reader and not to a full
    // slot.
    gone->close_reader();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { last_send = co_await gone->send("x"); }, asio::detached);
    io.run();
    EXPECT_FALSE(last_send);
}

}  // namespace
}  // namespace kestrove

namespace kestrove {
namespace {

TEST(WaitList, LoserOfARaceOnManyThreadsIsCancelled) {
    asio::io_context io;
    WaitList never, now;
    std::atomic<int> finished{0};
    // All 50 coroutines share one strand: their handlers move between the four threads but never
    // run at the same time.
    auto strand = asio::make_strand(io);
    for (int i = 0; i < 50; ++i) {
        asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
            auto a = [&]() -> asio::awaitable<int> {
                co_await never.wait_until([] { return false; });
                co_return 0;
            };
            auto b = [&]() -> asio::awaitable<int> {
                co_await now.wait_until([] { return true; });
                co_return 1;
            };
            // b's condition holds from the start and a's never does, so b wins with index 1, but
            // only once the cancelled a has completed too.
            auto r = co_await (a() || b());
            if (r.index() == 1) ++finished;
        }, asio::detached);
    }
    std::vector<std::thread> threads;
    // The threads return early when no work is left. The three seconds are a limit: a cancellation
    // that got lost shows as a count below 50, not as a hang.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run_for(std::chrono::seconds(3)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(finished.load(), 50);
}

}  // namespace
}  // namespace kestrove

namespace kestrove {
namespace {

// What a waiting task owns, as a session owns its event queue: the wait list that stores the
// task's own handler.
struct Owned {
    WaitList waits;
    Watch<int>::Receiver changes;
};

// Taking the pointer by value puts a share of the ownership in the frame, which closes the cycle
// of frame, wait list and handler.
asio::awaitable<void> wait_forever(std::shared_ptr<Owned> owned) {
    co_await owned->waits.wait_until([] { return false; });
}

// None of the three branches can finish: the condition is false, the sender stays alive and
// silent, and the timer never expires. The frame is thus held by three kinds of pending wait at
// once.
asio::awaitable<void> wait_in_a_race(std::shared_ptr<Owned> owned) {
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto waiting = owned->waits.wait_until([] { return false; });
    auto changing = owned->changes.changed();
    auto timing = never.async_wait(asio::use_awaitable);
    auto race = std::move(waiting) || std::move(changing) || std::move(timing);
    (void)co_await std::move(race);
}

// A wait still pending when its context goes away is destroyed with the context, and with it the
// frame of the task that waits, although that frame owns the wait list (a cycle).
TEST(WaitList, PendingWaitsGoWithTheirContext) {
    enum class How { Poll, StrandPoll, ThreadsThenStop };
    for (auto how : {How::Poll, How::StrandPoll, How::ThreadsThenStop}) {
        // Declared outside the inner block so that the sender outlives the context; were it to go
        // first, changed() could end by itself.
        auto [sender, receiver] = Watch<int>::make(0);
        std::vector<std::weak_ptr<Owned>> owned;
        {
            // The optional lets the test destroy the context at a chosen point and look at the
            // weak pointers afterwards.
            std::optional<asio::io_context> io(std::in_place);
            auto guard = asio::make_work_guard(*io);
            for (int i = 0; i < 8; ++i) {
                auto o = std::make_shared<Owned>();
                o->changes = receiver;
                owned.push_back(o);
                auto strand = asio::make_strand(*io);
                // Odd tasks race and even ones wait plainly, four of each per case.
                auto task = i % 2 ? wait_in_a_race(o) : wait_forever(o);
                if (how == How::Poll) {
                    asio::co_spawn(*io, std::move(task), asio::detached);
                } else {
                    asio::co_spawn(strand, std::move(task), asio::detached);
                }
            }
            if (how == How::ThreadsThenStop) {
                std::vector<std::thread> threads;
                for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io->run(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                io->stop();
                // No thread may still be inside run() when the context is destroyed below.
                for (auto& t : threads) t.join();
            } else {
                io->poll();
            }
            // The loop's own shared pointers are gone by now, so only the task frames keep these
            // objects.
            for (const auto& w : owned) EXPECT_FALSE(w.expired());  // still waiting
            // The guard refers to the context and must let go of it before the context is
            // destroyed.
            guard.reset();
            io.reset();
        }
        for (std::size_t i = 0; i < owned.size(); ++i)
            EXPECT_TRUE(owned[i].expired()) << "task " << i << " of case " << static_cast<int>(how);
    }
}

// Completed and cancelled waits leave no entry behind that would keep their frames. The race
// is lost to `other` when the test cancels it (not after some time, which a loaded machine
// could reach before every wait has started).
asio::awaitable<void> wait_or_time_out(std::shared_ptr<Owned> owned, const bool& flag, asio::steady_timer& other) {
    auto waiting = owned->waits.wait_until([&] { return flag; });
    auto timing = other.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(waiting) || std::move(timing);
    (void)co_await std::move(race);
}

TEST(WaitList, FinishedWaitsKeepNothing) {
    asio::io_context io;
    auto o = std::make_shared<Owned>();
    bool flag = false;
    asio::steady_timer never(io, asio::steady_timer::time_point::max());
    asio::steady_timer cancelled(io, asio::steady_timer::time_point::max());
    // Even tasks race against `cancelled` and odd ones against `never`, so the count of waiters
    // goes from 200 to 100 on the cancel and to 0 on the notify.
    for (int i = 0; i < 200; ++i)
        asio::co_spawn(io, wait_or_time_out(o, flag, i % 2 == 0 ? cancelled : never), asio::detached);
    io.poll();
    EXPECT_EQ(o->waits.waiting(), 200u);
    cancelled.cancel();  // the other branch wins half of the races
    io.poll();
    EXPECT_EQ(o->waits.waiting(), 100u);
    {
        std::lock_guard lock(o->waits.mutex());
        flag = true;
    }
    o->waits.notify_all();
    io.poll();
    EXPECT_EQ(o->waits.waiting(), 0u);
    never.cancel();
    io.run();
    // Each of the 200 frames held a copy of the pointer; a count of 1 means that all of them are
    // gone.
    EXPECT_EQ(o.use_count(), 1);
}

}  // namespace
}  // namespace kestrove

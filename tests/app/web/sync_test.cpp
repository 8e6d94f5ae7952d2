/*
 * Runs the coroutine primitives for values, locks, waits and events on a Boost.Asio io_context and
 * checks what their users observe. Most steps are driven by poll(), which runs whatever is ready
 * and returns, so a coroutine stops at a known await before the test makes its next move.
 * Coroutines record their progress in local variables of the test, and the order of those records
 * is the result. run() is used where the remaining work should finish by itself. The last test
 * instead shares one context among several threads.
 */
#include "app/web/sync.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrove::web {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST(Watch, ReceiversSeeOnlyTheLatestValueAndTheSenderGoing) {
    asio::io_context io;
    auto [sender, receiver] = Watch<int>::make(0);
    std::vector<int> seen;
    bool closed = false;
    asio::co_spawn(io, [&, r = receiver]() mutable -> asio::awaitable<void> {
        while (co_await r.changed()) seen.push_back(r.borrow());
        closed = true;
    }, asio::detached);
    // Lets the receiver reach changed() and suspend. The initial 0 is not reported as a change.
    io.poll();
    sender.send(1);
    sender.send(2);  // folded into one change
    io.poll();
    // The value held is already 2, so nothing is sent and the receiver is not woken.
    EXPECT_FALSE(sender.send_if_changed(2));
    EXPECT_TRUE(sender.send_if_changed(3));
    io.poll();
    // Closing makes changed() return false, which ends the receiver's loop.
    sender.close();
    io.poll();
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_TRUE(closed);
}

TEST(AsyncRwLock, WriterWaitsForReadersAndHoldsBackLaterReaders) {
    asio::io_context io;
    AsyncRwLock lock;
    std::vector<std::string> order;
    // A timer that never expires serves as a gate: r1 keeps its read guard until the timer is
    // cancelled.
    asio::steady_timer gate(io, std::chrono::steady_clock::time_point::max());
    auto reader = [&](std::string name, bool hold) -> asio::awaitable<void> {
        auto guard = co_await lock.read();
        order.push_back(name + "+");
        // as_tuple hands the cancellation over as a value. Without it the await would throw and
        // "r1-" would never be recorded.
        if (hold) co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        order.push_back(name + "-");
    };
    auto writer = [&]() -> asio::awaitable<void> {
        auto guard = co_await lock.write();
        order.push_back("w");
    };
    asio::co_spawn(io, reader("r1", true), asio::detached);
    io.poll();
    asio::co_spawn(io, writer(), asio::detached);
    io.poll();
    asio::co_spawn(io, reader("r2", false), asio::detached);
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"r1+"}));  // r2 queues behind the writer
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
        // The || operator cancels the loser and waits for it to end before it returns. A wait that
        // ignored cancellation would therefore keep run() from returning, as the flag is never
        // set.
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
    bool last_send = true;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i)
            if (co_await queue->send("e" + std::to_string(i))) ++sent;
        queue->close_writer();
    }, asio::detached);
    io.poll();
    // "e0" fills the only slot and its send completes; the send of "e1" is suspended until a
    // receiver takes "e0".
    EXPECT_EQ(sent, 1);  // the second waits for the slot
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        while (auto e = co_await queue->receive()) got.push_back(*e);
    }, asio::detached);
    io.run();
    EXPECT_EQ(got, (std::vector<std::string>{"e0", "e1", "e2"}));
    // run() stopped the context when it ran out of work; without a restart the next run() would
    // return at once.
    io.restart();
    auto gone = std::make_shared<EventQueue>();
    gone->close_reader();
    // last_send starts as true, so the false checked below can only come from this send.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { last_send = co_await gone->send("x"); }, asio::detached);
    io.run();
    EXPECT_FALSE(last_send);
}

}  // namespace
}  // namespace kestrove::web

namespace kestrove::web {
namespace {

TEST(WaitList, LoserOfARaceOnManyThreadsIsCancelled) {
    asio::io_context io;
    WaitList never, now;
    std::atomic<int> finished{0};
    // One strand for all 50 coroutines: they may move between threads, but no two run at the same
    // time, so the shared wait lists are not entered concurrently.
    auto strand = asio::make_strand(io);
    for (int i = 0; i < 50; ++i) {
        asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
            auto a = [&]() -> asio::awaitable<int> {
                // The condition is never true, so this side can end only by being cancelled.
                co_await never.wait_until([] { return false; });
                co_return 0;
            };
            auto b = [&]() -> asio::awaitable<int> {
                co_await now.wait_until([] { return true; });
                co_return 1;
            };
            auto r = co_await (a() || b());
            if (r.index() == 1) ++finished;
        }, asio::detached);
    }
    std::vector<std::thread> threads;
    // run_for returns early once no work is left. If a cancelled wait hangs, the three seconds end
    // the test and the count stays below 50.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run_for(std::chrono::seconds(3)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(finished.load(), 50);
}

}  // namespace
}  // namespace kestrove::web

#include "app/async/slots.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrove {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A holder that takes a place, notes it, and keeps it until its gate is cancelled.
asio::awaitable<void> hold(Slots& slots, std::string name, asio::steady_timer& gate, std::vector<std::string>& order,
                           std::optional<std::uint64_t> in_order = std::nullopt) {
    auto permit = co_await slots.acquire_in_order(in_order.value_or(0));
    order.push_back(name + "+");
    co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
    order.push_back(name + "-");
}

TEST(Slots, PlacesGoInTheOrderTheyWereAskedFor) {
    asio::io_context io;
    Slots slots(2);
    std::vector<std::string> order;
    asio::steady_timer gate_a(io, asio::steady_timer::time_point::max()), gate_b(io, gate_a.expiry()),
        gate_c(io, gate_a.expiry()), gate_d(io, gate_a.expiry());
    asio::co_spawn(io, hold(slots, "a", gate_a, order), asio::detached);
    asio::co_spawn(io, hold(slots, "b", gate_b, order), asio::detached);
    asio::co_spawn(io, hold(slots, "c", gate_c, order), asio::detached);
    asio::co_spawn(io, hold(slots, "d", gate_d, order), asio::detached);
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "b+"}));
    EXPECT_EQ(slots.waiting(), 2u);
    gate_b.cancel();
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "b+", "b-", "c+"}));  // c asked before d
    EXPECT_EQ(slots.waiting(), 1u);
    gate_a.cancel();
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "b+", "b-", "c+", "a-", "d+"}));
    gate_c.cancel();
    gate_d.cancel();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "b+", "b-", "c+", "a-", "d+", "c-", "d-"}));
    EXPECT_EQ(slots.waiting(), 0u);
}

// With an order, the smallest order goes first and equal orders go as they asked.
TEST(Slots, PlacesGoBySmallestOrderThenAsAsked) {
    asio::io_context io;
    Slots slots(1);
    std::vector<std::string> order;
    std::vector<std::unique_ptr<asio::steady_timer>> gates;
    const std::vector<std::pair<std::string, std::uint64_t>> holders = {{"a", 9}, {"b", 5}, {"c", 2}, {"d", 5}, {"e", 2}};
    for (const auto& [name, rank] : holders) {
        gates.push_back(std::make_unique<asio::steady_timer>(io, asio::steady_timer::time_point::max()));
        asio::co_spawn(io, hold(slots, name, *gates.back(), order, rank), asio::detached);
    }
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"a+"}));
    for (std::size_t at : {0, 2, 4, 1, 3}) {
        gates[at]->cancel();
        io.poll();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "a-", "c+", "c-", "e+", "e-", "b+", "b-", "d+", "d-"}));
}

// An acquirer that gives up leaves the line: the one behind it gets the place it would have had.
TEST(Slots, ACancelledAcquirerLeavesTheLine) {
    asio::io_context io;
    Slots slots(1);
    std::vector<std::string> order;
    asio::steady_timer gate_a(io, asio::steady_timer::time_point::max()), gate_c(io, gate_a.expiry());
    asio::steady_timer give_up(io, asio::steady_timer::time_point::max());
    std::optional<std::size_t> winner;
    asio::co_spawn(io, hold(slots, "a", gate_a, order), asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto r = co_await (slots.acquire() || give_up.async_wait(asio::as_tuple(asio::use_awaitable)));
        winner = r.index();
    }, asio::detached);
    asio::co_spawn(io, hold(slots, "c", gate_c, order), asio::detached);
    io.poll();
    EXPECT_EQ(slots.waiting(), 2u);
    give_up.cancel();
    io.poll();
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(slots.waiting(), 1u);
    gate_a.cancel();
    io.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "a-", "c+"}));
    gate_c.cancel();
    io.run();
    EXPECT_EQ(slots.waiting(), 0u);
}

// A place given back wakes only the acquirer it goes to: a line of a thousand costs a release no
// more than a line of one.
TEST(Slots, AReleaseWakesOnlyTheNextInLine) {
    asio::io_context io;
    Slots slots(1);
    std::vector<std::string> order;
    std::vector<std::unique_ptr<asio::steady_timer>> gates;
    constexpr int kHolders = 1000;
    for (int i = 0; i < kHolders; ++i) {
        gates.push_back(std::make_unique<asio::steady_timer>(io, asio::steady_timer::time_point::max()));
        asio::co_spawn(io, hold(slots, std::to_string(i), *gates.back(), order), asio::detached);
    }
    io.poll();
    ASSERT_EQ(slots.waiting(), static_cast<std::size_t>(kHolders - 1));
    for (int i = 0; i < 3; ++i) {
        gates[i]->cancel();
        EXPECT_LT(io.poll(), 10u) << "handlers run for release " << i;
        EXPECT_EQ(order.back(), std::to_string(i + 1) + "+");
    }
    // Every gate open, now and for the holders still in line.
    for (auto& gate : gates) gate->expires_at(asio::steady_timer::time_point::min());
    io.run();
    EXPECT_EQ(slots.waiting(), 0u);
    EXPECT_EQ(order.size(), 2u * kHolders);
}

// A permit shares the count it came from, so it may outlive the slots and still give its place back.
TEST(Slots, APermitOutlivesItsSlots) {
    asio::io_context io;
    auto slots = std::make_unique<Slots>(1);
    std::optional<Slots::Permit> permit;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { permit.emplace(co_await slots->acquire()); }, asio::detached);
    io.run();
    ASSERT_TRUE(permit);
    slots.reset();
    permit.reset();  // the sanitizers see no use of freed state
}

}  // namespace
}  // namespace kestrove

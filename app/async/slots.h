#pragma once
// A counting semaphore for coroutines, on the wait lists of app/async/sync.h.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "app/async/sync.h"

namespace kestrove {

// `count` places, granted in the order they were asked for, or by an order the acquirers give
// (how many captured jobs render at once, and which goes first). A place given back goes
// straight to the first in line and wakes only that one, so a long line costs nothing per
// release. A permit shares the count it came from: a frame dropped at shut-down may outlive the
// owner of the slots.
class Slots {
    // One acquirer in line; `granted` is guarded by its wait list's mutex.
    struct Waiting {
        WaitList wakes;
        bool granted = false;
    };
    struct State {
        std::mutex mutex;  // guards free and queue; taken before a waiter's own mutex
        std::size_t free = 0;
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<Waiting>> queue;  // by (order, ticket)
        std::uint64_t next_ticket = 0;
    };
    static void release(State& state);

public:
    using Permit = HeldPlace<State, &Slots::release>;

    explicit Slots(std::size_t count) : state_(std::make_shared<State>()) { state_->free = count; }
    // A place once every earlier acquirer has had one; a cancelled acquirer leaves the line.
    boost::asio::awaitable<Permit> acquire() { return acquire_in_order(0); }
    // A place once every acquirer of a smaller `order`, and every earlier one of the same order,
    // has had one.
    boost::asio::awaitable<Permit> acquire_in_order(std::uint64_t order);
    // Acquirers waiting for a place now.
    std::size_t waiting();

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrove

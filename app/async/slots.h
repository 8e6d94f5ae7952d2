#pragma once
// A counting semaphore for coroutines, on the wait lists of app/async/sync.h.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "app/async/sync.h"

namespace kestrove {

// `count` places, granted in the order they were asked for (how many captured jobs render at
// once, how many connections are open). A permit shares the count it came from: a frame
// dropped at shut-down may outlive the owner of the slots.
class Slots {
    struct State {
        WaitList waits;
        std::size_t free = 0;
        std::deque<std::uint64_t> queue;  // tickets of the waiting acquirers, oldest first
        std::uint64_t next_ticket = 0;
    };
    static void release(State& state);

public:
    using Permit = HeldPlace<State, &Slots::release>;

    explicit Slots(std::size_t count) : state_(std::make_shared<State>()) { state_->free = count; }
    // A place once every earlier acquirer has had one; a cancelled acquirer leaves the line.
    boost::asio::awaitable<Permit> acquire();
    // Acquirers waiting for a place now.
    std::size_t waiting();

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrove

#include "app/async/slots.h"

namespace kestrove {

namespace asio = boost::asio;

asio::awaitable<Slots::Permit> Slots::acquire_in_order(std::uint64_t order) {
    auto state = state_;
    std::pair<std::uint64_t, std::uint64_t> place;
    std::shared_ptr<Waiting> waiting;
    {
        std::lock_guard lock(state->mutex);
        // A free place means no one is in line: every release hands its place to the first.
        if (state->free > 0) {
            --state->free;
            co_return Permit(std::move(state));
        }
        place = {order, state->next_ticket++};
        waiting = std::make_shared<Waiting>();
        state->queue.emplace(place, waiting);
    }
    try {
        co_await waiting->wakes.wait_until([&] { return waiting->granted; });
    } catch (...) {
        // A cancelled acquirer leaves the line, or passes on the place handed to it meanwhile.
        bool granted;
        {
            std::lock_guard lock(state->mutex);
            std::lock_guard own(waiting->wakes.mutex());
            granted = waiting->granted;
            if (!granted) state->queue.erase(place);
        }
        if (granted) release(*state);
        throw;
    }
    co_return Permit(std::move(state));
}

std::size_t Slots::waiting() {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

void Slots::release(State& state) {
    std::shared_ptr<Waiting> next;
    {
        std::lock_guard lock(state.mutex);
        if (state.queue.empty()) {
            ++state.free;
            return;
        }
        next = std::move(state.queue.begin()->second);
        state.queue.erase(state.queue.begin());
        std::lock_guard own(next->wakes.mutex());
        next->granted = true;
    }
    next->wakes.notify_all();
}

}  // namespace kestrove

#include "app/async/slots.h"

#include <mutex>

namespace kestrove {

namespace asio = boost::asio;

asio::awaitable<Slots::Permit> Slots::acquire_in_order(std::uint64_t order) {
    auto state = state_;
    std::pair<std::uint64_t, std::uint64_t> place;
    {
        std::lock_guard lock(state->waits.mutex());
        place = {order, state->next_ticket++};
        state->queue.insert(place);
    }
    bool granted = false;
    try {
        co_await state->waits.wait_until([&] {
            if (state->free == 0 || *state->queue.begin() != place) return false;
            state->queue.erase(state->queue.begin());
            --state->free;
            granted = true;
            return true;
        });
    } catch (...) {
        // A cancelled acquirer leaves the line; the one behind it may be at the front now.
        {
            std::lock_guard lock(state->waits.mutex());
            if (granted) {
                ++state->free;
            } else {
                state->queue.erase(place);
            }
        }
        state->waits.notify_all();
        throw;
    }
    // The next in line may find a place too.
    state->waits.notify_all();
    co_return Permit(std::move(state));
}

std::size_t Slots::waiting() {
    std::lock_guard lock(state_->waits.mutex());
    return state_->queue.size();
}

void Slots::release(State& state) {
    {
        std::lock_guard lock(state.waits.mutex());
        ++state.free;
    }
    state.waits.notify_all();
}

}  // namespace kestrove

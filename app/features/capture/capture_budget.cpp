#include "app/features/capture/capture_budget.h"

#include "app/platform/process_resources.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <optional>

namespace kestrove {

namespace asio = boost::asio;

// ---------------------------------------------------------------- connection places

ConnectionPlaces::ConnectionPlaces(std::size_t count, std::chrono::steady_clock::duration grace)
    : state_(std::make_shared<State>()) {
    state_->free = count;
    state_->grace = grace;
}

ConnectionPlaces::Place::Place(std::shared_ptr<State> state, std::unique_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

ConnectionPlaces::Place::~Place() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->waits.mutex());
        if (entry_->mode == Entry::Mode::silent) state_->silent.erase(entry_->at);
        if (entry_->mode == Entry::Mode::closing) --state_->closing;
        ++state_->free;
    }
    state_->waits.notify_all();
}

void ConnectionPlaces::Place::job_started() {
    bool was_closing = false;
    {
        std::lock_guard lock(state_->waits.mutex());
        if (entry_->mode == Entry::Mode::silent) state_->silent.erase(entry_->at);
        was_closing = entry_->mode == Entry::Mode::closing;
        if (was_closing) --state_->closing;
        entry_->mode = Entry::Mode::busy;
    }
    // Asked to close too late: whoever asked looks for another silent connection.
    if (was_closing) state_->waits.notify_all();
}

void ConnectionPlaces::Place::job_ended() {
    {
        std::lock_guard lock(state_->waits.mutex());
        if (entry_->mode != Entry::Mode::busy) return;
        entry_->mode = Entry::Mode::silent;
        entry_->silent_since = std::chrono::steady_clock::now();
        entry_->at = state_->silent.insert(state_->silent.end(), entry_.get());
    }
    state_->waits.notify_all();
}

bool ConnectionPlaces::Place::to_close() const {
    std::lock_guard lock(state_->waits.mutex());
    return entry_->mode == Entry::Mode::closing;
}

asio::awaitable<void> ConnectionPlaces::available() {
    auto state = state_;
    co_await state->waits.wait_until([&] { return state->free > 0 || !state->silent.empty(); });
}

asio::awaitable<ConnectionPlaces::Place> ConnectionPlaces::acquire(std::function<void()> ask_to_close) {
    auto state = state_;
    for (;;) {
        bool granted = false;
        std::optional<std::chrono::steady_clock::time_point> look_again;
        std::function<void()> ask_victim;
        co_await state->waits.wait_until([&] {
            if (state->free > 0) {
                --state->free;
                granted = true;
                return true;
            }
            // One connection asked at a time: it closes, or starts a job and another is asked.
            if (state->closing > 0 || state->silent.empty()) return false;
            Entry* victim = state->silent.front();
            const auto old_enough = victim->silent_since + state->grace;
            if (std::chrono::steady_clock::now() < old_enough) {
                look_again = old_enough;
                return true;
            }
            state->silent.pop_front();
            victim->mode = Entry::Mode::closing;
            ++state->closing;
            ask_victim = victim->ask_to_close;
            return true;
        });
        if (granted) {
            auto entry = std::make_unique<Entry>();
            entry->ask_to_close = std::move(ask_to_close);
            entry->silent_since = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(state->waits.mutex());
                entry->at = state->silent.insert(state->silent.end(), entry.get());
            }
            co_return Place(std::move(state), std::move(entry));
        }
        if (look_again) {
            asio::steady_timer pause(co_await asio::this_coro::executor, *look_again);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        ask_victim();
    }
}

// ---------------------------------------------------------------- job memory

JobMemory::JobMemory(std::size_t bytes) : state_(std::make_shared<State>()) {
    state_->total = bytes;
    state_->free = bytes;
}

void JobMemory::change(State& state, std::size_t from, std::size_t to) {
    if (from > 0) {
        auto it = state.held.find(from);
        if (--it->second == 0) state.held.erase(it);
    }
    if (to > 0) ++state.held[to];
}

JobMemory::Grant& JobMemory::Grant::operator=(Grant&& o) noexcept {
    if (this != &o) {
        reset();
        state_ = std::move(o.state_);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

void JobMemory::Grant::reset() {
    if (!state_ || bytes_ == 0) return;
    {
        std::lock_guard lock(state_->waits.mutex());
        change(*state_, bytes_, 0);
        state_->free += bytes_;
    }
    bytes_ = 0;
    state_->waits.notify_all();
}

asio::awaitable<void> JobMemory::grow(Grant& grant, std::size_t bytes, std::size_t claim) {
    auto state = state_;
    bytes = std::min(bytes, state->total);
    if (bytes <= grant.bytes_) co_return;
    grant.state_ = state;
    const bool growing = grant.bytes_ > 0;
    const std::size_t whole = std::min(claim, state->total);
    bool granted = false;
    {
        std::lock_guard lock(state->waits.mutex());
        ++state->waiting;
        if (growing) ++state->growing_waiting;
    }
    const auto leave_line = [&] {
        --state->waiting;
        if (growing) --state->growing_waiting;
    };
    try {
        co_await state->waits.wait_until([&] {
            const std::size_t more = bytes - grant.bytes_;
            if (more > state->free) return false;
            if (!growing && state->growing_waiting > 0) return false;
            const std::size_t largest = std::max(state->held.empty() ? 0 : state->held.rbegin()->first, bytes);
            if (state->free - more + largest < whole) return false;
            change(*state, grant.bytes_, bytes);
            state->free -= more;
            grant.bytes_ = bytes;
            granted = true;
            leave_line();
            return true;
        });
    } catch (...) {
        {
            std::lock_guard lock(state->waits.mutex());
            if (!granted) leave_line();
        }
        state->waits.notify_all();
        throw;
    }
    // Jobs that start growing may go on once no growing job waits.
    state->waits.notify_all();
}

std::size_t JobMemory::waiting() const {
    std::lock_guard lock(state_->waits.mutex());
    return state_->waiting;
}

// ---------------------------------------------------------------- budget

void CaptureBudget::keep(std::size_t bytes) {
    const auto now = kept_.fetch_add(bytes) + bytes;
    auto peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

void CaptureBudget::drop(std::size_t bytes) { kept_.fetch_sub(bytes); }

bool CaptureBudget::give_way() {
    auto giving = giving_way_.load();
    do {
        if (memory.waiting() <= giving) return false;
    } while (!giving_way_.compare_exchange_weak(giving, giving + 1));
    return true;
}

void CaptureBudget::given_way() { giving_way_.fetch_sub(1); }

CaptureBudget::Limits default_capture_limits() {
    CaptureBudget::Limits limits;
    limits.connections = std::clamp<std::size_t>(platform::open_files_limit() / 4, 16, 1024);
    return limits;
}

}  // namespace kestrove

/*
 * Hands out a fixed number of connection places and takes one back from a quiet connection when
 * none is free. The state is shared through a `shared_ptr`, and its counts, lists and entry modes
 * change under the mutex of the wait list. An entry moves between open, paused, finished and
 * closing, and its mode says which list, if any, holds its iterator. `acquire` picks a victim from
 * the finished list first, then from the front of the open list, while the destructor, `resume`
 * and `finish` wake the coroutines that wait.
 */
#include "app/features/capture/connection_places.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The added 1 keeps the limit above zero for small counts: 3 places allow 1 closing connection, 10
// allow 3.
ConnectionPlaces::ConnectionPlaces(std::size_t count, std::chrono::steady_clock::duration grace)
    : state_(std::make_shared<State>()), most_closing_(count / 4 + 1) {
    state_->free = count;
    state_->grace = grace;
}

ConnectionPlaces::Place::Place(std::shared_ptr<State> state, std::unique_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

ConnectionPlaces::Place::~Place() {
    // A moved-from place has a null state and must give nothing back, or the place would be
    // counted free twice.
    if (!state_) return;
    {
        std::lock_guard lock(state_->waits.mutex());
        switch (entry_->mode) {
            case Entry::Mode::open:
                state_->open.erase(entry_->at);
                ++state_->free;
                break;
            case Entry::Mode::finished:
                state_->finished.erase(entry_->at);
                ++state_->free;
                break;
            // A paused entry is in neither list, so there is no iterator to erase.
            case Entry::Mode::paused:
                ++state_->free;
                break;
            case Entry::Mode::closing:  // its place has gone to another connection already
                --state_->closing;
                break;
        }
        ++state_->given_up;
    }
    // Woken after the mutex is released, so a waiter need not block on it at once.
    state_->waits.notify_all();
}

void ConnectionPlaces::Place::heard() {
    std::lock_guard lock(state_->waits.mutex());
    if (entry_->mode != Entry::Mode::open) return;
    entry_->heard = std::chrono::steady_clock::now();
    // Moving to the back keeps the list sorted by `heard`. `splice` relinks the node, so
    // `entry_->at` stays valid.
    state_->open.splice(state_->open.end(), state_->open, entry_->at);
}

void ConnectionPlaces::Place::pause() {
    std::lock_guard lock(state_->waits.mutex());
    if (entry_->mode != Entry::Mode::open) return;
    // Out of the open list the entry can't be chosen as victim, yet `free` is unchanged: the place
    // stays taken.
    state_->open.erase(entry_->at);
    entry_->mode = Entry::Mode::paused;
}

void ConnectionPlaces::Place::resume() {
    {
        std::lock_guard lock(state_->waits.mutex());
        if (entry_->mode != Entry::Mode::paused) return;
        entry_->mode = Entry::Mode::open;
        // The time starts afresh, so the pause doesn't count as silence.
        entry_->heard = std::chrono::steady_clock::now();
        entry_->at = state_->open.insert(state_->open.end(), entry_.get());
    }
    // The open list may have been empty until now, which leaves `acquire` and `available` waiting.
    state_->waits.notify_all();
}

void ConnectionPlaces::Place::finish() {
    {
        std::lock_guard lock(state_->waits.mutex());
        if (entry_->mode == Entry::Mode::closing || entry_->mode == Entry::Mode::finished) return;
        if (entry_->mode == Entry::Mode::open) state_->open.erase(entry_->at);
        entry_->mode = Entry::Mode::finished;
        entry_->at = state_->finished.insert(state_->finished.end(), entry_.get());
        ++state_->given_up;
    }
    state_->waits.notify_all();
}

asio::awaitable<void> ConnectionPlaces::available() {
    // The local copy keeps the state alive while the coroutine is suspended, even if the
    // `ConnectionPlaces` object goes.
    auto state = state_;
    const auto most_closing = most_closing_;
    co_await state->waits.wait_until([&] {
        return state->free > 0 || ((!state->finished.empty() || !state->open.empty()) && state->closing < most_closing);
    });
}

asio::awaitable<ConnectionPlaces::Place> ConnectionPlaces::acquire(std::function<void()> ask_to_close) {
    auto state = state_;
    const auto most_closing = most_closing_;
    auto entry = std::make_unique<Entry>();
    entry->ask_to_close = std::move(ask_to_close);
    for (;;) {
        std::optional<std::chrono::steady_clock::time_point> look_again;
        std::uint64_t given_up = 0;
        std::function<void()> ask_victim;
        bool granted = false;
        // The predicate takes the place as well as testing for one, so no other connection can get
        // in between.
        co_await state->waits.wait_until([&] {
            if (state->free == 0) {
                if ((state->finished.empty() && state->open.empty()) || state->closing >= most_closing) return false;
                Entry* victim = nullptr;
                if (!state->finished.empty()) {
                    victim = state->finished.front();
                    state->finished.pop_front();
                } else {
                    victim = state->open.front();
                    const auto old_enough = victim->heard + state->grace;
                    if (std::chrono::steady_clock::now() < old_enough) {
                        // With a grace of 5 s and a front entry last heard at 100 s, a look at 103
                        // s sets 105 s. Returning true without `granted` only ends this wait.
                        look_again = old_enough;
                        // Noted together with the decision to wait, so a place given up before the
                        // timer starts still ends the wait below.
                        given_up = state->given_up;
                        return true;
                    }
                    state->open.pop_front();
                }
                // The victim's place passes to the new connection now: it needs no more time
                // to give it up than to notice.
                victim->mode = Entry::Mode::closing;
                ++state->closing;
                // Copied, because the victim's entry may be destroyed before the call is made.
                ask_victim = victim->ask_to_close;
            } else {
                --state->free;
            }
            entry->heard = std::chrono::steady_clock::now();
            entry->at = state->open.insert(state->open.end(), entry.get());
            granted = true;
            return true;
        });
        if (ask_victim) ask_victim();
        if (granted) co_return Place(std::move(state), std::move(entry));
        // Until the one silent longest has been silent long enough, or sooner when a place is
        // given back or a connection can give its place up at once.
        asio::steady_timer pause(co_await asio::this_coro::executor, *look_again);
        co_await (pause.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                  state->waits.wait_until([&] { return state->given_up != given_up; }));
    }
}

}  // namespace kestrove

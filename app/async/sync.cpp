/*
 * Ties suspended waits to the life of their Asio context, and builds a fair read-write lock and a
 * one-slot queue on WaitList. The lock and the queue share one pattern: state changes under the
 * wait list's mutex, and notify_all() follows once that mutex is released, since it locks it
 * again. Woken coroutines then test their condition anew. A wait that must suspend registers with
 * its context while holding its list's mutex, and the context's shutdown drops what is still
 * pending.
 */
#include "app/async/sync.h"

#include <algorithm>

namespace kestrove {

namespace {

// The pending waits of one execution context, dropped when it shuts down.
class PendingWaits final : public asio::execution_context::service {
public:
    using key_type = PendingWaits;
    static inline asio::execution_context::id id;

    explicit PendingWaits(asio::execution_context& context) : asio::execution_context::service(context) {}

    bool add(std::weak_ptr<PendingWait> wait) {
        std::lock_guard lock(mutex_);
        if (shut_down_) return false;
        // Completed waits are freed at once; their expired entries are swept from time to time.
        if (waits_.size() >= sweep_at_) {
            std::erase_if(waits_, [](const std::weak_ptr<PendingWait>& w) { return w.expired(); });
            // Doubling keeps the average sweep cost per add constant: 100 live waits put the next
            // sweep at 200 entries, 10 put it at 64.
            sweep_at_ = std::max<std::size_t>(64, 2 * waits_.size());
        }
        waits_.push_back(std::move(wait));
        return true;
    }

private:
    void shutdown() override {
        std::vector<std::weak_ptr<PendingWait>> waits;
        {
            std::lock_guard lock(mutex_);
            // Set under the same lock as the swap, so a wait is either in the swapped list or
            // refused by add().
            shut_down_ = true;
            waits.swap(waits_);
        }
        // Runs without mutex_: drop() locks the wait list's mutex, which async_wait holds while it
        // calls add(), so holding both here could deadlock.
        for (auto& weak : waits)
            if (auto wait = weak.lock()) wait->drop();
    }

    std::mutex mutex_;
    bool shut_down_ = false;
    std::vector<std::weak_ptr<PendingWait>> waits_;
    std::size_t sweep_at_ = 64;
};

}  // namespace

bool register_pending_wait(const asio::any_io_executor& executor, std::weak_ptr<PendingWait> wait) {
    auto& context = asio::query(executor, asio::execution::context);
    return asio::use_service<PendingWaits>(context).add(std::move(wait));
}

asio::awaitable<void> AsyncRwLock::acquire(bool writer) {
    auto state = state_;
    std::uint64_t id;
    {
        std::lock_guard lock(state->waits.mutex());
        id = ++state->next_id;
        state->queue.push_back(Ticket{id, writer});
    }
    bool granted = false;
    try {
        // The predicate runs under the mutex and takes the lock itself, so testing and taking are
        // one step. With a reader active and writer 2 and reader 3 queued, ticket 3 fails the
        // front test and ticket 2 waits until readers is 0.
        co_await state->waits.wait_until([&] {
            if (state->queue.empty() || state->queue.front().id != id) return false;
            if (writer ? (state->writer || state->readers > 0) : state->writer) return false;
            state->queue.pop_front();
            if (writer) {
                state->writer = true;
            } else {
                ++state->readers;
            }
            granted = true;
            return true;
        });
    } catch (...) {
        // A cancelled waiter leaves the queue; the one behind it may now be at the front.
        {
            std::lock_guard lock(state->waits.mutex());
            // A throw after the predicate succeeded must give the lock back here, as no guard
            // exists yet to do it.
            if (granted) {
                if (writer) {
                    state->writer = false;
                } else {
                    --state->readers;
                }
            } else {
                auto it = std::find_if(state->queue.begin(), state->queue.end(),
                                       [&](const Ticket& t) { return t.id == id; });
                if (it != state->queue.end()) state->queue.erase(it);
            }
        }
        state->waits.notify_all();
        throw;
    }
    // A reader at the front lets the readers queued right behind it in as well.
    if (!writer) state->waits.notify_all();
}

void AsyncRwLock::release(State& state, bool writer) {
    {
        std::lock_guard lock(state.waits.mutex());
        if (writer) {
            state.writer = false;
        } else if (state.readers > 0) {
            --state.readers;
        }
    }
    state.waits.notify_all();
}

void AsyncRwLock::release_read(State& state) { release(state, false); }
void AsyncRwLock::release_write(State& state) { release(state, true); }

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    co_await acquire(false);
    co_return ReadGuard(state_);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    co_await acquire(true);
    co_return WriteGuard(state_);
}

asio::awaitable<bool> EventQueue::send(std::string event) {
    co_await waits_.wait_until([&] { return !slot_.has_value() || reader_closed_; });
    {
        std::lock_guard lock(waits_.mutex());
        // Tested again because the reader may close between the wait and this lock. The slot is
        // not, so this relies on a single producer.
        if (reader_closed_) co_return false;
        slot_ = std::move(event);
    }
    waits_.notify_all();
    co_return true;
}

asio::awaitable<std::optional<std::string>> EventQueue::receive() {
    co_await waits_.wait_until([&] { return slot_.has_value() || writer_closed_; });
    std::optional<std::string> event;
    {
        std::lock_guard lock(waits_.mutex());
        event.swap(slot_);
    }
    if (event) waits_.notify_all();
    co_return event;
}

asio::awaitable<void> EventQueue::wait_ready() {
    co_await waits_.wait_until([&] { return slot_.has_value() || writer_closed_ || reader_closed_; });
}

std::optional<std::string> EventQueue::try_take(bool& ended) {
    std::optional<std::string> event;
    {
        std::lock_guard lock(waits_.mutex());
        event.swap(slot_);
        // With the writer closed and one event left, this call returns the event with ended false;
        // the next returns nothing with ended true.
        ended = !event && writer_closed_;
    }
    if (event) waits_.notify_all();
    return event;
}

asio::awaitable<void> EventQueue::reader_gone() {
    co_await waits_.wait_until([&] { return reader_closed_; });
}

void EventQueue::close_reader() {
    {
        std::lock_guard lock(waits_.mutex());
        reader_closed_ = true;
        // An event not yet taken is discarded, and a blocked send() wakes to return false.
        slot_.reset();
    }
    waits_.notify_all();
}

void EventQueue::close_writer() {
    {
        std::lock_guard lock(waits_.mutex());
        // The slot is left alone, so receive() still delivers a last event before it reports the
        // end.
        writer_closed_ = true;
    }
    waits_.notify_all();
}

bool EventQueue::is_reader_closed() {
    std::lock_guard lock(waits_.mutex());
    return reader_closed_;
}

}  // namespace kestrove

#pragma once
// Coroutine-friendly synchronisation on Asio: a wait list (the condition variable of
// coroutines), a watch channel, the held place of a waitable, a first-come read-write lock and a
// one-slot event queue.
// Every wait completes through the waiter's own executor and honours cancellation slots,
// so each one can be a branch of the awaitable operators `||` and `&&`.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrove {

namespace asio = boost::asio;

// Pending waits of one execution context. A stored handler owns its coroutine's frame, and the
// frame usually owns the wait list that stores the handler: nothing outside that cycle would
// ever free it. The context's shutdown (its destruction) destroys every wait still pending on
// it, as Asio does with its own pending operations, so that the frames go with the context.
class PendingWait {
public:
    virtual ~PendingWait() = default;
    // Destroys the stored handler unless the wait has completed.
    virtual void drop() = 0;
};
// Registers a pending wait with the context of `executor`; false when that context is shutting
// down already (the caller then drops the handler itself).
bool register_pending_wait(const asio::any_io_executor& executor, std::weak_ptr<PendingWait> wait);

// Waiters that a notifier wakes. State that a waiter tests is guarded by mutex(); the test
// and the registration happen under it, so a notify_all() after a change is never missed.
class WaitList {
public:
    WaitList() : core_(std::make_shared<Core>()) {}
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    std::mutex& mutex() { return core_->mutex; }

    // Completes at once when `ready()` holds (evaluated under mutex()), otherwise at the next
    // notify_all(). A cancelled wait completes with operation_aborted.
    template <class Ready, class Token>
    auto async_wait(Ready ready, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code)>(
            [core = core_, ready = std::move(ready)](auto handler) mutable {
                auto slot = asio::get_associated_cancellation_slot(handler);
                Executor ex = asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                                           asio::execution::outstanding_work.tracked);
                // Type-erasing the handler takes over its cancellation slot; ours is assigned
                // after that, before the wait can complete (a cancellation that comes before the
                // registration is remembered in the entry). The slot holds the entry weakly:
                // only the wait list owns a pending entry, so a completed one is freed at once.
                Handler erased(std::move(handler));
                auto entry = std::make_shared<Waiter>(core);
                if (slot.is_connected()) {
                    slot.assign([weak = std::weak_ptr<Core>(core), weak_entry = std::weak_ptr<Waiter>(entry)](
                                    asio::cancellation_type type) {
                        if (type == asio::cancellation_type::none) return;
                        auto c = weak.lock();
                        auto e = weak_entry.lock();
                        if (c && e) c->cancel(e);
                    });
                }
                std::unique_lock lock(core->mutex);
                const bool is_ready = !entry->cancelled && ready();
                if (is_ready || entry->cancelled) {
                    entry->done = true;
                    lock.unlock();
                    Core::complete(std::move(erased), std::move(ex),
                                   is_ready ? boost::system::error_code{}
                                            : boost::system::error_code(asio::error::operation_aborted));
                    return;
                }
                if (!register_pending_wait(ex, entry)) {
                    // The context is going away: the handler goes with it, never to run.
                    entry->done = true;
                    lock.unlock();
                    return;
                }
                entry->handler.emplace(std::move(erased));
                entry->executor = std::move(ex);
                core->waiters.push_back(entry);
            },
            token);
    }

    // Waits until `ready()` holds. Throws on cancellation like every awaitable operation.
    template <class Ready>
    asio::awaitable<void> wait_until(Ready ready) {
        for (;;) {
            bool ok = false;
            co_await async_wait([&] { return ok = ready(); }, asio::use_awaitable);
            if (ok) co_return;
        }
    }

    // Wakes every current waiter; call after changing the guarded state (not under mutex()).
    void notify_all() { core_->notify_all(); }

    // The waits now pending (for diagnostics and tests).
    std::size_t waiting() {
        std::lock_guard lock(core_->mutex);
        return core_->waiters.size();
    }

private:
    using Handler = asio::any_completion_handler<void(boost::system::error_code)>;
    using Executor = asio::any_io_executor;
    struct Core;
    // One wait; its fields are guarded by the core's mutex.
    struct Waiter final : PendingWait {
        explicit Waiter(const std::shared_ptr<Core>& c) : core(c) {}
        std::weak_ptr<Core> core;
        std::optional<Handler> handler;
        Executor executor;  // the waiter's own, tracking work until it completes
        bool done = false;
        bool cancelled = false;

        void drop() override {
            // Destroyed after the lock is released: destroying a handler destroys its frame,
            // which may end other waits or this list.
            std::optional<Handler> dropped;
            Executor work;
            if (auto c = core.lock()) {
                std::lock_guard lock(c->mutex);
                if (done) return;
                done = true;
                dropped.swap(handler);
                work = std::move(executor);
                std::erase_if(c->waiters, [this](const std::shared_ptr<Waiter>& w) { return w.get() == this; });
            }
        }
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Waiter>> waiters;

        static void complete(Handler handler, Executor executor, boost::system::error_code ec) {
            asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
        }
        void notify_all() {
            std::vector<std::pair<Handler, Executor>> woken;
            {
                std::lock_guard lock(mutex);
                for (auto& w : waiters) {
                    w->done = true;
                    woken.emplace_back(std::move(*w->handler), std::move(w->executor));
                    w->handler.reset();
                }
                waiters.clear();
            }
            for (auto& [h, ex] : woken) complete(std::move(h), std::move(ex), {});
        }
        void cancel(const std::shared_ptr<Waiter>& entry) {
            std::optional<std::pair<Handler, Executor>> taken;
            {
                std::lock_guard lock(mutex);
                if (entry->done) return;
                entry->cancelled = true;
                if (!entry->handler) return;  // not registered yet: the registration sees the flag
                entry->done = true;
                taken.emplace(std::move(*entry->handler), std::move(entry->executor));
                entry->handler.reset();
                waiters.erase(std::remove(waiters.begin(), waiters.end(), entry), waiters.end());
            }
            complete(std::move(taken->first), std::move(taken->second), asio::error::operation_aborted);
        }
    };
    std::shared_ptr<Core> core_;
};

// A channel holding one current value; receivers wait for the next change. Senders and
// receivers share one state; the channel closes when its last Sender is gone.
template <class T>
class Watch {
    struct State {
        WaitList waits;
        T value;
        std::uint64_t version = 0;
        bool closed = false;
        explicit State(T v) : value(std::move(v)) {}
    };

public:
    class Receiver {
    public:
        Receiver() = default;
        // The latest value, without marking it seen.
        T borrow() const {
            std::lock_guard lock(state_->waits.mutex());
            return state_->value;
        }
        // The latest value, marked seen.
        T borrow_and_update() {
            std::lock_guard lock(state_->waits.mutex());
            seen_ = state_->version;
            return state_->value;
        }
        // Waits for an unseen value and marks it seen: true; false once every sender is gone.
        asio::awaitable<bool> changed() {
            auto state = state_;
            co_await state->waits.wait_until([&] { return state->version != seen_ || state->closed; });
            std::lock_guard lock(state->waits.mutex());
            if (state->version != seen_) {
                seen_ = state->version;
                co_return true;
            }
            co_return false;
        }

    private:
        friend class Watch;
        Receiver(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}
        std::shared_ptr<State> state_;
        std::uint64_t seen_ = 0;
    };

    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { close(); }

        // Replaces the value and wakes every receiver.
        void send(T value) {
            {
                std::lock_guard lock(state_->waits.mutex());
                state_->value = std::move(value);
                ++state_->version;
            }
            state_->waits.notify_all();
        }
        // Replaces the value only when it differs; returns whether it did.
        bool send_if_changed(const T& value) {
            {
                std::lock_guard lock(state_->waits.mutex());
                if (state_->value == value) return false;
                state_->value = value;
                ++state_->version;
            }
            state_->waits.notify_all();
            return true;
        }
        T borrow() const {
            std::lock_guard lock(state_->waits.mutex());
            return state_->value;
        }
        // A new receiver; the current value counts as seen.
        Receiver subscribe() const {
            std::lock_guard lock(state_->waits.mutex());
            return Receiver(state_, state_->version);
        }
        explicit operator bool() const { return state_ != nullptr; }
        // Closes the channel: receivers learn that the sender is gone.
        void close() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->waits.mutex());
                state_->closed = true;
            }
            state_->waits.notify_all();
            state_.reset();
        }

    private:
        friend class Watch;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make(T initial) {
        auto state = std::make_shared<State>(std::move(initial));
        return {Sender(state), Receiver(state, 0)};
    }
};

// A place held in a waitable (a side of a lock, a permit of a semaphore), given back once when
// it is destroyed. It shares the waitable's state, so a frame dropped at shut-down after the
// waitable's owner releases nothing that is gone.
template <class State, void (*Release)(State&)>
class HeldPlace {
public:
    explicit HeldPlace(std::shared_ptr<State> state) : state_(std::move(state)) {}
    HeldPlace(HeldPlace&& o) noexcept = default;
    HeldPlace& operator=(HeldPlace&&) = delete;
    ~HeldPlace() {
        if (state_) Release(*state_);
    }

private:
    std::shared_ptr<State> state_;
};

// A read-write lock for coroutines: many readers or one writer, granted strictly in the order
// of arrival, so a waiting writer holds back the readers that come after it.
class AsyncRwLock {
    struct State;
    static void release_read(State& state);
    static void release_write(State& state);

public:
    using ReadGuard = HeldPlace<State, &AsyncRwLock::release_read>;
    using WriteGuard = HeldPlace<State, &AsyncRwLock::release_write>;

    AsyncRwLock() : state_(std::make_shared<State>()) {}

    asio::awaitable<ReadGuard> read();
    asio::awaitable<WriteGuard> write();

private:
    struct Ticket {
        std::uint64_t id;
        bool writer;
    };
    struct State {
        WaitList waits;
        std::deque<Ticket> queue;
        std::uint64_t next_id = 0;
        std::size_t readers = 0;
        bool writer = false;
    };
    asio::awaitable<void> acquire(bool writer);
    static void release(State& state, bool writer);
    std::shared_ptr<State> state_;
};

// The one-slot queue between an event-stream task and the connection that writes the stream.
// The producer waits while the slot is full; either side can go away and the other learns it.
class EventQueue {
public:
    // Puts one event into the slot, waiting while it is full: false when the reader is gone.
    asio::awaitable<bool> send(std::string event);
    // Takes the next event: nothing once the writer is gone and the slot is empty.
    asio::awaitable<std::optional<std::string>> receive();
    // Completes when an event waits, the writer is gone or the reader has closed; takes
    // nothing, so a lost race loses no event.
    asio::awaitable<void> wait_ready();
    // The waiting event, if any; `ended` tells whether the writer is gone and nothing is left.
    std::optional<std::string> try_take(bool& ended);
    // Completes when the reader has gone away.
    asio::awaitable<void> reader_gone();
    void close_reader();
    void close_writer();
    bool is_reader_closed();

private:
    WaitList waits_;
    std::optional<std::string> slot_;
    bool reader_closed_ = false;
    bool writer_closed_ = false;
};

}  // namespace kestrove

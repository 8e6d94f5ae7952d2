#include "app/features/printers/monitor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <utility>
#include <vector>

#include "app/async/runtime.h"
#include "app/async/sync.h"

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace monitor_detail {

// Every wait below is a wait list of our own rather than an Asio channel: a subscription or a
// poll task may be destroyed while its execution context shuts down (a frame dropped at its
// suspension point), and a wait list stays usable then, where a channel whose service has
// shut down does not.

// Makes `change` to what the waiters of `waits` test, under its lock, then wakes them all.
template <class Change>
void change_and_wake(WaitList& waits, Change change) {
    {
        std::lock_guard lock(waits.mutex());
        change();
    }
    waits.notify_all();
}

// The latest-value channel: one optional published snapshot and a version raised by every send.
struct Channel {
    WaitList waits;
    std::shared_ptr<const SharedSnapshot> value;
    std::uint64_t version = 0;
    bool closed = false;

    void send(InventorySnapshot snapshot) {
        auto published = std::make_shared<const SharedSnapshot>(std::move(snapshot));
        change_and_wake(waits, [&] {
            value = std::move(published);
            ++version;
        });
    }
    void close() {
        change_and_wake(waits, [&] { closed = true; });
    }
    std::shared_ptr<const SharedSnapshot> borrow() {
        std::lock_guard lock(waits.mutex());
        return value;
    }
};

// A notifier that keeps one permit.
struct Notifier {
    void notify() {
        change_and_wake(waits, [&] { permit = true; });
    }
    asio::awaitable<void> wait() {
        co_await waits.wait_until([this] { return std::exchange(permit, false); });
    }
    WaitList waits;
    bool permit = false;
};

// An asynchronous lock with one permit.
struct CycleLock {
    asio::awaitable<void> acquire() {
        co_await waits.wait_until([this] { return !std::exchange(held, true); });
    }
    void release() {
        change_and_wake(waits, [&] { held = false; });
    }
    WaitList waits;
    bool held = false;
};

// The handle of a poll task: asking it to stop is sticky, and ends the task at its next
// wait, a cycle in progress included.
struct PollTask {
    void cancel() {
        change_and_wake(waits, [&] { stopped = true; });
    }
    // Completes once cancel() was called; may be raced and abandoned.
    asio::awaitable<void> stopping() {
        co_await waits.wait_until([this] { return stopped; });
    }
    WaitList waits;
    bool stopped = false;
};

}  // namespace monitor_detail

using monitor_detail::Channel;
using monitor_detail::CycleLock;
using monitor_detail::Notifier;
using monitor_detail::PollTask;

namespace {

class StandardSnapshotSource final : public SnapshotSource {
public:
    asio::awaitable<Result<PrinterListReading, ApplicationError>> snapshot(
        std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport) override {
        co_return co_await take_inventory_snapshot(std::move(config), transport);
    }
};

class SystemClock final : public Clock {
public:
    SnapshotTime now() override { return snapshot_clock_now(); }
};

asio::any_io_executor default_executor() {
    if (has_current_runtime()) return current_runtime().worker_executor();
    return asio::system_executor();
}

}  // namespace

std::shared_ptr<PrinterMonitor> new_printer_monitor(std::optional<std::filesystem::path> config_path) {
    return new_printer_monitor(std::move(config_path), std::make_shared<StandardSnapshotSource>(),
                               std::make_shared<SystemClock>(), default_executor());
}

std::shared_ptr<PrinterMonitor> new_printer_monitor(std::optional<std::filesystem::path> config_path,
                                                    std::shared_ptr<SnapshotSource> source,
                                                    std::shared_ptr<Clock> clock, asio::any_io_executor executor) {
    std::shared_ptr<PrinterMonitor> monitor(new PrinterMonitor());
    monitor->config_path_ = std::move(config_path);
    monitor->source_ = std::move(source);
    monitor->clock_ = std::move(clock);
    monitor->latest_ = std::make_shared<Channel>();
    monitor->cycle_lock_ = std::make_shared<CycleLock>();
    monitor->executor_ = std::move(executor);
    return monitor;
}

PrinterMonitor::~PrinterMonitor() {
    if (latest_) latest_->close();
}

std::uint64_t PrinterMonitor::subscribers() const {
    std::lock_guard lock(state_mutex_);
    return state_.subscribers;
}

std::uint64_t PrinterMonitor::generation() const {
    std::lock_guard lock(state_mutex_);
    return state_.generation;
}

bool PrinterMonitor::has_poll_task() const {
    std::lock_guard lock(state_mutex_);
    return state_.task != nullptr;
}

bool PrinterMonitor::is_current(std::uint64_t generation) {
    std::lock_guard lock(state_mutex_);
    return state_.subscribers > 0 && state_.generation == generation;
}

MonitorSubscription subscribe_monitor(const std::shared_ptr<PrinterMonitor>& monitor) {
    MonitorSubscription subscription;
    subscription.receiver_ = monitor->latest_;
    {
        std::lock_guard lock(monitor->latest_->waits.mutex());
        subscription.seen_version_ = monitor->latest_->version;
        subscription.current_ = monitor->latest_->value;
    }
    std::lock_guard lock(monitor->state_mutex_);
    auto& state = monitor->state_;
    if (state.subscribers++ == 0) {
        ++state.generation;
        state.refresh = std::make_shared<Notifier>();
        auto task = std::make_shared<PollTask>();
        asio::co_spawn(asio::make_strand(monitor->executor_),
                       run_monitor_loop(monitor, state.refresh, task, state.generation), asio::detached);
        // A handle still stored from an earlier period is let go without cancelling it.
        state.task = std::move(task);
    }
    subscription.monitor_ = monitor;
    return subscription;
}

void PrinterMonitor::unsubscribe() {
    std::lock_guard lock(state_mutex_);
    if (state_.subscribers > 0) --state_.subscribers;
    if (state_.subscribers == 0 && state_.task) {
        auto task = std::move(state_.task);
        state_.task.reset();
        ++state_.generation;
        state_.refresh.reset();
        task->cancel();
    }
}

void refresh_monitor(const std::shared_ptr<PrinterMonitor>& monitor) {
    std::shared_ptr<Notifier> notifier;
    {
        std::lock_guard lock(monitor->state_mutex_);
        if (monitor->state_.subscribers > 0) notifier = monitor->state_.refresh;
    }
    if (notifier) notifier->notify();
}

MonitorSubscription::MonitorSubscription(MonitorSubscription&& other) noexcept
    : current_(std::move(other.current_)),
      receiver_(std::move(other.receiver_)),
      seen_version_(other.seen_version_),
      monitor_(std::move(other.monitor_)) {}

MonitorSubscription::~MonitorSubscription() {
    if (monitor_) monitor_->unsubscribe();
}

asio::awaitable<std::shared_ptr<const SharedSnapshot>> MonitorSubscription::next_shared() {
    if (current_) co_return std::exchange(current_, nullptr);
    auto channel = receiver_;
    std::shared_ptr<const SharedSnapshot> value;
    bool closed = false;
    // Under the channel's lock: a new version is marked seen and its value taken; a version
    // that holds nothing is skipped.
    co_await channel->waits.wait_until([&] {
        if (channel->version != seen_version_) {
            seen_version_ = channel->version;
            value = channel->value;
            return value != nullptr;
        }
        closed = channel->closed;
        return closed;
    });
    co_return value;
}

asio::awaitable<std::optional<InventorySnapshot>> MonitorSubscription::next() {
    auto shared = co_await next_shared();
    if (!shared) co_return std::nullopt;
    co_return shared->snapshot;
}

asio::awaitable<void> run_monitor_loop(std::shared_ptr<PrinterMonitor> monitor, std::shared_ptr<Notifier> refresh,
                                       std::shared_ptr<PollTask> task, std::uint64_t generation) {
    auto executor = co_await asio::this_coro::executor;
    auto cycle_lock = monitor->cycle_lock_;
    for (;;) {
        co_await cycle_lock->acquire();
        // Released on every way out, a cancelled cycle included.
        struct Release {
            CycleLock* lock;
            ~Release() {
                if (lock) lock->release();
            }
        } release{cycle_lock.get()};
        if (!monitor->is_current(generation)) co_return;

        // A stop request abandons the cycle: its reading (and its network checks) is dropped.
        auto raced = co_await (monitor->source_->snapshot(monitor->config_path_, std::nullopt) || task->stopping());
        if (raced.index() != 0) co_return;
        auto reading = std::get<0>(std::move(raced));
        InventorySnapshot snapshot;
        if (reading) {
            snapshot.printers = std::move(reading->printers);
            snapshot.updated_at = monitor->clock_->now();
        } else {
            snapshot.updated_at = monitor->clock_->now();
            snapshot.warning = display_application_error(reading.error());
            if (auto held = monitor->latest_->borrow()) snapshot.printers = held->snapshot.printers;
        }

        bool stop = false;
        {
            std::lock_guard lock(monitor->state_mutex_);
            if (monitor->state_.subscribers > 0 && monitor->state_.generation == generation)
                monitor->latest_->send(std::move(snapshot));
            else
                stop = true;
        }
        release.lock = nullptr;
        cycle_lock->release();
        if (stop) co_return;

        asio::steady_timer timer(executor, PrinterMonitor::kPollInterval);
        auto woken = co_await (timer.async_wait(asio::use_awaitable) || refresh->wait() || task->stopping());
        if (woken.index() == 2) co_return;
    }
}

}  // namespace kestrove

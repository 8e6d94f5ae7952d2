#pragma once
// The availability monitor: one current InventorySnapshot of the configured printers, kept
// fresh while anybody watches. The first subscription starts one poll task (a snapshot,
// then a wait of 5 seconds or a refresh, again and again); dropping the last subscription
// cancels it. Cycles never overlap, and a poll task of an earlier watching period never
// publishes. One monitor per `serve` (in PrintersState) and one per `printers list --monitor`.
//
//   auto monitor = new_printer_monitor(config);
//   auto subscription = subscribe_monitor(monitor);   // starts the poll task
//   while (auto snapshot = co_await next_snapshot(subscription)) draw(*snapshot);
//
// Every operation may be called from any thread; subscribe, unsubscribe (the destructor of
// MonitorSubscription) and refresh never suspend.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/features/printers/model.h"
#include "app/core/errors.h"
#include "app/features/printers/snapshot.h"
#include "render/result.h"

namespace kestrove {

// Takes one reading; the standard source runs take_inventory_snapshot.
class SnapshotSource {
public:
    virtual ~SnapshotSource() = default;
    virtual boost::asio::awaitable<Result<PrinterListReading, ApplicationError>> snapshot(
        std::optional<std::filesystem::path> config, std::optional<PrinterTransport> transport) = 0;
};

// The current UTC time; the standard clock is the system clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual SnapshotTime now() = 0;
};

// One published snapshot as all its watchers share it. Its serialised form is made once, by
// the first watcher that asks for it, so N watchers of one snapshot pay for one.
class SharedSnapshot {
public:
    explicit SharedSnapshot(InventorySnapshot value) : snapshot(std::move(value)) {}
    // `make` is called at most once per snapshot; every watcher must pass the same form.
    template <class Make>
    const std::string& serialised(Make make) const {
        std::call_once(made_, [&] { text_ = make(snapshot); });
        return text_;
    }
    const InventorySnapshot snapshot;

private:
    mutable std::once_flag made_;
    mutable std::string text_;
};

namespace monitor_detail {
struct Channel;
struct Notifier;
struct CycleLock;
struct PollTask;
}  // namespace monitor_detail

class PrinterMonitor;
class MonitorSubscription;

std::shared_ptr<PrinterMonitor> new_printer_monitor(std::optional<std::filesystem::path> config_path);
// With its own source, clock and the executor its poll tasks run on (tests).
std::shared_ptr<PrinterMonitor> new_printer_monitor(std::optional<std::filesystem::path> config_path,
                                                    std::shared_ptr<SnapshotSource> source,
                                                    std::shared_ptr<Clock> clock,
                                                    boost::asio::any_io_executor executor);

MonitorSubscription subscribe_monitor(const std::shared_ptr<PrinterMonitor>& monitor);
// Asks the poll task for a cycle at once; does nothing without subscribers. Several
// requests before the task next waits count as one.
void refresh_monitor(const std::shared_ptr<PrinterMonitor>& monitor);

class PrinterMonitor : public std::enable_shared_from_this<PrinterMonitor> {
public:
    ~PrinterMonitor();
    PrinterMonitor(const PrinterMonitor&) = delete;
    PrinterMonitor& operator=(const PrinterMonitor&) = delete;

    // For tests and diagnostics.
    std::uint64_t subscribers() const;
    std::uint64_t generation() const;
    bool has_poll_task() const;

    static constexpr std::chrono::seconds kPollInterval{5};

private:
    struct State {
        std::uint64_t subscribers = 0;
        std::uint64_t generation = 0;
        std::shared_ptr<monitor_detail::Notifier> refresh;
        std::shared_ptr<monitor_detail::PollTask> task;
    };

    PrinterMonitor() = default;
    friend std::shared_ptr<PrinterMonitor> new_printer_monitor(std::optional<std::filesystem::path>,
                                                               std::shared_ptr<SnapshotSource>, std::shared_ptr<Clock>,
                                                               boost::asio::any_io_executor);
    friend MonitorSubscription subscribe_monitor(const std::shared_ptr<PrinterMonitor>& monitor);
    friend void refresh_monitor(const std::shared_ptr<PrinterMonitor>& monitor);
    friend class MonitorSubscription;
    friend boost::asio::awaitable<void> run_monitor_loop(std::shared_ptr<PrinterMonitor> monitor,
                                                         std::shared_ptr<monitor_detail::Notifier> refresh,
                                                         std::shared_ptr<monitor_detail::PollTask> task,
                                                         std::uint64_t generation);
    void unsubscribe();
    bool is_current(std::uint64_t generation);

    std::optional<std::filesystem::path> config_path_;
    std::shared_ptr<SnapshotSource> source_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<monitor_detail::Channel> latest_;
    std::shared_ptr<monitor_detail::CycleLock> cycle_lock_;
    mutable std::mutex state_mutex_;
    State state_;
    boost::asio::any_io_executor executor_;
};

// A watcher's hold on the monitor; dropping it unsubscribes.
class MonitorSubscription {
public:
    MonitorSubscription(MonitorSubscription&& other) noexcept;
    MonitorSubscription& operator=(MonitorSubscription&&) = delete;
    ~MonitorSubscription();

    // The snapshot held when subscribing, at once; then each newer one (a slow watcher skips
    // to the newest). Nothing once the monitor publishes no more.
    boost::asio::awaitable<std::optional<InventorySnapshot>> next();
    // The same, without a copy: the snapshot as every watcher shares it (null for nothing).
    boost::asio::awaitable<std::shared_ptr<const SharedSnapshot>> next_shared();

private:
    friend MonitorSubscription subscribe_monitor(const std::shared_ptr<PrinterMonitor>& monitor);
    MonitorSubscription() = default;
    std::shared_ptr<const SharedSnapshot> current_;
    std::shared_ptr<monitor_detail::Channel> receiver_;
    std::uint64_t seen_version_ = 0;
    std::shared_ptr<PrinterMonitor> monitor_;
};

inline boost::asio::awaitable<std::optional<InventorySnapshot>> next_snapshot(MonitorSubscription& subscription) {
    return subscription.next();
}

// The body of the poll task; only subscribe_monitor starts it.
boost::asio::awaitable<void> run_monitor_loop(std::shared_ptr<PrinterMonitor> monitor,
                                              std::shared_ptr<monitor_detail::Notifier> refresh,
                                              std::shared_ptr<monitor_detail::PollTask> task,
                                              std::uint64_t generation);

}  // namespace kestrove

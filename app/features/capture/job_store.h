#pragma once
// What `serve` keeps of the virtual IP printer's captured jobs: the latest rendered job, its
// input, the latest render failure and the number of connections receiving right now. Capture
// tasks write it, the job API reads it, and the status API follows its summary through a watch
// channel that is woken only when the summary changes.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/sync.h"
#include "app/features/capture/job_input.h"
#include "app/features/render/render_settings.h"
#include "render/render.h"
#include "render/shared_buffer.h"

namespace kestrove::capture {

struct StoredSheet {
    std::string name;  // "sheet-001.png", ...
    render::SharedBuffer png;  // the render's own file, not a copy
    std::uint32_t width_dots = 0;
    std::uint32_t height_dots = 0;
};

struct StoredJob {
    std::string profile_id;
    std::vector<std::string> warnings;
    std::vector<StoredSheet> sheets;
    // One list per trace group, each item the compact JSON of one command view, built once.
    std::vector<std::vector<std::string>> trace_sheets;
    render::StyleDefaults style_defaults;
};

struct JobStoreState {
    std::optional<std::uint64_t> completed_at_unix_ms;
    std::vector<std::shared_ptr<const StoredJob>> jobs;  // at most one
    RenderSettings settings;  // what `serve` renders with
    std::optional<std::string> error;
    SharedJobInput input;  // the job's bytes as the capture holds them; null before the first job
    std::uint64_t job_id = 0;
    // "timeout" or "closed"; none for a job that ended early (neither the idle time-out nor the
    // client's close ended it; its warnings say why)
    std::optional<std::string_view> completion;
    std::size_t receiving = 0;
    std::uint64_t jobs_processed = 0;
};

struct VirtualPrinterStatus {
    std::uint64_t jobs_processed = 0;
    bool receiving = false;
    friend bool operator==(const VirtualPrinterStatus&, const VirtualPrinterStatus&) = default;
};

using StatusWatch = Watch<VirtualPrinterStatus>;

// Cheap to copy; copies share the state and the status sender.
class JobStore {
public:
    JobStore() = default;

    // The store's state while a read lock is held.
    class ReadView {
    public:
        const JobStoreState& operator*() const { return *state_; }
        const JobStoreState* operator->() const { return state_; }

    private:
        friend class JobStore;
        ReadView(AsyncRwLock::ReadGuard guard, const JobStoreState* state) : guard_(std::move(guard)), state_(state) {}
        AsyncRwLock::ReadGuard guard_;
        const JobStoreState* state_;
    };

    boost::asio::awaitable<void> begin_receiving() const;
    boost::asio::awaitable<void> end_receiving() const;
    // The success path of a captured job: replaces the job, its input and completion, clears the
    // error, raises the job id and the count, and publishes the status; then calls each
    // when_replaced() listener, once the lock is free.
    boost::asio::awaitable<void> store_rendered_job(StoredJob job, SharedJobInput input,
                                                    std::optional<std::string_view> completion) const;
    // `listener` is called after each stored job has replaced the one before (from the storing
    // task, with no lock held), for what was kept of the job it replaced.
    void when_replaced(std::function<void()> listener) const;
    // Records the latest render failure; nothing else changes and nothing is published.
    boost::asio::awaitable<void> store_render_error(std::string message) const;
    boost::asio::awaitable<ReadView> read() const;

    VirtualPrinterStatus current_status() const { return status_->borrow(); }
    StatusWatch::Receiver subscribe_status() const { return status_->subscribe(); }

private:
    friend JobStore new_job_store(RenderSettings settings);
    void publish_status(const JobStoreState& state) const;
    struct Shared {
        AsyncRwLock lock;
        JobStoreState state;
        std::mutex listeners_mutex;
        std::vector<std::function<void()>> replaced_listeners;
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<StatusWatch::Sender> status_;
};

JobStore new_job_store(RenderSettings settings);

// "sheet-" + the number in at least three digits + `suffix`.
std::string sheet_name(std::uint64_t number, std::string_view suffix);

}  // namespace kestrove::capture

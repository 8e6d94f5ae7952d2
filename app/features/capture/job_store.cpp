/*
 * Holds the latest captured job and its counters behind an asynchronous lock, and publishes a
 * short status from them. Writers change the state under the write lock and publish before letting
 * it go, except for a render failure, which publishes nothing. A stored job replaces the one
 * before it, and the listeners then run with no lock held. Readers get a view that carries its
 * read lock, so a view kept for long holds up writers.
 */
#include "app/features/capture/job_store.h"

#include <chrono>

#include <fmt/format.h>

namespace kestrove::capture {

JobStore new_job_store(RenderSettings settings) {
    JobStore store;
    store.shared_ = std::make_shared<JobStore::Shared>();
    store.shared_->state.settings = std::move(settings);
    auto [sender, receiver] = StatusWatch::make(VirtualPrinterStatus{});
    store.status_ = std::make_shared<StatusWatch::Sender>(std::move(sender));
    return store;
}

namespace {

// Replaces the channel's value and wakes subscribers only when it differs; returns whether it did.
bool send_status_if_changed(StatusWatch::Sender& sender, const VirtualPrinterStatus& status) {
    return sender.send_if_changed(status);
}

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_time_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// Called with the write lock held, so published values follow the order of the changes.
void JobStore::publish_status(const JobStoreState& state) const {
    // Only zero or not counts here: going from 1 to 2 receiving connections gives an equal status
    // and wakes nobody.
    send_status_if_changed(*status_, VirtualPrinterStatus{state.jobs_processed, state.receiving > 0});
}

boost::asio::awaitable<void> JobStore::begin_receiving() const {
    auto guard = co_await shared_->lock.write();
    auto& state = shared_->state;
    if (state.receiving < SIZE_MAX) ++state.receiving;
    publish_status(state);
}

boost::asio::awaitable<void> JobStore::end_receiving() const {
    auto guard = co_await shared_->lock.write();
    auto& state = shared_->state;
    // Stops at zero, since an unsigned count would wrap and show as receiving for good.
    if (state.receiving > 0) --state.receiving;
    publish_status(state);
}

boost::asio::awaitable<void> JobStore::store_rendered_job(StoredJob job, SharedJobInput input,
                                                          std::optional<std::string_view> completion) const {
    // Allocated before the lock is taken, to hold it for less time.
    auto stored = std::make_shared<const StoredJob>(std::move(job));
    {
        auto guard = co_await shared_->lock.write();
        auto& state = shared_->state;
        // The job replaced goes at the end of this block, once the store has let go of it.
        state.jobs.assign(1, std::move(stored));
        state.error.reset();
        ++state.job_id;
        state.completion = completion;
        state.completed_at_unix_ms = unix_time_ms();
        // The old input moves into the parameter, so letting it go, which may unmap a file,
        // happens after the lock is free.
        std::swap(state.input, input);
        ++state.jobs_processed;
        publish_status(state);
    }
    input.reset();
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(shared_->listeners_mutex);
        // Called from a copy, so a listener may itself call `when_replaced` without locking the
        // mutex twice.
        listeners = shared_->replaced_listeners;
    }
    for (const auto& listener : listeners) listener();
}

void JobStore::when_replaced(std::function<void()> listener) const {
    std::lock_guard lock(shared_->listeners_mutex);
    shared_->replaced_listeners.push_back(std::move(listener));
}

boost::asio::awaitable<void> JobStore::store_render_error(std::string message) const {
    auto guard = co_await shared_->lock.write();
    // The previous job stays readable beside the error until the next stored job clears it.
    shared_->state.error = std::move(message);
}

boost::asio::awaitable<JobStore::ReadView> JobStore::read() const {
    auto guard = co_await shared_->lock.read();
    // The view points into the shared state and doesn't own it, so a copy of the store must
    // outlive it.
    co_return ReadView(std::move(guard), &shared_->state);
}

std::string sheet_name(std::uint64_t number, std::string_view suffix) {
    // 7 with ".png" gives "sheet-007.png"; 1234 keeps its four digits.
    return fmt::format("sheet-{:03}{}", number, suffix);
}

}  // namespace kestrove::capture

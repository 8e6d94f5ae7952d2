#include "app/features/capture/spool_budget.h"

#include <algorithm>
#include <mutex>

namespace kestrove {

namespace asio = boost::asio;

SpoolBudget::SpoolBudget(std::uint64_t bytes) : state_(std::make_shared<State>()) { state_->total = bytes; }

std::unique_ptr<SpoolBudget::Share> SpoolBudget::share(std::uint64_t most) {
    return std::unique_ptr<Share>(new Share(state_, most));
}

std::uint64_t SpoolBudget::used() const {
    std::lock_guard lock(state_->waits.mutex());
    return state_->used;
}

std::uint64_t SpoolBudget::peak() const {
    std::lock_guard lock(state_->waits.mutex());
    return state_->peak;
}

SpoolBudget::Share::Share(std::shared_ptr<State> state, std::uint64_t most) : state_(std::move(state)) {
    writer_.most = most;
    std::lock_guard lock(state_->waits.mutex());
    writer_.order = state_->next_order++;
    state_->writing.emplace(writer_.order, &writer_);
}

SpoolBudget::Share::~Share() {
    {
        std::lock_guard lock(state_->waits.mutex());
        if (writer_.writing) state_->writing.erase(writer_.order);
        state_->used -= writer_.bytes;
    }
    state_->waits.notify_all();
}

void SpoolBudget::Share::written() {
    {
        std::lock_guard lock(state_->waits.mutex());
        if (!writer_.writing) return;
        writer_.writing = false;
        state_->writing.erase(writer_.order);
    }
    // Another job may be the oldest now.
    state_->waits.notify_all();
}

bool SpoolBudget::Share::fits(std::uint64_t bytes) const {
    // Another job grows only while the oldest could still grow to its whole size within the
    // budget. The oldest may go beyond it by one job: what it needs may not have been kept
    // free for it while an older job was the oldest, and the stored job's input is spooled too.
    const Writer& oldest = *state_->writing.begin()->second;
    const auto reserve = oldest.most - std::min(oldest.most, oldest.bytes);
    const auto room = &oldest == &writer_ ? state_->total + writer_.most : state_->total - std::min(state_->total, reserve);
    return state_->used <= room && bytes <= room - state_->used;
}

asio::awaitable<void> SpoolBudget::Share::grow(std::uint64_t bytes, const std::function<void()>& waiting) {
    auto state = state_;
    bool fits_now = false;
    {
        std::lock_guard lock(state->waits.mutex());
        fits_now = fits(bytes);
    }
    if (!fits_now) waiting();
    co_await state->waits.wait_until([&] {
        if (!fits(bytes)) return false;
        writer_.bytes += bytes;
        state->used += bytes;
        state->peak = std::max(state->peak, state->used);
        return true;
    });
    // The oldest job needs less now: others may fit.
    state->waits.notify_all();
}

}  // namespace kestrove

#include "app/features/capture/render_lanes.h"

#include <algorithm>
#include <thread>

namespace kestrove {

namespace asio = boost::asio;

RenderLanes::RenderLanes(std::size_t light_renders, std::size_t heavy_renders, std::uint64_t light_bytes_per_second)
    : light_(light_renders), heavy_(heavy_renders), light_bytes_per_second_(std::max<std::uint64_t>(1, light_bytes_per_second)) {}

namespace {

// The most a job's length weighs in the light lane's order, in microseconds: however long, a job
// waits no longer than this for shorter ones that came after it.
constexpr std::uint64_t kLongestLengthWeightUs = 16'000'000;

}  // namespace

asio::awaitable<Slots::Permit> RenderLanes::light_turn(std::uint64_t input_bytes) {
    const auto arrived = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    const std::uint64_t length_us = input_bytes >= kLongestLengthWeightUs / 1'000'000 * light_bytes_per_second_
                                        ? kLongestLengthWeightUs
                                        : input_bytes * 1'000'000 / light_bytes_per_second_;
    return light_.acquire_in_order(static_cast<std::uint64_t>(arrived.count()) + length_us);
}

asio::awaitable<Slots::Permit> RenderLanes::heavy_turn(std::uint64_t sender) {
    std::uint64_t round;
    {
        std::lock_guard lock(mutex_);
        // A sender's next job takes the round after its last one, and never one already gone:
        // senders whose last round is behind the current one are as new, and forgotten.
        const auto last = last_round_.find(sender);
        round = std::max(round_, last == last_round_.end() ? 0 : last->second + 1);
        last_round_[sender] = round;
    }
    auto permit = co_await heavy_.acquire_in_order(round);
    {
        std::lock_guard lock(mutex_);
        round_ = std::max(round_, round);
        std::erase_if(last_round_, [&](const auto& entry) { return entry.second < round_; });
    }
    co_return permit;
}

std::shared_ptr<RenderLanes> default_render_lanes() {
    // A light render is bounded; a heavy one may hold hundreds of megabytes at scale 3.
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    return std::make_shared<RenderLanes>(std::clamp<std::size_t>(cores / 4, 1, 2), 1, 16 * 1024);
}

}  // namespace kestrove

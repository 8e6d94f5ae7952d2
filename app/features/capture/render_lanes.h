#pragma once
// The lanes in which captured jobs are rendered, and the order in which waiting jobs get a turn.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/async/slots.h"

namespace kestrove {

// Where a captured job is rendered. Every job starts in the light lane, whose renders are
// bounded in work (commands and sheet area, set by the render function); a job beyond that
// stops early and is rendered anew in the heavy lane, few at a time, so heavy jobs never add
// up in memory and never hold up the light ones queued behind them.
enum class RenderLane { light, heavy };

class RenderLanes {
public:
    // `light_bytes_per_second` sets how much a job's length weighs against its arrival in the
    // light lane's order.
    RenderLanes(std::size_t light_renders, std::size_t heavy_renders, std::uint64_t light_bytes_per_second);

    // A turn in the light lane. Waiting jobs go in the order of their arrival plus their length
    // at `light_bytes_per_second` (at most 16 s): a receipt of a few hundred bytes passes the
    // long jobs queued before it, and a long job waits at most its length's worth of time (16 s
    // at most) for later short ones.
    boost::asio::awaitable<Slots::Permit> light_turn(std::uint64_t input_bytes);

    // A turn in the heavy lane, round-robin among senders: a waiting job of a sender that has
    // had fewer turns since its jobs began waiting goes first, so one sender's queue of heavy
    // jobs never holds up another's.
    boost::asio::awaitable<Slots::Permit> heavy_turn(std::uint64_t sender);

private:
    Slots light_, heavy_;
    const std::uint64_t light_bytes_per_second_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;  // guards the rounds
    std::uint64_t round_ = 0;  // of the heavy job that went last
    std::map<std::uint64_t, std::uint64_t> last_round_;  // by sender, while not behind round_
};

// `serve`'s lanes: one or two light renders at once (by the cores), one heavy; a job's length
// weighs as its arrival 1 s later per 16 KiB (a job of 256 KiB or more, 16 s).
std::shared_ptr<RenderLanes> default_render_lanes();

}  // namespace kestrove

#pragma once
// Blocking file work of the web routes and the monitor (inventory reads, the inventory lock
// wait, the inventory write) belongs on the run time's blocking pool: a slow, stuck or locked
// file must hold up no worker thread, or one stuck request would freeze every other.
//
//   auto inventory = co_await on_blocking_pool([config] { return load_inventory(config); });
#include <boost/asio/awaitable.hpp>

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/async/runtime.h"

namespace kestrove {

// Runs `work` on the blocking pool and resumes the caller on its own executor with its value.
// Work that throws, or that cannot start because the run time is shutting down, throws here,
// as the work would have thrown on the calling thread. Without a run time (unit tests on an
// io_context of their own) the work runs on the calling thread.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_blocking_pool(F work) {
    if (!has_current_runtime()) co_return work();
    auto done = co_await spawn_blocking(std::move(work));
    if (!done) throw std::runtime_error(done.error().to_string());
    // Taken out first: g++ 12 may destroy the frame's locals before a co_return operand is used.
    R value = std::move(*done);
    co_return value;
}

}  // namespace kestrove

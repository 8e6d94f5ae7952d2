#include "app/features/capture/capture_listener.h"

#include "app/features/capture/complete_job.h"

#include "app/platform/process_resources.h"
#include "app/async/runtime.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;

BlockingRunner runtime_blocking_runner() {
    return [](std::function<CaptureRenderResult()> work) -> asio::awaitable<std::optional<CaptureRenderResult>> {
        // The blocking thread hands the result over through a wait list, which resumes this
        // coroutine on its own executor.
        struct Handover {
            WaitList waits;
            bool done = false;
            std::optional<CaptureRenderResult> result;
        };
        auto handover = std::make_shared<Handover>();
        auto finish = [handover](std::optional<CaptureRenderResult> result) {
            {
                std::lock_guard lock(handover->waits.mutex());
                handover->result = std::move(result);
                handover->done = true;
            }
            handover->waits.notify_all();
        };
        const bool started = current_runtime().blocking_pool().submit([work = std::move(work), finish] {
            std::optional<CaptureRenderResult> result;
            try {
                result.emplace(work());
            } catch (...) {
                // A render that throws did not complete; the caller changes nothing.
            }
            finish(std::move(result));
        });
        if (!started) finish(std::nullopt);
        co_await handover->waits.wait_until([&] { return handover->done; });
        std::optional<CaptureRenderResult> result;
        {
            std::lock_guard lock(handover->waits.mutex());
            result = std::move(handover->result);
        }
        co_return result;
    };
}

namespace {

// A coroutine function, not a capturing lambda: its argument lives in the coroutine frame.
asio::awaitable<std::optional<CaptureRenderResult>> run_work(std::function<CaptureRenderResult()> work) {
    co_return work();
}

}  // namespace

BlockingRunner executor_blocking_runner(asio::any_io_executor executor) {
    return [executor](std::function<CaptureRenderResult()> work) {
        return asio::co_spawn(executor, run_work(std::move(work)), asio::use_awaitable);
    };
}

namespace {

// A connection's socket, and whether its place asked it to close (both on its strand).
struct CaptureLine {
    explicit CaptureLine(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool asked_to_close = false;
};

// One accepted connection, in its place (when the capture is budgeted) until it ends.
asio::awaitable<void> capture_connection(std::shared_ptr<CaptureLine> line, CaptureSettings settings,
                                         std::optional<ConnectionPlaces::Place> place);

// The accept loop; runs until the listener is closed. Each connection runs as its own detached
// task on its own strand, which closing the listener does not stop. With a budget it accepts
// only while a place is free or a silent connection can give one up; a failed accept (out of
// descriptors) pauses it briefly.
asio::awaitable<void> run_capture_listener(std::shared_ptr<tcp::acceptor> listener, CaptureSettings settings) {
    for (;;) {
        if (settings.budget) co_await settings.budget->connections.available();
        auto [ec, socket] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (!listener->is_open()) co_return;
            // A failed accept is dropped and the loop goes on, after a pause: out of
            // descriptors, the pending connection stays pending and would fail again at once.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto strand = asio::make_strand(listener->get_executor());
        auto line = std::make_shared<CaptureLine>(std::move(socket));
        std::optional<ConnectionPlaces::Place> place;
        if (settings.budget) {
            // Asked to close, the connection stops its read on its strand and looks at its place.
            // (A named function: a capturing temporary inside co_await is not safe with GCC 12.)
            std::function<void()> ask_to_close = [strand, weak = std::weak_ptr<CaptureLine>(line)] {
                asio::post(strand, [weak] {
                    auto l = weak.lock();
                    if (!l) return;
                    l->asked_to_close = true;
                    boost::system::error_code ignored;
                    l->socket.cancel(ignored);
                });
            };
            place.emplace(co_await settings.budget->connections.acquire(std::move(ask_to_close)));
        }
        asio::co_spawn(strand, capture_connection(std::move(line), settings, std::move(place)), asio::detached);
    }
}

}  // namespace

void CaptureTask::abort() {
    if (!listener_) return;
    // Closed on the listener's own strand, where the accept loop runs.
    asio::post(listener_->get_executor(), [l = listener_] {
        boost::system::error_code ec;
        l->close(ec);
    });
}

CaptureTask spawn_capture_listener(std::optional<tcp::acceptor> listener, CaptureSettings settings) {
    if (!listener) return CaptureTask{};
    auto shared = std::make_shared<tcp::acceptor>(std::move(*listener));
    auto executor = shared->get_executor();
    asio::co_spawn(executor, run_capture_listener(shared, std::move(settings)), asio::detached);
    return CaptureTask(shared);
}

namespace {

using Clock = asio::steady_timer::clock_type;

// `from` + `wait`, or the end of time when that cannot be represented.
Clock::time_point later(Clock::time_point from, Clock::duration wait) {
    return wait >= Clock::time_point::max() - from ? Clock::time_point::max() : from + wait;
}

// The shortest silence that ends a job: a shorter time-out would only make the timer fire as
// fast as the connection's loop turns, with nothing to gain (a job's pieces come further apart).
constexpr auto kShortestIdleWait = std::chrono::milliseconds(1);
// The first memory a job beyond the small size asks for; later it grows by half at a time.
constexpr std::size_t kFirstGrantBytes = 256 * 1024;

asio::awaitable<void> capture_connection(std::shared_ptr<CaptureLine> line, CaptureSettings settings,
                                         std::optional<ConnectionPlaces::Place> place) {
    auto& socket = line->socket;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    std::array<std::uint8_t, kCaptureReadBytes> buffer{};
    std::vector<std::uint8_t> job;
    std::uint64_t total = 0;
    CaptureBudget* budget = settings.budget.get();
    const std::size_t kept_limit =
        budget ? std::min(settings.max_kept_bytes, budget->memory.total()) : settings.max_kept_bytes;
    // The memory of a job beyond the small size, what the budget counts of `job`, the end of
    // the job's current turn and the bytes received in it.
    JobMemory::Grant grant;
    std::size_t counted = 0;
    std::optional<Clock::time_point> turn_end;
    std::size_t turn_bytes = 0;
    bool receiving = false;
    const auto idle = settings.idle_timeout ? settings.idle_timeout->as_chrono() : std::nullopt;
    const auto idle_wait = idle ? std::optional<Clock::duration>(std::max<Clock::duration>(*idle, kShortestIdleWait))
                                : std::nullopt;
    // When the silence of the read in progress ends its job: only while the job holds bytes.
    std::optional<Clock::time_point> idle_end;

    const auto forget = [&] {
        if (budget) budget->drop(std::exchange(counted, 0));
    };
    // Every job that holds bytes ends here: completion "timeout", "closed", or none when its
    // sender gave its memory up to others.
    const auto end_job = [&](std::optional<std::string_view> completion) -> asio::awaitable<void> {
        co_await complete_captured_job(settings, capture::job_input_in_memory(std::exchange(job, {}), std::exchange(total, 0)),
                                       CapturedJobEnd{completion, std::nullopt}, reinterpret_cast<std::uintptr_t>(line.get()));
        forget();
        // A large job's block is free now (the store keeps its own copy of what it keeps).
        if (grant.bytes() > 0) platform::return_free_memory();
        grant.reset();
        turn_end.reset();
        idle_end.reset();
        co_await settings.store.end_receiving();
        receiving = false;
        if (place) place->job_ended();
    };

    for (;;) {
        // Asked to close while silent: unless its first bytes have come meanwhile, it goes.
        if (std::exchange(line->asked_to_close, false) && place && place->to_close()) {
            boost::system::error_code ec;
            if (socket.available(ec) == 0) co_return;
        }
        if (idle_wait && total > 0 && !idle_end) idle_end = later(Clock::now(), *idle_wait);
        std::optional<Clock::time_point> deadline = idle_end;
        if (turn_end && (!deadline || *turn_end < *deadline)) deadline = turn_end;
        boost::system::error_code read_ec;
        std::size_t n = 0;
        bool timed_out = false;
        if (deadline) {
            timer.expires_at(*deadline);
            // Both results are kept: bytes that arrived as the timer fired still belong to the job.
            auto [order, rec, count, tec] =
                co_await asio::experimental::make_parallel_group(socket.async_read_some(asio::buffer(buffer), asio::deferred),
                                                                 timer.async_wait(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            (void)order;
            read_ec = rec;
            n = count;
            timed_out = !tec && (read_ec == asio::error::operation_aborted) && n == 0;
        } else {
            std::tie(read_ec, n) = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        }

        if (n > 0) {
            if (total == 0 && place) place->job_started();
            idle_end.reset();
            const auto keep = std::min<std::size_t>(n, kept_limit - std::min(kept_limit, job.size()));
            if (budget && keep > 0) {
                const std::size_t needed = job.size() + keep;
                if (needed > budget->small_job_bytes && needed > grant.bytes()) {
                    // Memory beyond the small size; the connection is not read while it waits.
                    const std::size_t wanted =
                        std::min(kept_limit, std::max({needed, grant.bytes() + grant.bytes() / 2, kFirstGrantBytes}));
                    const auto asked = Clock::now();
                    co_await budget->memory.grow(grant, wanted, kept_limit);
                    // One block of the granted size: growing by doubling could hold three times the job.
                    job.reserve(grant.bytes());
                    // A turn counts only time spent reading: the first starts now, a later one
                    // is longer by the wait.
                    if (turn_end) {
                        turn_end = later(*turn_end, Clock::now() - asked);
                    } else {
                        turn_end = later(Clock::now(), budget->turn);
                        turn_bytes = 0;
                    }
                }
                budget->keep(keep);
                counted += keep;
            }
            job.insert(job.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
            total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
            turn_bytes += n;
            if (!receiving) {
                co_await settings.store.begin_receiving();
                receiving = true;
            }
            if (!read_ec || read_ec == asio::error::operation_aborted) continue;
        }
        if (timed_out) {
            const auto now = Clock::now();
            if (idle_end && now >= *idle_end) {
                co_await end_job("timeout");
                continue;
            }
            if (turn_end && now >= *turn_end) {
                // A sender that trickled over its turn gives its memory up while other jobs wait.
                if (turn_bytes < budget->trickle_bytes && budget->give_way()) {
                    struct GivenWay {
                        CaptureBudget& budget;
                        ~GivenWay() { budget.given_way(); }
                    } given{*budget};
                    co_await end_job(std::nullopt);
                } else {
                    turn_end = later(now, budget->turn);
                    turn_bytes = 0;
                }
            }
            continue;
        }
        // Stopped because the place asked the connection to close: the loop looks at the place.
        if (read_ec == asio::error::operation_aborted) continue;
        if (read_ec == asio::error::eof) {
            if (total > 0) co_await end_job("closed");
            co_return;
        }
        if (read_ec) {
            // A read error drops the unfinished job without a word.
            forget();
            if (receiving) co_await settings.store.end_receiving();
            co_return;
        }
    }
}

}  // namespace

}  // namespace kestrove

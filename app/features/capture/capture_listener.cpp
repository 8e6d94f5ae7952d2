#include "app/features/capture/capture_listener.h"

#include "app/command_output.h"
#include "app/platform/process_resources.h"
#include "app/async/runtime.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <thread>

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;

void CaptureBudget::keep(std::size_t bytes) {
    const auto now = kept_.fetch_add(bytes) + bytes;
    auto peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

void CaptureBudget::drop(std::size_t bytes) { kept_.fetch_sub(bytes); }

bool CaptureBudget::give_way() {
    auto giving = giving_way_.load();
    do {
        if (large_jobs.waiting() <= giving) return false;
    } while (!giving_way_.compare_exchange_weak(giving, giving + 1));
    return true;
}

void CaptureBudget::given_way() { giving_way_.fetch_sub(1); }

CaptureBudget::Limits default_capture_limits() {
    CaptureBudget::Limits limits;
    limits.connections = std::clamp<std::size_t>(platform::open_files_limit() / 4, 16, 1024);
    return limits;
}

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

std::size_t default_render_slots() {
    // A render may hold hundreds of megabytes of sheet pixels at scale 3: keep few at once.
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores / 4, 1, 2);
}

namespace {

// One accepted connection.
asio::awaitable<void> capture_connection(tcp::socket socket, CaptureSettings settings);

// One connection holding its place in the budget until it ends.
asio::awaitable<void> placed_connection(tcp::socket socket, CaptureSettings settings,
                                        std::optional<Slots::Permit> place) {
    const auto held = std::move(place);
    co_await capture_connection(std::move(socket), std::move(settings));
}

// The accept loop; runs until the listener is closed. Each connection runs as its own detached
// task, which closing the listener does not stop. With a budget it accepts only while a
// connection place is free; a failed accept (out of descriptors) pauses it briefly.
asio::awaitable<void> run_capture_listener(std::shared_ptr<tcp::acceptor> listener, CaptureSettings settings) {
    for (;;) {
        std::optional<Slots::Permit> place;
        if (settings.budget) place.emplace(co_await settings.budget->connections.acquire());
        auto [ec, socket] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (!listener->is_open()) co_return;
            // A failed accept is dropped and the loop goes on, after a pause: out of
            // descriptors, the pending connection stays pending and would fail again at once.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::co_spawn(asio::make_strand(listener->get_executor()),
                       placed_connection(std::move(socket), settings, std::move(place)), asio::detached);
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

// Renders one job (on the blocking executor) and stores the result, or prints the warning and
// stores the failure text. A render that does not complete changes nothing.
asio::awaitable<void> complete_captured_job(const CaptureSettings& settings, std::vector<std::uint8_t> input,
                                            std::uint64_t total_length, std::string_view completion) {
    std::optional<CaptureRenderResult> outcome;
    {
        auto permit = co_await settings.render_slots->acquire();
        auto render = settings.render;
        try {
            outcome = co_await settings.blocking([&render, &input, total_length] {
                auto result = render(input, total_length);
                // The sheets of a big job are freed by now; an idle serve keeps only its PNGs.
                platform::return_free_memory();
                return result;
            });
        } catch (...) {
            co_return;  // the render did not complete: nothing changes
        }
    }
    if (!outcome) co_return;
    if (!*outcome) {
        write_error_text("warning: could not render captured job: " + outcome->error() + "\n");
        co_await settings.store.store_render_error(std::move(*outcome).error());
        co_return;
    }
    co_await settings.store.store_rendered_job(std::move(**outcome), std::move(input), completion);
}

using Clock = asio::steady_timer::clock_type;

// `from` + `wait`, or the end of time when that cannot be represented.
Clock::time_point later(Clock::time_point from, Clock::duration wait) {
    return wait >= Clock::time_point::max() - from ? Clock::time_point::max() : from + wait;
}

asio::awaitable<void> capture_connection(tcp::socket socket, CaptureSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    std::array<std::uint8_t, kCaptureReadBytes> buffer{};
    std::vector<std::uint8_t> job;
    std::uint64_t total = 0;
    // The budget's place for a job beyond the small size, the end of its current turn, and
    // what the budget counts of `job`.
    std::optional<Slots::Permit> large;
    std::optional<Clock::time_point> turn_end;
    std::size_t counted = 0;
    const auto finish = [&](std::string_view completion) -> asio::awaitable<void> {
        co_await complete_captured_job(settings, std::exchange(job, {}), std::exchange(total, 0), completion);
        if (settings.budget) settings.budget->drop(std::exchange(counted, 0));
        // A large job's block is free now (the store keeps its own copy of what it keeps).
        if (large) platform::return_free_memory();
        large.reset();
        turn_end.reset();
    };
    const auto forget = [&] {
        if (settings.budget) settings.budget->drop(std::exchange(counted, 0));
    };
    bool receiving = false;
    const auto idle = settings.idle_timeout ? settings.idle_timeout->as_chrono() : std::nullopt;
    // When the silence of the read in progress ends its job; a new read after bytes starts anew.
    std::optional<Clock::time_point> idle_end;

    for (;;) {
        if (idle && !idle_end) idle_end = later(Clock::now(), *idle);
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
            idle_end.reset();
            const auto keep = std::min<std::size_t>(n, settings.max_kept_bytes - std::min(settings.max_kept_bytes, job.size()));
            if (settings.budget && keep > 0) {
                if (!large && job.size() + keep > settings.budget->small_job_bytes) {
                    large.emplace(co_await settings.budget->large_jobs.acquire());
                    turn_end = later(Clock::now(), settings.budget->large_job_turn);
                    job.reserve(settings.max_kept_bytes);  // one block: growing by doubling would hold up to three times the job
                }
                settings.budget->keep(keep);
                counted += keep;
            }
            job.insert(job.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
            total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
            if (!receiving) {
                co_await settings.store.begin_receiving();
                receiving = true;
            }
            if (!read_ec || read_ec == asio::error::operation_aborted) continue;
        }
        if (timed_out) {
            const auto now = Clock::now();
            if (idle_end && now >= *idle_end) {
                idle_end.reset();
                if (total == 0) continue;
                co_await finish("timeout");
                co_await settings.store.end_receiving();
                receiving = false;
                continue;
            }
            if (turn_end && now >= *turn_end) {
                // The turn is over: the job ends here when another one waits for the place.
                if (settings.budget->give_way()) {
                    struct GivenWay {
                        CaptureBudget& budget;
                        ~GivenWay() { budget.given_way(); }
                    } given{*settings.budget};
                    idle_end.reset();
                    co_await finish("timeout");
                    co_await settings.store.end_receiving();
                    receiving = false;
                } else {
                    turn_end = later(now, settings.budget->large_job_turn);
                }
            }
            continue;
        }
        if (read_ec == asio::error::eof) {
            if (total > 0) co_await finish("closed");
            if (receiving) co_await settings.store.end_receiving();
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

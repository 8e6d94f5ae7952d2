#include "app/features/capture/capture_listener.h"

#include "app/runtime.h"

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
#include <thread>

namespace kestrove {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<RenderSlots::Permit> RenderSlots::acquire() {
    co_await waits_.wait_until([&] {
        if (free_ == 0) return false;
        --free_;
        return true;
    });
    co_return Permit(this);
}

void RenderSlots::release() {
    {
        std::lock_guard lock(waits_.mutex());
        ++free_;
    }
    waits_.notify_all();
}

BlockingRunner runtime_blocking_runner() {
    return [](std::function<CaptureRenderResult()> work) -> asio::awaitable<std::optional<CaptureRenderResult>> {
        // The blocking thread hands the result over through a wait list, which resumes this
        // coroutine on its own executor.
        struct Handover {
            web::WaitList waits;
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

asio::awaitable<void> run_capture_listener(std::shared_ptr<tcp::acceptor> listener, CaptureSettings settings) {
    for (;;) {
        auto [ec, socket] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (!listener->is_open()) co_return;
            continue;  // a failed accept is dropped; the loop goes on
        }
        asio::co_spawn(asio::make_strand(listener->get_executor()), capture_connection(std::move(socket), settings),
                       asio::detached);
    }
}

void CaptureTask::abort() {
    if (!listener_) return;
    // Closed on the listener's own strand, where the accept loop runs.
    asio::post(listener_->get_executor(), [l = listener_] {
        boost::system::error_code ec;
        l->close(ec);
    });
}

CaptureTask spawn_capture_listener(const asio::any_io_executor& executor, std::optional<tcp::acceptor> listener,
                                   CaptureSettings settings) {
    if (!listener) return CaptureTask{};
    auto strand = asio::make_strand(executor);
    // The acceptor moves onto the strand so that the loop and abort() never race.
    auto shared = std::make_shared<tcp::acceptor>(strand);
    boost::system::error_code ec;
    shared->assign(listener->local_endpoint(ec).protocol(), listener->release(ec), ec);
    asio::co_spawn(strand, run_capture_listener(shared, std::move(settings)), asio::detached);
    return CaptureTask(shared);
}

asio::awaitable<void> complete_captured_job(const CaptureSettings& settings, std::vector<std::uint8_t> input,
                                            std::uint64_t total_length, std::string_view completion) {
    std::optional<CaptureRenderResult> outcome;
    {
        auto permit = co_await settings.render_slots->acquire();
        auto render = settings.render;
        try {
            outcome = co_await settings.blocking([&render, &input, total_length] { return render(input, total_length); });
        } catch (...) {
            co_return;  // the render did not complete: nothing changes
        }
    }
    if (!outcome) co_return;
    if (!*outcome) {
        const std::string line = "warning: could not render captured job: " + outcome->error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        co_await settings.store.store_render_error(std::move(*outcome).error());
        co_return;
    }
    co_await settings.store.store_rendered_job(std::move(**outcome), std::move(input), completion);
}

asio::awaitable<void> capture_connection(tcp::socket socket, CaptureSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    std::array<std::uint8_t, kCaptureReadBytes> buffer{};
    std::vector<std::uint8_t> job;
    std::uint64_t total = 0;
    bool receiving = false;
    const auto idle = settings.idle_timeout ? settings.idle_timeout->as_chrono() : std::nullopt;

    for (;;) {
        boost::system::error_code read_ec;
        std::size_t n = 0;
        bool timed_out = false;
        if (idle) {
            timer.expires_after(*idle);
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
            const auto keep = std::min<std::size_t>(n, settings.max_kept_bytes - std::min(settings.max_kept_bytes, job.size()));
            job.insert(job.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
            total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
            if (!receiving) {
                co_await settings.store.begin_receiving();
                receiving = true;
            }
            if (!read_ec || read_ec == asio::error::operation_aborted) continue;
        }
        if (timed_out) {
            if (total == 0) continue;
            co_await complete_captured_job(settings, std::exchange(job, {}), std::exchange(total, 0), "timeout");
            co_await settings.store.end_receiving();
            receiving = false;
            continue;
        }
        if (read_ec == asio::error::eof) {
            if (total > 0) co_await complete_captured_job(settings, std::exchange(job, {}), std::exchange(total, 0), "closed");
            if (receiving) co_await settings.store.end_receiving();
            co_return;
        }
        if (read_ec) {
            // A read error drops the unfinished job without a word.
            if (receiving) co_await settings.store.end_receiving();
            co_return;
        }
    }
}

}  // namespace kestrove

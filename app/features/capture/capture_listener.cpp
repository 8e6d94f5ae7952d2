#include "app/features/capture/capture_listener.h"

#include "app/features/capture/complete_job.h"
#include "app/features/capture/job_spool.h"

#include "app/core/command_output.h"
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

using Clock = asio::steady_timer::clock_type;

// `from` + `wait`, or the end of time when that cannot be represented.
Clock::time_point later(Clock::time_point from, Clock::duration wait) {
    return wait >= Clock::time_point::max() - from ? Clock::time_point::max() : from + wait;
}

// The shortest silence that ends a job: a shorter time-out would only make the timer fire as
// fast as the connection's loop turns, with nothing to gain (a job's pieces come further apart).
constexpr auto kShortestIdleWait = std::chrono::milliseconds(1);

constexpr std::string_view kEndedEarly = "ended early: every connection place was taken";

// One accepted connection: its socket, its place (when the capture is budgeted) and the job it
// is receiving. Lives on its strand; run() cuts what arrives into jobs.
class CaptureConnection {
public:
    // `id` tells the connection's jobs apart from other connections' for their renders' turns.
    CaptureConnection(tcp::socket socket, CaptureSettings settings, asio::strand<asio::any_io_executor> strand,
                      std::uint64_t id)
        : id_(id),
          socket_(std::move(socket)),
          settings_(std::move(settings)),
          timer_(strand),
          idle_(settings_.idle_timeout ? settings_.idle_timeout->as_chrono() : std::nullopt),
          job_(new_job()) {
        if (idle_) idle_ = std::max<Clock::duration>(*idle_, kShortestIdleWait);
        waits_.pause = [this] {
            if (place_) place_->pause();
        };
        waits_.resume = [this] {
            if (place_) place_->resume();
        };
    }

    void give(ConnectionPlaces::Place place) { place_.emplace(std::move(place)); }

    // Asked (on the strand) to close because a new connection took its place: a read in
    // progress stops; the loop ends the job early and the connection.
    void ask_to_close() {
        asked_to_close_ = true;
        // Its last job only waits for its render: nothing is lost by closing now.
        if (finished_) {
            close();
            return;
        }
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    }

    asio::awaitable<void> run() {
        for (;;) {
            if (asked_to_close_) {
                co_await end_early();
                co_return;
            }
            const auto [outcome, n] = co_await read();
            if (n > 0) co_await take(n);
            switch (outcome) {
                case Read::bytes:
                case Read::asked_to_close:
                    break;
                case Read::idle:
                    co_await end_job("timeout", std::nullopt);
                    break;
                case Read::closed:
                    // The socket stays open until the render is done, so that a client that
                    // waits for the close sends its next job only then; the place goes to a
                    // new connection meanwhile if one needs it.
                    if (!job_.empty()) {
                        finished_ = true;
                        if (place_) place_->finish();
                        co_await end_job("closed", std::nullopt);
                    }
                    close();
                    co_return;
                case Read::failed:
                    // A read error drops the unfinished job without a word.
                    close();
                    job_ = new_job();
                    if (receiving_) co_await settings_.store.end_receiving();
                    co_return;
            }
        }
    }

private:
    enum class Read { bytes, idle, closed, failed, asked_to_close };

    capture::JobSpool new_job() const {
        const auto* budget = settings_.budget.get();
        capture::JobSpool::Limits limits{.kept_bytes = settings_.max_kept_bytes};
        if (budget) limits.head_bytes = budget->head_bytes;
        return capture::JobSpool(budget ? budget->spool : nullptr, budget ? budget->spool_folder : std::filesystem::path(),
                                 limits);
    }

    // One read into the buffer; with a job in progress raced against its idle time-out.
    // Bytes that arrived as the timer fired or the read was stopped still belong to the job.
    asio::awaitable<std::pair<Read, std::size_t>> read() {
        boost::system::error_code ec;
        std::size_t n = 0;
        bool timed_out = false;
        if (idle_ && !job_.empty()) {
            timer_.expires_at(later(Clock::now(), *idle_));
            auto [order, rec, count, tec] =
                co_await asio::experimental::make_parallel_group(socket_.async_read_some(asio::buffer(buffer_), asio::deferred),
                                                                 timer_.async_wait(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            (void)order;
            ec = rec;
            n = count;
            timed_out = !tec && ec == asio::error::operation_aborted && n == 0 && !asked_to_close_;
        } else {
            std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
        }
        if (timed_out) co_return std::pair{Read::idle, n};
        if (!ec) co_return std::pair{Read::bytes, n};
        if (ec == asio::error::operation_aborted) co_return std::pair{Read::asked_to_close, n};
        if (ec == asio::error::eof) co_return std::pair{Read::closed, n};
        co_return std::pair{Read::failed, n};
    }

    // The first `n` bytes of the buffer join the job.
    asio::awaitable<void> take(std::size_t n) {
        if (place_) place_->heard();
        if (!receiving_) {
            co_await settings_.store.begin_receiving();
            receiving_ = true;
        }
        co_await job_.add(std::span<const std::uint8_t>(buffer_.data(), n), waits_);
    }

    // What arrived before the ask joins the job, which ends without a completion and with the
    // job warning; then the connection ends.
    asio::awaitable<void> end_early() {
        boost::system::error_code ec;
        while (socket_.is_open() && socket_.available(ec) > 0 && !ec) {
            const auto n = socket_.read_some(asio::buffer(buffer_), ec);
            if (n > 0) co_await take(n);
            if (ec) break;
        }
        close();
        if (!job_.empty()) co_await end_job(std::nullopt, std::string(kEndedEarly));
    }

    // The socket closes and the place goes: neither is needed any more.
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
        place_.reset();
    }

    // Every job that holds bytes ends here: completion "timeout", "closed", or none when it
    // ended early.
    asio::awaitable<void> end_job(std::optional<std::string_view> completion, std::optional<std::string> warning) {
        auto input = co_await std::exchange(job_, new_job()).finish();
        if (!input) {
            // The job's bytes are not all there: no part of it is rendered.
            write_error_text("warning: could not render captured job: " + input.error() + "\n");
            co_await settings_.store.store_render_error(std::move(input.error()));
        } else {
            // Named: GCC 12 destroys a temporary argument of a coroutine inside co_await twice.
            CapturedJobEnd end{completion, std::move(warning)};
            co_await complete_captured_job(settings_, std::move(*input), std::move(end), id_);
        }
        co_await settings_.store.end_receiving();
        receiving_ = false;
    }

    const std::uint64_t id_;
    tcp::socket socket_;
    CaptureSettings settings_;
    asio::steady_timer timer_;
    std::optional<Clock::duration> idle_;
    std::optional<ConnectionPlaces::Place> place_;
    std::array<std::uint8_t, kCaptureReadBytes> buffer_{};
    capture::JobSpool job_;
    capture::SpoolWaits waits_;
    bool receiving_ = false;
    bool asked_to_close_ = false;
    bool finished_ = false;  // the client has closed and the last job is being finished
};

asio::awaitable<void> run_connection(std::shared_ptr<CaptureConnection> connection) { co_await connection->run(); }

// The accept loop; runs until the listener is closed. Each connection runs as its own detached
// task on its own strand, which closing the listener does not stop. With a budget it accepts
// only while a place is free or an open connection can give one up; a failed accept (out of
// descriptors) pauses it briefly.
asio::awaitable<void> run_capture_listener(std::shared_ptr<tcp::acceptor> listener, CaptureSettings settings) {
    for (std::uint64_t accepted = 0;; ++accepted) {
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
        auto connection = std::make_shared<CaptureConnection>(std::move(socket), settings, strand, accepted);
        if (settings.budget) {
            // Asked to close, the connection hears of it on its strand. (A named function: a
            // capturing temporary inside co_await is not safe with GCC 12.)
            std::function<void()> ask_to_close = [strand, weak = std::weak_ptr<CaptureConnection>(connection)] {
                asio::post(strand, [weak] {
                    if (auto c = weak.lock()) c->ask_to_close();
                });
            };
            connection->give(co_await settings.budget->connections.acquire(std::move(ask_to_close)));
        }
        asio::co_spawn(strand, run_connection(std::move(connection)), asio::detached);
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

}  // namespace kestrove

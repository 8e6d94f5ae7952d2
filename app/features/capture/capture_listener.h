#pragma once
// The virtual IP printer: a raw TCP listener whose connections are cut into jobs (by the idle
// time-out or the client closing), each job rendered on the blocking pool and stored.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/features/capture/idle_timeout.h"
#include "app/features/capture/job_store.h"
#include "app/async/slots.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::size_t kCaptureReadBytes = 8192;

// Renders one finished job into what the store keeps, or the failure's message. `input` holds
// the job's first bytes (at most the input limit + 1), `total_length` counts every byte.
using CaptureRenderFunction =
    std::function<Result<capture::StoredJob, std::string>(const std::vector<std::uint8_t>& input, std::uint64_t total_length)>;

using RenderSlots = Slots;

// What all captures together may hold. At most `connections` are open (the listener accepts
// no more until one ends, so the web server keeps descriptors of its own). A job keeps up to
// `small_job_bytes` on its own; one that grows beyond needs one of `large_jobs` places, held
// until it has been rendered and stored, and its connection is not read while it waits. So the
// capture holds at most connections x small_job_bytes + large_jobs x the per-job limit.
//
// A place is held in turns of `large_job_turn`: at the end of a turn, while other jobs wait
// for a place, the job ends where it stands as if its sender had fallen silent, and its place
// passes to the job that has waited longest. Senders that trickle bytes, or never finish,
// cannot keep every place from a sender that sends its job and is done.
class CaptureBudget {
public:
    struct Limits {
        std::size_t connections = 256;
        std::size_t small_job_bytes = 64 * 1024;
        std::size_t large_jobs = 8;
        std::chrono::milliseconds large_job_turn{2000};
    };
    explicit CaptureBudget(Limits limits)
        : connections(limits.connections),
          large_jobs(limits.large_jobs),
          small_job_bytes(limits.small_job_bytes),
          large_job_turn(limits.large_job_turn) {}

    Slots connections;
    Slots large_jobs;
    const std::size_t small_job_bytes;
    const std::chrono::milliseconds large_job_turn;

    // Job bytes held by every connection together, and the most held at once.
    void keep(std::size_t bytes);
    void drop(std::size_t bytes);
    std::size_t kept_bytes() const { return kept_.load(); }
    std::size_t peak_kept_bytes() const { return peak_.load(); }

    // For a holder whose turn is over: true when it is to give its place up now, because more
    // jobs wait for a place than holders are already giving way to them. Each true is followed
    // by given_way() once the place is released.
    bool give_way();
    void given_way();

private:
    std::atomic<std::size_t> kept_{0}, peak_{0};
    std::atomic<std::size_t> giving_way_{0};
};

// The budget of `serve`: a quarter of the descriptor limit for connections (16 to 1024), jobs
// beyond 64 KiB eight at a time, in turns of two seconds while others wait.
CaptureBudget::Limits default_capture_limits();

using CaptureRenderResult = Result<capture::StoredJob, std::string>;
// Runs a render off the I/O threads; nothing when the work did not complete.
using BlockingRunner = std::function<boost::asio::awaitable<std::optional<CaptureRenderResult>>(
    std::function<CaptureRenderResult()> work)>;

// Runs work on the run time's blocking pool.
BlockingRunner runtime_blocking_runner();
// Runs work on `executor` (a thread pool of the caller's).
BlockingRunner executor_blocking_runner(boost::asio::any_io_executor executor);

struct CaptureSettings {
    capture::JobStore store;
    CaptureRenderFunction render;
    std::optional<IdleTimeout> idle_timeout;  // absent: a job ends only when its connection closes
    BlockingRunner blocking;                  // where renders run
    std::shared_ptr<RenderSlots> render_slots;
    std::shared_ptr<CaptureBudget> budget;  // absent: connections and jobs are not bounded together
    // Bytes of one job kept in memory; further bytes are only counted.
    std::size_t max_kept_bytes = 16777216 + 1;
};

// The number of renders that may run at once by default.
std::size_t default_render_slots();

// The handle of a running capture listener.
class CaptureTask {
public:
    CaptureTask() = default;
    explicit CaptureTask(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener) : listener_(std::move(listener)) {}
    // Stops accepting (connections already accepted go on).
    void abort();

private:
    std::shared_ptr<boost::asio::ip::tcp::acceptor> listener_;
};

// Without a listener starts nothing; with one, starts the accept loop on the listener's own
// executor, a strand, so that the loop and abort() never race. (A socket stays with the
// context it was opened on: Windows ties it to that context's completion port for good.)
CaptureTask spawn_capture_listener(std::optional<boost::asio::ip::tcp::acceptor> listener, CaptureSettings settings);

}  // namespace kestrove

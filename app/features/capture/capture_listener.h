#pragma once
// The virtual IP printer: a raw TCP listener whose connections are cut into jobs (by the idle
// time-out or the client closing; early only when a new connection takes the place of one
// silent for a while), each job spooled as it arrives, rendered on the blocking pool and stored.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/features/capture/capture_budget.h"
#include "app/features/capture/idle_timeout.h"
#include "app/features/capture/job_input.h"
#include "app/features/capture/job_store.h"
#include "app/features/capture/render_lanes.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::size_t kCaptureReadBytes = 8192;

// Why a render gave no job: the failure's message, or (in the light lane only) that the job
// goes beyond the work a light render may do, so it is rendered anew in the heavy lane.
struct CaptureRenderFailure {
    std::string message;
    bool needs_heavy_lane = false;
};
using CaptureRenderResult = Result<capture::StoredJob, CaptureRenderFailure>;

// Renders one finished job into what the store keeps. `input` holds the job's first bytes (at
// most the input limit + 1) and counts every byte.
using CaptureRenderFunction = std::function<CaptureRenderResult(const capture::JobInput& input, RenderLane lane)>;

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
    std::shared_ptr<RenderLanes> render_lanes;
    // Absent: connections are not bounded and every job is kept in memory.
    std::shared_ptr<CaptureBudget> budget;
    // Bytes of one job kept; further bytes are only counted.
    std::size_t max_kept_bytes = 16777216 + 1;
};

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

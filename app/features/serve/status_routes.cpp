/*
 * Answers status requests with one JSON snapshot or with a stream that sends a fresh snapshot
 * after each observed change. Both build their JSON in the same function, so their fields agree. A
 * stream splits the work: the handler returns a reply that holds a queue, while a detached task
 * fills that queue from a status subscription. The task alternates between sending and waiting
 * until the client leaves, the server shuts down or the status source closes.
 */
#include "app/features/serve/status_routes.h"
#include "app/core/text_forms.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/async/sync.h"
#include "app/core/errors.h"
#include "app/features/capture/job_store.h"
#include "app/features/serve/web_state.h"
#include "app/http/api_error.h"
#include "app/http/event_stream.h"
#include "app/platform/invariant.h"

namespace kestrove::serve {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The compact JSON of the server status for one status value.
std::string build_server_status_json(const StatusInfo& info, const capture::VirtualPrinterStatus& status) {
    // The ordered type keeps keys in insertion order, so the order of the assignments below is the
    // order in the output.
    nlohmann::ordered_json body;
    if (info.virtual_printer) {
        body["virtual_printer"]["state"] = status.receiving ? "receiving" : "ready";
        body["virtual_printer"]["address"] = socket_address_text(*info.virtual_printer);
    } else {
        // An explicit null keeps the key present, so clients can tell "no printer" without testing
        // for a missing field.
        body["virtual_printer"] = nullptr;
    }
    body["jobs_processed"] = status.jobs_processed;
    body["config_path"] = info.config_path;
    try {
        // The path may hold bytes that are not valid UTF-8. The replace handler substitutes them,
        // where the default strict one would throw and end in the invariant failure below.
        return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        platform::broken_invariant("server status snapshots contain only serializable fields");
    }
}

// One server-sent event ("data: " + the status JSON + a blank line).
std::string build_status_event(const StatusInfo& info, const capture::VirtualPrinterStatus& status) {
    return web::sse_event(build_server_status_json(info, status));
}

// Only StatusChanged lets the stream go on; the other three end it.
enum class WaitOutcome { StreamGone, Shutdown, StatusChanged, StatusClosed };

boost::asio::awaitable<WaitOutcome> wait_status_change(EventQueue& queue, web::ShutdownFlag::Receiver& shutdown,
                                                       capture::StatusWatch::Receiver& status) {
    auto gone = [&]() -> boost::asio::awaitable<WaitOutcome> {
        co_await queue.reader_gone();
        co_return WaitOutcome::StreamGone;
    };
    auto stop = [&]() -> boost::asio::awaitable<WaitOutcome> {
        co_await web::shutdown_changed(shutdown);
        co_return WaitOutcome::Shutdown;
    };
    auto change = [&]() -> boost::asio::awaitable<WaitOutcome> {
        co_return co_await status.changed() ? WaitOutcome::StatusChanged : WaitOutcome::StatusClosed;
    };
    // The first wait to finish cancels the other two. The lambdas capture by reference, which
    // holds because this coroutine stays suspended, with its frame alive, until the race is over.
    co_return web::winner(co_await (gone() || stop() || change()));
}

// The task behind one status stream; closes the queue's writing end when it ends.
boost::asio::awaitable<void> forward_status_events(std::shared_ptr<EventQueue> queue, capture::StatusWatch::Receiver status,
                                                   StatusInfo info, web::ShutdownFlag::Receiver shutdown) {
    // A destructor does the closing so that each co_return below, and an exception too, ends the
    // stream for the reader. The coroutine's own copy of the shared pointer outlives this guard.
    struct CloseOnExit {
        EventQueue& q;
        ~CloseOnExit() { q.close_writer(); }
    } close_on_exit{*queue};
    for (;;) {
        // Sending comes before the first wait, so a new client gets the current status at once.
        // Each pass reads the latest value, so several changes during a slow send can reach the
        // client as one event.
        auto event = build_status_event(info, status.borrow_and_update());
        auto sent = co_await web::send_event_unless_shutdown(*queue, std::move(event), shutdown);
        if (sent != web::SendOutcome::Delivered) co_return;
        auto waited = co_await wait_status_change(*queue, shutdown, status);
        if (waited != WaitOutcome::StatusChanged) co_return;
    }
}

boost::asio::awaitable<web::Reply> status_handler(web::Request& request) {
    const auto& state = *web_state(request);
    co_return web::json_response(build_server_status_json(state.status, state.job_store.current_status()));
}

}  // namespace

boost::asio::awaitable<web::Reply> status_events_handler(web::Request& request) {
    const auto& state = *web_state(request);
    auto queue = std::make_shared<EventQueue>();
    // A HEAD reply carries no body, so no subscription or task is started for it.
    if (request.method() != web::http::verb::head) {
        auto executor = co_await boost::asio::this_coro::executor;
        // The strand keeps the task's three competing waits from running at the same time on
        // different threads. Arguments go in by value because the task outlives this handler and
        // the request reference.
        boost::asio::co_spawn(boost::asio::make_strand(executor),
                              forward_status_events(queue, state.job_store.subscribe_status(), state.status,
                                                    state.shutdown),
                              boost::asio::detached);
    }
    // Hands over this handler's share of the queue. On other methods than HEAD the task holds its
    // own share, so neither side depends on the other's lifetime.
    co_return web::event_stream_reply(std::move(queue));
}

web::Router status_routes() {
    return web::Router::api_gets({
        {"/api/status", status_handler},
        {"/api/status/events", status_events_handler},
    });
}

}  // namespace kestrove::serve

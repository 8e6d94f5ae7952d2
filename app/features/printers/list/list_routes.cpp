#include "app/features/printers/list/list_routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <utility>
#include <vector>

#include "app/features/printers/printers_routes.h"
#include "app/features/printers/snapshot.h"
#include "app/http/api_error.h"
#include "app/http/event_stream.h"
#include "app/http/router.h"
#include "app/platform/process_resources.h"

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kLargeAnswerBytes = 1024 * 1024;

// The transport filter of a list query; nothing when the query is not valid.
std::optional<std::optional<PrinterTransport>> parse_list_printers_query(std::optional<std::string_view> query) {
    std::optional<PrinterTransport> transport;
    bool seen = false;
    if (!query) return transport;
    const auto pairs = web::decode_query_pairs(*query, web::MalformedEscape::Refuse);
    if (!pairs) return std::nullopt;
    for (const auto& [key, value] : *pairs) {
        if (key != "transport" || seen) return std::nullopt;
        seen = true;
        transport = transport_from_text(value);
        if (!transport) return std::nullopt;
    }
    return transport;
}

}  // namespace

asio::awaitable<web::Reply> list_printers_handler(web::Request& request) {
    auto filter = parse_list_printers_query(request.query);
    if (!filter) co_return web::api_error_response(web::invalid_query_error());
    const auto& state = *web::context_state<PrintersState>(request);
    auto reading = co_await take_inventory_snapshot(state.config, *filter);
    // The cause is neither shown nor logged: the answer names no path or system detail.
    if (!reading)
        co_return web::api_error_response(
            web::ApiError{500, "printer_inventory_unavailable", "Printer inventory is unavailable.", std::nullopt});
    std::string body;
    bool large = false;
    {
        InventorySnapshot snapshot;
        snapshot.printers = std::move(reading->printers);
        snapshot.updated_at = snapshot_clock_now();
        body = snapshot_json(snapshot);
        large = body.size() >= kLargeAnswerBytes;
    }
    // The reading of a large inventory is gone: its memory goes back to the system.
    if (large) platform::return_free_memory();
    co_return web::json_response(std::move(body));
}

asio::awaitable<void> forward_printer_snapshots(MonitorSubscription subscription,
                                                std::shared_ptr<EventQueue> queue,
                                                web::ShutdownFlag::Receiver shutdown) {
    struct CloseOnExit {
        EventQueue& q;
        ~CloseOnExit() { q.close_writer(); }
    } close_on_exit{*queue};
    // The next snapshot is raced against the client's and the server's going away; every
    // stream of one snapshot sends the same bytes, made once.
    auto next = [&]() -> asio::awaitable<std::shared_ptr<const SharedSnapshot>> {
        co_return co_await subscription.next_shared();
    };
    auto gone = [&]() -> asio::awaitable<void> { co_await queue->reader_gone(); };
    auto stopping = [&]() -> asio::awaitable<void> { (void)co_await shutdown.changed(); };
    for (;;) {
        // The flag's value, not its change mark: a cancelled race may have marked the change seen.
        if (queue->is_reader_closed() || shutdown.borrow()) co_return;
        auto raced = co_await (next() || gone() || stopping());
        if (raced.index() != 0) co_return;
        auto snapshot = std::get<0>(std::move(raced));
        if (!snapshot) co_return;
        std::string event = snapshot->serialised([](const InventorySnapshot& s) { return web::sse_event(snapshot_json(s)); });
        auto sent = co_await web::send_event_unless_shutdown(*queue, std::move(event), shutdown);
        if (sent != web::SendOutcome::Delivered) co_return;
    }
}

asio::awaitable<web::Reply> printer_events_handler(web::Request& request) {
    if (!web::empty_query_extractor(request)) co_return web::api_error_response(web::invalid_query_error());
    const auto& state = *web::context_state<PrintersState>(request);
    auto queue = std::make_shared<EventQueue>();
    if (request.method() == web::http::verb::head || !state.printer_monitor) {
        queue->close_writer();
        co_return web::event_stream_reply(std::move(queue));
    }
    auto subscription = subscribe_monitor(state.printer_monitor);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(asio::make_strand(executor),
                   forward_printer_snapshots(std::move(subscription), queue, state.shutdown), asio::detached);
    co_return web::event_stream_reply(std::move(queue));
}

}  // namespace kestrove

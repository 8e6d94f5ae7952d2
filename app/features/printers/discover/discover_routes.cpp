/*
 * Serves printer discovery over HTTP: one handler streams a discovery run as server-sent events,
 * the other returns as JSON the networks an automatic scan would cover. The query is parsed and
 * the plan prepared before the stream opens, so errors up to that point are plain HTTP replies,
 * while later ones arrive as a "failed" event. A background task on its own strand then runs two
 * coroutines side by side. One runs the discovery and pushes encoded events into PendingEvents;
 * the other takes them out and sends them to the client's queue. The two wake each other by
 * cancelling timers, which works without locks only because both stay on that strand.
 */
#include "app/features/printers/discover/discover_routes.h"
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include "app/features/printers/discover/discovery.h"
#include "app/http/api_error.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>

#include "app/features/printers/model.h"
#include "app/core/overloaded.h"
#include "app/core/value_text.h"
#include "app/async/blocking.h"
#include "app/platform/net_if.h"
#include "app/http/event_stream.h"
#include "app/async/sync.h"
#include "app/features/printers/printers_routes.h"
#include "app/features/printers/printers_errors.h"

namespace kestrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Json = nlohmann::ordered_json;

namespace {

// A missing value becomes JSON null, so the key is still present in the object.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Each byte is widened to unsigned and written as a number: the bytes 0x81 and 0x02 give [129,2].
// An empty list gives [].
Json numbers(const std::vector<std::uint8_t>& values) {
    Json array = Json::array();
    for (auto v : values) array.push_back(unsigned{v});
    return array;
}

// Json is the ordered variant, so the keys reach the client in the order they are assigned here.
Json usb_connection_view(const ConnectedUsbInterface& usb) {
    Json c;
    c["type"] = to_string(PrinterTransport::Usb);
    c["vendor_id"] = usb.vendor_id;
    c["product_id"] = usb.product_id;
    c["bus"] = usb.bus;
    c["address"] = unsigned{usb.address};
    c["manufacturer"] = optional_text(usb.manufacturer);
    c["product"] = optional_text(usb.product);
    c["serial_number"] = optional_text(usb.serial_number);
    c["interface_number"] = unsigned{usb.interface_number};
    c["out_endpoints"] = numbers(usb.out_endpoints);
    c["in_endpoints"] = numbers(usb.in_endpoints);
    return c;
}

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, which matters because
// device strings end up here. The result has no raw line breaks, since JSON escapes those inside
// strings, and encode_named_event depends on that. Any exception yields an empty object, so the
// caller always gets valid JSON.
std::string compact(const Json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return "{}";
    }
}

// The stream's options; 400 "invalid_query" for any unknown, repeated, empty or bad value.
Result<DiscoveryOptions, web::ApiError> parse_discovery_query(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    const auto invalid = [] { return Unexpected(web::invalid_query_error()); };
    std::optional<PrinterTransport> transport;
    std::optional<std::uint16_t> port;
    std::optional<std::uint64_t> timeout;
    std::vector<Ipv4Subnet> subnets;
    bool transport_seen = false;
    for (const auto& [key, value] : pairs) {
        if (key == "transport") {
            if (transport_seen) return invalid();
            transport_seen = true;
            transport = transport_from_text(value);
            if (!transport) return invalid();
        } else if (key == "subnet") {
            auto subnet = parse_cidr_subnet(value);
            if (!subnet) return invalid();
            // The one key that may repeat; the subnets keep the order of the query.
            subnets.push_back(*subnet);
        } else if (key == "port") {
            // The limit of 65535 makes the narrowing below lossless. Zero passes this check and is
            // refused later by discovery_options.
            auto number = parse_unsigned_digits(value, 10, 65535, PlusSign::Allowed);
            if (port || !number) return invalid();
            port = static_cast<std::uint16_t>(*number);
        } else if (key == "timeout") {
            auto number = parse_unsigned_digits(value, 10, UINT64_MAX, PlusSign::Allowed);
            if (timeout || !number) return invalid();
            timeout = *number;
        } else {
            return invalid();
        }
    }
    // Checks that need several values together happen here: transport=usb with port=9100 parses
    // key by key, yet is refused as a combination. Whatever the reason, the client gets the same
    // 400.
    auto options = discovery_options(transport, port, std::move(subnets), timeout);
    if (!options) return invalid();
    return *options;
}

// 422 for NoDiscoverableSubnets, 400 for SubnetTooLargeToScan, 500 otherwise.
web::ApiError discovery_error_response(const CliError& error) {
    if (const ApplicationError* application = error.application()) {
        if (application->is<printers_error::NoDiscoverableSubnets>())
            return web::ApiError{422, "no_discoverable_networks", display_application_error(*application), std::nullopt};
        // Comes from a requested subnet wider than /16, so the query is at fault and gets the same
        // answer as a malformed one.
        if (application->is<printers_error::SubnetTooLargeToScan>()) return web::invalid_query_error();
    }
    // The client gets a fixed text; the details of the underlying error are not passed on.
    return web::ApiError{500, "discovery_unavailable", "Printer discovery could not be started.", std::nullopt};
}

Json scan_network_view(const ScanNetwork& network) {
    Json view;
    view["subnet"] = network.subnet.to_string();
    view["interface"] = optional_text(network.interface);
    // The number of probes, not the size of the subnet: a /24 that holds one of this machine's
    // addresses shows 253.
    view["hosts"] = count_probe_targets(network);
    return view;
}

Json skipped_network_view(const SkippedNetwork& skipped) {
    Json view;
    view["interface"] = skipped.interface;
    // Null when the netmask was unusable, because no subnet could be derived from it.
    view["subnet"] = skipped.subnet ? Json(skipped.subnet->to_string()) : Json(nullptr);
    view["reason"] = std::string(to_string(skipped.reason));
    view["description"] = describe_skipped_network(skipped);
    return view;
}

// The networks a scan covers under `key`, and those it leaves out under "skipped": the
// discovery's "prepared" event and the networks route show them alike.
void put_scan_networks(Json& body, const char* key, const std::vector<ScanNetwork>& networks,
                       const std::vector<SkippedNetwork>& skipped) {
    // Both start as arrays, so that an empty list is sent as [] and not as null.
    Json covered = Json::array(), left_out = Json::array();
    for (const auto& n : networks) covered.push_back(scan_network_view(n));
    for (const auto& s : skipped) left_out.push_back(skipped_network_view(s));
    body[key] = std::move(covered);
    body["skipped"] = std::move(left_out);
}

// The data must fit on one line, because a line break inside it would end the field early. Callers
// pass either a literal or the output of compact.
std::string encode_named_event(std::string_view name, std::string_view data) {
    std::string out = "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
    return out;
}

// The wire form of one event: "event: NAME", "data: JSON" and an empty line.
std::string encode_discovery_event(const DiscoveryEvent& event) {
    // The visitor has one lambda for each event type and no catch-all, so a new alternative in
    // DiscoveryEvent fails to compile until it gets an encoding here.
    return std::visit(
        Overloaded{
            [](const DiscoveryPrepared& prepared) {
                Json data;
                put_scan_networks(data, "targets", prepared.targets, prepared.skipped);
                // Computed by the same function as the total of the later "progress" events, so
                // the two figures agree.
                data["total_probes"] = count_probe_targets(prepared.targets);
                return encode_named_event("prepared", compact(data));
            },
            [](const DiscoveredUsbPrinter& usb) {
                Json data;
                data["transport"] = to_string(PrinterTransport::Usb);
                // A USB find has at most one configured name, but it is sent as an array so that
                // both kinds of "printer" event have the same shape.
                Json names = Json::array();
                if (usb.configured_name) names.push_back(*usb.configured_name);
                data["configured_names"] = std::move(names);
                data["configured_profile"] = optional_text(usb.configured_profile);
                data["connection"] = usb_connection_view(usb.interface);
                return encode_named_event("printer", compact(data));
            },
            [](const DiscoveredNetworkPrinter& network) {
                Json data;
                data["transport"] = to_string(PrinterTransport::Network);
                data["configured_names"] = network.configured_names;
                data["configured_profile"] = optional_text(network.configured_profile);
                // Unlike the optional fields above, this key is left out entirely when there is no
                // interface.
                if (network.interface) data["interface"] = *network.interface;
                Json connection;
                connection["type"] = to_string(PrinterTransport::Network);
                connection["host"] = network.host;
                connection["port"] = network.port;
                data["connection"] = std::move(connection);
                return encode_named_event("printer", compact(data));
            },
            [](const UsbDiscoveryFailure& failure) {
                Json data;
                data["vendor_id"] = failure.vendor_id;
                data["product_id"] = failure.product_id;
                // Tells whether the failure came while reading the configuration or already while
                // opening the device.
                data["stage"] = failure.configuration_failed ? "inspect_configuration" : "open_device";
                data["reason"] = failure.message;
                data["permission_denied"] = failure.permission_denied;
                data["can_grant_usb_permissions"] = false;
                return encode_named_event("usb_failure", compact(data));
            },
            [](const DiscoveryProgress& progress) {
                Json data;
                data["completed"] = progress.completed;
                data["total"] = progress.total;
                return encode_named_event("progress", compact(data));
            },
        },
        event);
}

// The encoded events of one run that the client has not been sent yet. Lives on the stream's
// strand. The run follows its reader: while kBacklog events wait, it starts no probe and
// reports no answer, so a client that does not read holds a bounded queue and a paused scan.
struct PendingEvents {
    // The limit is kept by wait_for_room, not by push, so the queue can go slightly over it. With
    // 63 events waiting the run may go on, and a found printer then adds its "printer" and
    // "progress" events, which makes 65 before the next pause.
    static constexpr std::size_t kBacklog = 64;
    explicit PendingEvents(const asio::any_io_executor& executor) : wake(executor), room(executor) {}
    std::deque<std::string> events;
    // Set after the last push; the forwarder stops only when this is set and the queue is empty.
    bool done = false;
    asio::steady_timer wake;  // cancelled when an event arrives or the run is done
    asio::steady_timer room;  // cancelled when an event is taken
    void push(std::string event) {
        events.push_back(std::move(event));
        wake.cancel();
    }
    // The queue must not be empty. Cancelling the timer lets a run paused in wait_for_room check
    // the size again.
    std::string take() {
        std::string event = std::move(events.front());
        events.pop_front();
        room.cancel();
        return event;
    }
};

// Waits on `timer` until cancelled; a cancellation of the waiting coroutine itself ends it.
asio::awaitable<void> wait_for_wake(asio::steady_timer& timer) {
    // The timer never expires in practice, so only a cancel ends the wait. Setting the expiry also
    // cancels waits already pending on the timer, so each timer may have just one waiter: the
    // forwarder on wake, the run on room. Callers test their condition right before this call with
    // no suspension in between, so on a shared strand no wake-up is lost.
    timer.expires_at(asio::steady_timer::time_point::max());
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // An ordinary wake-up and a cancelled coroutine both end the wait with the same error code,
    // which is discarded above. The cancellation state is what tells them apart.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

// The size is checked again after every wake-up. The shared pointer is taken by value so that the
// coroutine frame keeps the queue alive while it is suspended.
asio::awaitable<void> wait_for_room(std::shared_ptr<PendingEvents> pending) {
    while (pending->events.size() >= PendingEvents::kBacklog) co_await wait_for_wake(pending->room);
}

// The producing half of the stream. Its last event is "completed" or "failed", unless it is
// cancelled or an exception leaves it.
asio::awaitable<void> run_discovery_job(DiscoveryPlan plan, std::shared_ptr<PendingEvents> pending) {
    // Named, not temporaries: g++ 12 can destroy temporaries of a co_await full-expression twice.
    DiscoverySink sink = [&](const DiscoveryEvent& e) { pending->push(encode_discovery_event(e)); };
    // run_discovery awaits this before starting probes and before handling each answer, which is
    // how a slow client slows the scan down.
    DiscoveryPace pace = [pending] { return wait_for_room(pending); };
    auto outcome = co_await run_discovery(std::move(plan), std::move(sink), std::move(pace));
    if (outcome) {
        pending->push(encode_named_event("completed", "{}"));
    } else {
        Json data;
        data["message"] = display_application_error(outcome.error());
        pending->push(encode_named_event("failed", compact(data)));
    }
    // Must come after the final push, or the forwarder could see an empty queue with done set and
    // leave before sending the last event.
    pending->done = true;
    pending->wake.cancel();
}

// The consuming half: it sends events in the order they were pushed and, once the run is done,
// still empties the queue before it returns.
asio::awaitable<void> forward_pending_events(std::shared_ptr<PendingEvents> pending,
                                             std::shared_ptr<EventQueue> queue) {
    for (;;) {
        while (pending->events.empty()) {
            if (pending->done) co_return;
            co_await wait_for_wake(pending->wake);
        }
        // Taking the event before sending it frees a place, so the scan can continue while this
        // one is still on its way to the client.
        std::string event = pending->take();
        // Returning here does not by itself stop the run, because && waits for both halves; the
        // reader_gone branch of discovery_stream cancels it.
        if (!co_await queue->send(std::move(event))) co_return;
    }
}

// The task behind one discovery stream: the run and the forwarding of its events, both
// dropped (with every probe) as soon as the client goes away.
asio::awaitable<void> discovery_stream(DiscoveryPlan plan, std::shared_ptr<EventQueue> queue) {
    // Closes the writer on every way out, including cancellation and exceptions, so the reply is
    // not left waiting for more events.
    struct CloseOnExit {
        EventQueue& q;
        ~CloseOnExit() { q.close_writer(); }
    } close_on_exit{*queue};
    // Built on the executor of this coroutine, the strand chosen by the handler, so the timers
    // complete there too. In the expression below, && ends when both halves have finished, and ||
    // cancels them both if the reader goes away first.
    auto pending = std::make_shared<PendingEvents>(co_await asio::this_coro::executor);
    (void)co_await ((run_discovery_job(std::move(plan), pending) && forward_pending_events(pending, queue)) ||
                    queue->reader_gone());
}

}  // namespace

// Bad queries and failed preparation are answered with an error status; once the event stream
// reply is returned, the status can no longer change.
asio::awaitable<web::Reply> discover_printers_handler(web::Request& request) {
    // A request without a query string is treated like an empty one, which gives the default
    // options.
    auto pairs = web::decode_query_pairs(request.query.value_or(""), web::MalformedEscape::Refuse);
    if (!pairs) co_return web::api_error_response(web::invalid_query_error());
    auto options = parse_discovery_query(*pairs);
    if (!options) co_return web::api_error_response(options.error());
    // Configured printers are recognised in the inventory that `serve` was given.
    // The inventory read and the interface list block: the blocking pool's work.
    auto prepare = [config = web::context_state<PrintersState>(request)->config, options = std::move(*options)]() mutable {
        return prepare_discovery(config, std::move(options));
    };
    auto plan = co_await on_blocking_pool(std::move(prepare));
    if (!plan) co_return web::api_error_response(discovery_error_response(plan.error()));
    auto queue = std::make_shared<EventQueue>();
    // A HEAD request goes through the same checks and gets the same error replies as GET, but
    // starts no scan.
    if (request.method() != web::http::verb::head) {
        auto executor = co_await asio::this_coro::executor;
        // The strand keeps the two halves of the stream from running at the same time on a pool
        // with several threads. The task is detached and outlives this handler, so it takes the
        // plan and a share of the queue with it.
        asio::co_spawn(asio::make_strand(executor), discovery_stream(std::move(*plan), queue), asio::detached);
    }
    co_return web::event_stream_reply(std::move(queue));
}

asio::awaitable<web::Reply> discovery_networks_handler(web::Request&) {
    auto records = platform::list_interface_addresses();
    if (!records)
        co_return web::api_error_response(web::ApiError{500, "network_detection_unavailable",
                                                        "The machine's network interfaces could not be read.",
                                                        std::nullopt});
    // The same selection that prepare_discovery makes when no subnet is requested, so the answer
    // matches what a scan started now would cover.
    const auto selection = select_scan_networks(ipv4_interface_addresses(*records));
    Json body;
    put_scan_networks(body, "networks", selection.networks, selection.skipped);
    // The two defaults are those discovery_options fills in when the query leaves out port or
    // timeout.
    body["default_port"] = kDefaultDiscoveryPort;
    body["default_timeout_ms"] = kDefaultDiscoveryTimeoutMs;
    co_return web::json_response(compact(body));
}

}  // namespace kestrove

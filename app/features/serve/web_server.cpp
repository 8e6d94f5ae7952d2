#include "app/features/serve/web_server.h"
#include "app/core/text_forms.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include <chrono>
#include <csignal>

#include "app/config/config_directory.h"
#include "app/core/errors.h"
#include "app/features/printers/inventory.h"
#include "app/features/printers/monitor.h"
#include "app/features/printers/printers_routes.h"
#include "app/features/printing/print_routes.h"
#include "app/features/profiles/profiles_routes.h"
#include "app/async/runtime.h"
#include "app/http/api_error.h"
#include "app/http/frontend.h"
#include "app/http/server.h"
#include "app/features/capture/jobs_routes.h"
#include "app/features/serve/status_routes.h"

namespace kestrove::serve {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::chrono::milliseconds kShutdownGrace{2000};

// GET /health: 200 "ok" as plain text.
asio::awaitable<web::Reply> health_handler(web::Request&) {
    co_return web::body_response(web::http::status::ok, "ok", "text/plain; charset=utf-8");
}

}  // namespace

web::Router web_routes(bool web_app) {
    web::Router router;
    // Each area's router, in this order; add yours here.
    router.merge(printers_routes());
    router.merge(profiles_routes());
    router.merge(status_routes());
    router.merge(capture::jobs_routes());
    router.merge(print_routes());
    router.get("/health", health_handler);
    // An unknown API path is a 404 whatever its body.
    router.any("/api", web::api_not_found_handler, web::RouteOptions{.reads_body = false});
    router.any("/api/{*path}", web::api_not_found_handler, web::RouteOptions{.reads_body = false});
    if (web_app) router.merge(web::frontend_routes());
    return router;
}

StatusInfo make_status_info(const std::optional<std::filesystem::path>& config,
                            std::optional<asio::ip::tcp::endpoint> virtual_printer) {
    StatusInfo info;
    info.virtual_printer = virtual_printer;
    if (config) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(*config, ec);
        info.config_path = path_utf8(ec ? *config : absolute);
    } else if (auto location = inventory_file_location(std::nullopt)) {
        info.config_path = path_utf8(location->path);
    }
    return info;
}

namespace {

// Waits for Ctrl+C on `signals` (a failed wait counts as Ctrl+C), then sets the flag to true
// and drops the sender.
asio::awaitable<void> shutdown_signal(web::ShutdownFlag::Sender sender, asio::signal_set& signals) {
    (void)co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    sender.send(true);
    sender.close();
}

// Races the running server against the flag: the flag branch ends `grace` after the flag
// reads true (or its sender is gone). Returns the server's result when the server finished
// first, success when the grace ran out.
asio::awaitable<Result<void, boost::system::error_code>> serve_until_shutdown(
    asio::awaitable<Result<void, boost::system::error_code>> server, web::ShutdownFlag::Receiver shutdown,
    std::chrono::milliseconds grace = kShutdownGrace) {
    auto flag_branch = [](web::ShutdownFlag::Receiver receiver, std::chrono::milliseconds wait) -> asio::awaitable<void> {
        while (!receiver.borrow_and_update()) {
            if (!co_await receiver.changed()) break;  // the sender is gone
        }
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        co_await timer.async_wait(asio::use_awaitable);
    };
    auto result = co_await (std::move(server) || flag_branch(std::move(shutdown), grace));
    if (result.index() == 0) co_return std::get<0>(std::move(result));
    co_return Result<void, boost::system::error_code>{};
}

}  // namespace

asio::awaitable<Result<void, boost::system::error_code>> run_web_server(asio::ip::tcp::acceptor listener,
                                                                      WebServerOptions options, capture::JobStore job_store) {
    auto executor = co_await asio::this_coro::executor;
    // Listen for Ctrl+C before serving: a server that could never be stopped cleanly is an error.
    std::optional<asio::signal_set> own_signals;
    if (!options.signals) {
        own_signals.emplace(executor);
        boost::system::error_code ec;
        own_signals->add(SIGINT, ec);
        if (ec) co_return Unexpected(ec);
    }
    asio::signal_set& signals = options.signals ? *options.signals : *own_signals;

    auto [sender, receiver] = web::ShutdownFlag::make(false);
    auto router = std::make_shared<const web::Router>(web_routes(options.web_app));
    auto state = std::make_shared<WebState>();
    state->status = make_status_info(options.config, options.virtual_printer);
    state->config = options.config;
    state->extension_id = options.extension_id;
    state->job_store = std::move(job_store);
    capture::forget_answers_when_replaced(*state);
    state->shutdown = receiver;
    state->printer_monitor = new_printer_monitor(options.config);
    state->print_locks = std::make_shared<PrintLocks>();

    auto sessions = has_current_runtime() ? current_runtime().worker_executor() : executor;
    web::HttpServer server(std::move(listener), router, state, web::ServerLimits{}, sessions);
    auto result = co_await serve_until_shutdown(server.run(shutdown_signal(std::move(sender), signals)), receiver);
    co_return result;
}

}  // namespace kestrove::serve

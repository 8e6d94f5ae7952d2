#pragma once
// The web server of `serve`: its shared state, the one router with every route, and serving
// until Ctrl+C with a 2-second grace for open connections.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/features/capture/job_store.h"
#include "app/http/router.h"
#include "app/features/serve/web_state.h"
#include "render/result.h"

namespace kestrove::serve {

inline constexpr std::chrono::milliseconds kShutdownGrace{2000};

// Every route of the server: the API routers (printers, profiles, status, jobs, print) in that
// order, "/health", the API fallbacks "/api" and "/api/{*path}" and, with `web_app`, the
// browser app's routes.
web::Router web_routes(bool web_app);

// GET /health: 200 "ok" as plain text.
boost::asio::awaitable<web::Reply> health_handler(web::Request& request);

// The status facts: the inventory file that `serve` uses (its `config` when given, else the
// default location; "" without a configuration directory) and the virtual printer's address.
StatusInfo make_status_info(const std::optional<std::filesystem::path>& config,
                            std::optional<boost::asio::ip::tcp::endpoint> virtual_printer);

// Waits for Ctrl+C on `signals` (a failed wait counts as Ctrl+C), then sets the flag to true
// and drops the sender.
boost::asio::awaitable<void> shutdown_signal(web::ShutdownFlag::Sender sender, boost::asio::signal_set& signals);

// Races the running server against the flag: the flag branch ends `grace` after the flag
// reads true (or its sender is gone). Returns the server's result when the server finished
// first, success when the grace ran out.
boost::asio::awaitable<Result<void, boost::system::error_code>> serve_until_shutdown(
    boost::asio::awaitable<Result<void, boost::system::error_code>> server, web::ShutdownFlag::Receiver shutdown,
    std::chrono::milliseconds grace = kShutdownGrace);

struct WebServerOptions {
    bool web_app = true;
    std::optional<boost::asio::ip::tcp::endpoint> virtual_printer;
    std::optional<std::filesystem::path> config;
    std::optional<std::string> extension_id;
    // Ctrl+C, already listened for by the caller; run_web_server installs its own when null.
    boost::asio::signal_set* signals = nullptr;
};

// Serves on `listener` until Ctrl+C. Fails when Ctrl+C cannot be listened for, or with the
// server's own I/O error.
boost::asio::awaitable<Result<void, boost::system::error_code>> run_web_server(boost::asio::ip::tcp::acceptor listener,
                                                                              WebServerOptions options,
                                                                              capture::JobStore job_store);

}  // namespace kestrove::serve

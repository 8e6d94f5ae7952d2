#pragma once
// The web server of `serve`: its shared state, the one router with every route, and serving
// until Ctrl+C with a 2-second grace for open connections.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "app/features/capture/job_store.h"
#include "app/http/router.h"
#include "app/features/serve/web_state.h"
#include "render/result.h"

namespace kestrove::serve {

// Every route of the server: the API routers (printers, profiles, status, jobs, print) in that
// order, "/health", the API fallbacks "/api" and "/api/{*path}" and, with `web_app`, the
// browser app's routes.
web::Router web_routes(bool web_app);

// The status facts: the inventory file that `serve` uses (its `config` when given, else the
// default location; "" without a configuration directory) and the virtual printer's address.
StatusInfo make_status_info(const std::optional<std::filesystem::path>& config,
                            std::optional<boost::asio::ip::tcp::endpoint> virtual_printer);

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

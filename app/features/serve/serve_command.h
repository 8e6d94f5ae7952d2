#pragma once
// The `serve` command: the virtual IP printer and the web server until idle, Ctrl+C or a
// failure.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/command_result.h"
#include "app/features/profiles/model.h"
#include "app/features/render/render_settings.h"

namespace kestrove {

// The socket address of a listener.
using ListenAddress = boost::asio::ip::tcp::endpoint;

// `--listen` / `--web-listen`: not requested (option absent), requested without an address
// (option without a value: the first free port of the command's range on 127.0.0.1), or
// requested with an address.
struct ListenRequest {
    bool requested = false;
    std::optional<ListenAddress> address;  // only when requested with a value

    static ListenRequest not_requested() { return {}; }
    static ListenRequest first_free_port() { return {true, std::nullopt}; }
    static ListenRequest at(ListenAddress address) { return {true, address}; }
};

// What the command line fills for `serve`.
struct ServeArgs {
    RenderSettings settings{.profile = std::string(kReferenceProfileId), .scale = 3};  // of captured jobs
    std::optional<std::filesystem::path> config;
    std::optional<std::string> extension_id;
    ListenRequest listen;
    ListenRequest web_listen;
    double idle_timeout = 20.0;  // seconds
    bool no_open = false;
    bool no_web_app = false;
};

boost::asio::awaitable<CommandResult> run_serve_command(ServeArgs args, bool non_interactive);

}  // namespace kestrove

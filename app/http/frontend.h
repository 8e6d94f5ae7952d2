#pragma once
// The browser app's four files, built into the program, and their routes: "/" and every other
// page address answer the page, "/assets/{*path}" answers the files it loads. Nothing is read
// from disk.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "app/http/router.h"

namespace kestrove::web {

struct EmbeddedAsset {
    std::string_view path;   // "index.html", "assets/..."
    std::string_view bytes;
};

// Backslashes count as "/"; otherwise an exact, case-sensitive lookup.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path);
// The content type for a file name's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);
// 200 with the file, its content type and `cache_control`; 404 with an empty body when unknown.
HttpResponse serve_embedded_asset(std::string_view path, std::string_view cache_control);
// The path after "/assets/": not empty, no leading "/", no backslash, no empty, "." or ".."
// segment.
bool is_safe_asset_path(std::string_view path);

boost::asio::awaitable<Reply> index_page_handler(Request& request);
boost::asio::awaitable<Reply> asset_handler(Request& request);

// GET "/", "/assets/{*path}" and "/{*path}".
Router frontend_routes();

}  // namespace kestrove::web

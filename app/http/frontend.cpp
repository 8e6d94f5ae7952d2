/*
 * Serves a browser app from byte arrays linked into the program. A page request goes straight to
 * serve_embedded_asset with a fixed name, while an asset request first has its path checked and
 * prefixed. Both then share one lookup in a sorted table, which supplies the bytes and the name
 * that decides the content type.
 */
#include "app/http/frontend.h"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "render/embed.h"

KESTROVE_DECLARE_EMBED(kestrove_web_app_css)
KESTROVE_DECLARE_EMBED(kestrove_web_app_js)
KESTROVE_DECLARE_EMBED(kestrove_web_app_logo)
KESTROVE_DECLARE_EMBED(kestrove_web_app_index)

namespace kestrove::web {

namespace {

struct EmbeddedAsset {
    std::string_view path;   // "index.html", "assets/..."
    std::string_view bytes;
};

// Lets a browser store the page but makes it revalidate before reuse, so a page naming new assets
// is noticed.
constexpr std::string_view kPageCache = "no-cache";
// 31536000 seconds is 365 days without asking again, so changed bytes need a changed file name.
constexpr std::string_view kAssetCache = "public, max-age=31536000, immutable";

// Entries must stay in ascending byte order of path, because the lookup is a binary search:
// "index-B" precedes "index-v" since uppercase letters sort before lowercase ones.
const std::array<EmbeddedAsset, 4>& asset_table() {
    // The names are fixed by the web app's build configuration (web-app/vite.config.js).
    static const std::array<EmbeddedAsset, 4> table{{
        {"assets/index-B97lorfp.css", kestrove_web_app_css_view()},
        {"assets/index-vXJ8G_o4.js", kestrove_web_app_js_view()},
        {"assets/kestrove-B1MV89g8.svg", kestrove_web_app_logo_view()},
        {"index.html", kestrove_web_app_index_view()},
    }};
    return table;
}

// Backslashes count as "/"; otherwise an exact, case-sensitive lookup.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    const auto& table = asset_table();
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const EmbeddedAsset& entry, const std::string& k) { return entry.path < k; });
    // lower_bound gives the first entry not below the key, which may be a different file, so
    // equality is still tested.
    if (it == table.end() || it->path != key) return std::nullopt;
    return *it;
}

// The content type for a file name's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path) {
    // Only the last segment is searched, so a dot in a directory name is not taken for an
    // extension.
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto ext = name.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "css") return "text/css";
    if (ext == "js") return "text/javascript";
    if (ext == "svg") return "image/svg+xml";
    return "application/octet-stream";
}

// 200 with the file, its content type and `cache_control`; 404 with an empty body when unknown.
HttpResponse serve_embedded_asset(std::string_view path, std::string_view cache_control) {
    auto asset = find_embedded_asset(path);
    if (!asset) return plain_response(http::status::not_found);
    auto response = body_response(http::status::ok, std::string(asset->bytes), content_type_for(asset->path));
    response.set(http::field::cache_control, cache_control);
    return response;
}

// The path after "/assets/": not empty, no leading "/", no backslash, no empty, "." or ".."
// segment.
bool is_safe_asset_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        auto end = path.find('/', start);
        // Each piece between slashes is tested, the last one included: "a//b" and "a/" both fail
        // on an empty piece.
        auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The address is ignored, so an unknown page address also gets the page with status 200.
boost::asio::awaitable<Reply> index_page_handler(Request&) {
    co_return serve_embedded_asset("index.html", kPageCache);
}

boost::asio::awaitable<Reply> asset_handler(Request& request) {
    const auto& rest = request.param("path");
    if (!is_safe_asset_path(rest)) co_return plain_response(http::status::not_found);
    // The table's keys include the "assets/" prefix that the route pattern strips. Adding it back
    // also keeps "index.html" from being found here and sent with the long cache time.
    co_return serve_embedded_asset("assets/" + rest, kAssetCache);
}

}  // namespace

Router frontend_routes() {
    Router router;
    router.get("/", index_page_handler);
    router.get("/assets/{*path}", asset_handler);
    router.get("/{*path}", index_page_handler);
    return router;
}

}  // namespace kestrove::web

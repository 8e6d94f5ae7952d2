#include "app/http/origin.h"

#include <array>

#include "app/http/api_error.h"

namespace kestrove::web {

namespace {

constexpr std::array<std::string_view, 3> kExtensionPrefixes = {"chrome-extension://", "moz-extension://",
                                                                "safari-web-extension://"};

// The first Origin header's value, or nothing; `visible` tells whether it holds only TAB and
// visible ASCII.
std::optional<std::string_view> first_origin(const Request& request, bool& visible) {
    auto it = request.message.find(http::field::origin);
    if (it == request.message.end()) return std::nullopt;
    std::string_view value = it->value();
    visible = true;
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) visible = false;
    return value;
}

std::optional<std::string_view> configured_extension(const Request& request) {
    if (!request.context || !request.context->extension_id) return std::nullopt;
    return std::string_view(*request.context->extension_id);
}

// Whether the browser marks the request as sent by a page of another site (Fetch Metadata:
// Sec-Fetch-Site "cross-site" or "same-site"; another port of this host is such a site).
bool is_foreign_site_request(const Request& request) {
    auto [it, end] = request.message.equal_range("Sec-Fetch-Site");
    for (; it != end; ++it) {
        const std::string_view site = it->value();
        if (site == "cross-site" || site == "same-site") return true;
    }
    return false;
}

}  // namespace

bool is_allowed_origin(std::optional<std::string_view> origin, std::optional<std::string_view> extension_id) {
    if (!origin) return true;
    for (auto prefix : kExtensionPrefixes) {
        if (!origin->starts_with(prefix)) continue;
        const auto id = origin->substr(prefix.size());
        if (id.empty()) return false;
        if (id.find_first_of(std::string_view("\t\n\f\r #/:?", 10)) != std::string_view::npos) return false;
        return !extension_id || id == *extension_id;
    }
    return false;
}

std::optional<Reply> origin_guard(const Request& request) {
    bool visible = true;
    const auto origin = first_origin(request, visible);
    if (!origin) return std::nullopt;
    if (visible && is_allowed_origin(origin, configured_extension(request))) return std::nullopt;
    return Reply(api_error_response(ApiError{403, "ORIGIN_NOT_GRANTED", "This origin is not allowed to print.", std::nullopt}));
}

std::optional<Reply> api_origin_rule(const Request& request) {
    bool visible = true;
    const auto origin = first_origin(request, visible);
    if (origin) {
        if (visible && !request.host_origin.empty() && *origin == request.host_origin) return std::nullopt;
        // An admitted extension's requests are cross-site by nature; its Origin vouches for them.
        if (visible && is_allowed_origin(origin, configured_extension(request))) return std::nullopt;
    } else if (!is_foreign_site_request(request)) {
        // Tools, scripts, the user's own address bar ("none") and the app's pages.
        return std::nullopt;
    }
    return Reply(api_error_response(
        ApiError{403, "origin_not_allowed", "This origin is not allowed to use the API.", std::nullopt}));
}

}  // namespace kestrove::web

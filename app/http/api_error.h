#pragma once
// The web API's error answer: every failure leaves the server as
// {"error":{"code":...,"message":...}} with Cache-Control "no-store".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/http/router.h"

namespace kestrove::web {

struct ApiError {
    std::uint16_t status = 500;
    std::string_view code;           // a fixed machine-readable code
    std::string message;             // shown to users unchanged
    std::optional<std::string> allowed;  // the Allow header, for 405 only
};

// The status, the compact JSON body, Cache-Control "no-store" and, for 405, the Allow header.
HttpResponse api_error_response(ApiError error);

// 405 "method_not_allowed"; the message lists the names ("GET and HEAD"), Allow joins them with ", ".
ApiError method_not_allowed_error(std::initializer_list<std::string_view> names);
// 400 "invalid_query" "The query parameters are invalid."
ApiError invalid_query_error();

// Handlers of the API fallbacks; none of them reads the request.
boost::asio::awaitable<Reply> api_not_found_handler(Request& request);
boost::asio::awaitable<Reply> get_method_fallback(Request& request);
boost::asio::awaitable<Reply> post_method_fallback(Request& request);

// Passes when the URI has no query or an empty one; any parameter at all fails.
bool empty_query_extractor(const Request& request);

// A JSON answer (application/json) with Cache-Control "no-store".
HttpResponse json_response(std::string body, http::status status = http::status::ok);

}  // namespace kestrove::web

/*
 * Builds the JSON answers of the API. A small factory function makes an ApiError,
 * api_error_response turns it into a body, and json_response wraps that body with the headers
 * common to success and failure. The fallback handlers run this chain without looking at the
 * request. For a 405, the method list travels inside the error until it becomes the Allow header.
 */
#include "app/http/api_error.h"

#include "app/platform/invariant.h"

#include <boost/beast/http/field.hpp>
#include <nlohmann/json.hpp>

#include <vector>

namespace kestrove::web {
namespace {

// 404 "not_found" "The requested API endpoint was not found."
ApiError api_not_found_error() {
    return ApiError{404, "not_found", "The requested API endpoint was not found.", std::nullopt};
}

}  // namespace

HttpResponse json_response(std::string body, http::status status) {
    HttpResponse response{status, 11};
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the body assignment.
    response.prepare_payload();
    return response;
}

HttpResponse api_error_response(ApiError error) {
    // The ordered type keeps insertion order, so "code" is written before "message".
    nlohmann::ordered_json body;
    body["error"]["code"] = std::string(error.code);
    body["error"]["message"] = error.message;
    // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler
    // would throw here.
    auto response = json_response(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                  static_cast<http::status>(error.status));
    if (error.allowed && error.status == 405) {
        // A control character such as CR or LF could break the header line apart, so the list is
        // checked before it is set.
        for (unsigned char c : *error.allowed) {
            if (c < 0x20 || c == 0x7F) platform::broken_invariant("method names are valid header value characters");
        }
        response.set(http::field::allow, *error.allowed);
    }
    return response;
}

ApiError method_not_allowed_error(std::initializer_list<std::string_view> names) {
    std::vector<std::string_view> list(names);
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The last separator differs: three names read "A, B and C", two read "A and B", one gets
        // none.
        if (i > 0) text += (i + 1 == list.size()) ? " and " : ", ";
        text += list[i];
    }
    std::string allowed;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) allowed += ", ";
        allowed += list[i];
    }
    return ApiError{405, "method_not_allowed", "This API endpoint only accepts " + text + " requests.",
                    std::move(allowed)};
}

ApiError invalid_query_error() {
    return ApiError{400, "invalid_query", "The query parameters are invalid.", std::nullopt};
}

boost::asio::awaitable<Reply> api_not_found_handler(Request&) { co_return api_error_response(api_not_found_error()); }

boost::asio::awaitable<Reply> get_method_fallback(Request&) {
    co_return api_error_response(method_not_allowed_error({"GET", "HEAD"}));
}

boost::asio::awaitable<Reply> post_method_fallback(Request&) {
    co_return api_error_response(method_not_allowed_error({"POST"}));
}

bool empty_query_extractor(const Request& request) {
    if (!request.query) return true;
    // A form-encoded query whose pieces are all empty ("", "&&") holds no parameter.
    for (char c : *request.query)
        if (c != '&') return false;
    return true;
}

}  // namespace kestrove::web

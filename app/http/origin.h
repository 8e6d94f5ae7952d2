#pragma once
// Origin checks. The print endpoint admits requests without an Origin and requests from browser
// extensions (optionally one extension id); the other API routes also admit the server's own
// origin, and refuse what the browser marks as cross-site, so that no web page the user visits
// can use the API.
#include <optional>
#include <string>
#include <string_view>

#include "app/http/router.h"

namespace kestrove::web {

// True without an origin; otherwise the origin must be "chrome-extension://",
// "moz-extension://" or "safari-web-extension://" followed by a non-empty id free of TAB, LF,
// FF, CR, space, '#', '/', ':' and '?', and equal to `extension_id` when one is configured.
bool is_allowed_origin(std::optional<std::string_view> origin, std::optional<std::string_view> extension_id);

// The guard of POST /api/print: 403 "ORIGIN_NOT_GRANTED" for a refused Origin.
std::optional<Reply> origin_guard(const Request& request);

// The rule of every other API route: an Origin that is present must be the server's own origin
// (the accepted Host under "http://") or one that origin_guard admits; otherwise 403. Without
// an Origin, a request that the browser marks as coming from another site is refused the same
// way (an <img> or a no-cors fetch carries no Origin); one without that mark is admitted.
std::optional<Reply> api_origin_rule(const Request& request);

}  // namespace kestrove::web

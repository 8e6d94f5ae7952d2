#pragma once
// The HTTPS client of usage events: one POST of a JSON text, with a time limit.
#include <chrono>
#include <string>
#include <string_view>

#include "render/result.h"

namespace kestrove::platform {

// Posts `body` unchanged to `url` with the header Content-Type "application/json", over the
// system's root certificates. Only http and https URLs are taken, and redirects are not
// followed. `time_limit` covers the whole request, from the start of connecting until the
// final (non-1xx) status line and its headers are in; the response body is never read.
// Gives that status, whatever it is, or the client's text for why there is none.
Result<int, std::string> post_json(const std::string& url, std::string_view body,
                                   std::chrono::milliseconds time_limit);

}  // namespace kestrove::platform

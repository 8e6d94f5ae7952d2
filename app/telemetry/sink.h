#pragma once
// Delivery of the usage event: a detached copy of the program posts it, or, in debug mode,
// the program posts it itself and reports the outcome.
#include <string>
#include <string_view>

#include "app/telemetry/telemetry.h"
#include "render/result.h"

namespace kestrove {

// The blocking post behind post_usage_event: one request, 2 seconds from connecting until
// the response status and headers are in; the body is never read.
Result<void, std::string> post_usage_event_blocking(const std::string& endpoint, const std::string& event);

}  // namespace kestrove

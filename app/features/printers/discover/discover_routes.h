#pragma once
// GET /api/printers/discover (one discovery run as a server-sent event stream) and
// GET /api/printers/discover/networks (what an automatic scan would cover).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/features/printers/discover/discovery.h"
#include "app/http/api_error.h"
#include "app/http/router.h"

namespace kestrove {

// GET /api/printers/discover and /api/printers/discover/networks.
web::Router discover_routes();

}  // namespace kestrove

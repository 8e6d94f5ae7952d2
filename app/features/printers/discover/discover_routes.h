#pragma once
// GET /api/printers/discover (one discovery run as a server-sent event stream) and
// GET /api/printers/discover/networks (what an automatic scan would cover).

#include "app/http/router.h"

namespace kestrove {

// GET /api/printers/discover and /api/printers/discover/networks.
web::Router discover_routes();

}  // namespace kestrove

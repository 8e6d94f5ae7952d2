#pragma once
// GET /api/printers/discover (one discovery run as a server-sent event stream) and
// GET /api/printers/discover/networks (what an automatic scan would cover).
#include <boost/asio/awaitable.hpp>

#include "app/http/router.h"

namespace kestrove {

// GET /api/printers/discover: the query's discovery run as an event stream.
boost::asio::awaitable<web::Reply> discover_printers_handler(web::Request& request);

// GET /api/printers/discover/networks: the networks an automatic scan would cover.
boost::asio::awaitable<web::Reply> discovery_networks_handler(web::Request& request);

}  // namespace kestrove

#pragma once
// GET /api/status and its event stream /api/status/events: whether the virtual IP printer runs,
// whether it is receiving, how many jobs it has processed and which inventory file is used.
#include <boost/asio/awaitable.hpp>

#include "app/http/router.h"

namespace kestrove::serve {

boost::asio::awaitable<web::Reply> status_events_handler(web::Request& request);

web::Router status_routes();

}  // namespace kestrove::serve

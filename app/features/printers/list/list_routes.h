#pragma once
// GET /api/printers/list (a fresh reading of the inventory and the devices) and its event
// stream /api/printers/list/events (the server's printer monitor).
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "app/features/printers/monitor.h"
#include "app/http/router.h"
#include "app/async/sync.h"
#include "app/http/event_stream.h"

namespace kestrove {

// GET /api/printers/list: a fresh reading with the query's transport filter (only
// "transport", at most once).
boost::asio::awaitable<web::Reply> list_printers_handler(web::Request& request);

// GET /api/printers/list/events: the monitor's snapshots as unnamed events; no query key is
// accepted.
boost::asio::awaitable<web::Reply> printer_events_handler(web::Request& request);

// The task behind one printer-list stream; closes the queue's writing end when it ends.
boost::asio::awaitable<void> forward_printer_snapshots(MonitorSubscription subscription,
                                                       std::shared_ptr<EventQueue> queue,
                                                       web::ShutdownFlag::Receiver shutdown);

}  // namespace kestrove

#pragma once
// GET /api/status and its event stream /api/status/events: whether the virtual IP printer runs,
// whether it is receiving, how many jobs it has processed and which inventory file is used.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app/features/capture/job_store.h"
#include "app/http/event_stream.h"
#include "app/http/router.h"
#include "app/async/sync.h"
#include "app/features/serve/web_state.h"

namespace kestrove::serve {

// The compact JSON of the server status for one status value.
std::string build_server_status_json(const StatusInfo& info, const capture::VirtualPrinterStatus& status);
// One server-sent event ("data: " + the status JSON + a blank line).
std::string build_status_event(const StatusInfo& info, const capture::VirtualPrinterStatus& status);

enum class WaitOutcome { StreamGone, Shutdown, StatusChanged, StatusClosed };

boost::asio::awaitable<WaitOutcome> wait_status_change(EventQueue& queue, web::ShutdownFlag::Receiver& shutdown,
                                                       capture::StatusWatch::Receiver& status);
// The task behind one status stream; closes the queue's writing end when it ends.
boost::asio::awaitable<void> forward_status_events(std::shared_ptr<EventQueue> queue, capture::StatusWatch::Receiver status,
                                                   StatusInfo info, web::ShutdownFlag::Receiver shutdown);

boost::asio::awaitable<web::Reply> status_handler(web::Request& request);
boost::asio::awaitable<web::Reply> status_events_handler(web::Request& request);

web::Router status_routes();

}  // namespace kestrove::serve

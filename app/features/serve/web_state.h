#pragma once
// The state every web handler sees. Built once per `serve` by run_web_server; the fixed facts
// are copied, everything else is a shared handle (one store, one flag, one monitor, one
// counter, one lock map for the whole server). Each feature declares the part its routes read
// and reaches it through web::context_state; a feature that needs more adds a field to its own
// part and serve fills it in run_web_server.
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

#include "app/features/capture/jobs_routes.h"
#include "app/features/printers/printers_routes.h"
#include "app/features/printing/print_routes.h"
#include "app/http/router.h"

namespace kestrove::serve {

// The fixed facts of the status API.
struct StatusInfo {
    std::string config_path;  // the inventory file `serve` uses, as display text; "" without one
    std::optional<boost::asio::ip::tcp::endpoint> virtual_printer;
};

// The kit's fields (the admitted extension id) come from ServerContext; the status routes read
// the job store and the shutdown flag from the features' parts.
struct WebState : web::ServerContext, PrintersState, capture::CaptureState, PrintingState {
    StatusInfo status;
};

// The state of the server that serves `request`; every server of `serve` carries a WebState.
inline std::shared_ptr<const WebState> web_state(const web::Request& request) {
    return web::context_state<WebState>(request);
}

}  // namespace kestrove::serve

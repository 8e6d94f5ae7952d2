#pragma once
// The state every web handler sees. Built once per `serve` by run_web_server; the fixed facts
// are copied, everything else is a shared handle (one store, one flag, one monitor, one
// counter, one lock map for the whole server). Areas that need more shared state add a field
// here and fill it in run_web_server.
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/features/capture/job_store.h"
#include "app/async/sync.h"
#include "app/http/event_stream.h"
#include "app/http/router.h"

namespace kestrove {
class PrinterMonitor;
struct PrintLocks;
}  // namespace kestrove

namespace kestrove::web {

// The fixed facts of the status API.
struct StatusInfo {
    std::string config_path;  // the inventory file `serve` uses, as display text; "" without one
    std::optional<boost::asio::ip::tcp::endpoint> virtual_printer;
};

// The kit's fields (the admitted extension id) come from ServerContext.
struct WebState : ServerContext {
    StatusInfo status;
    std::optional<std::filesystem::path> config;
    JobStore job_store;
    ShutdownFlag::Receiver shutdown;
    std::shared_ptr<PrinterMonitor> printer_monitor;
    std::shared_ptr<std::atomic<std::uint64_t>> print_job_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<PrintLocks> print_locks;
};

// The state of the server that serves `request`; every server of `serve` carries a WebState.
inline std::shared_ptr<const WebState> web_state(const Request& request) {
    return std::dynamic_pointer_cast<const WebState>(request.context);
}

}  // namespace kestrove::web

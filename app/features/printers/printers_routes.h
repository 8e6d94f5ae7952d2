#pragma once
// Every "/api/printers" route, from the list, discover and add folders, and the state they
// read.
#include <filesystem>
#include <memory>
#include <optional>

#include "app/http/event_stream.h"
#include "app/http/router.h"

namespace kestrove {

class PrinterMonitor;

// What the printers' routes read of the server; its handlers reach it through
// web::context_state. The print route reads the inventory file from here too.
struct PrintersState {
    std::optional<std::filesystem::path> config;  // the inventory file `serve` was given
    std::shared_ptr<PrinterMonitor> printer_monitor;
    web::ShutdownFlag::Receiver shutdown;  // ends the event streams
};

// The GET routes of the list and discover folders (one table, in printers_routes.cpp), then
// the registration route merged in.
web::Router printers_routes();

}  // namespace kestrove

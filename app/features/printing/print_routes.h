#pragma once
// POST /api/print: a browser extension sends raw ESC/POS bytes to a configured printer. The
// route carries its own body limit (8 MiB) and the extension origin guard; jobs to one printer
// run one at a time, in the order their requests began to wait.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/http/router.h"
#include "app/async/sync.h"

namespace kestrove {

inline constexpr std::size_t kPrintBodyLimit = 8 * 1024 * 1024;

// One fair lock per printer name; entries are added on a printer's first job and kept.
struct PrintLocks {
    std::mutex mutex;  // held only while an entry is found or added
    std::map<std::string, std::shared_ptr<AsyncRwLock>> printers;
};

// What the print route reads of the server besides the printers' state (the inventory file);
// its handler reaches both through web::context_state.
struct PrintingState {
    std::shared_ptr<std::atomic<std::uint64_t>> print_job_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<PrintLocks> print_locks;
};

// Holds one printer's lock; releasing it lets the next job for that printer start.
class PrinterLockGuard {
public:
    PrinterLockGuard(std::shared_ptr<AsyncRwLock> lock, AsyncRwLock::WriteGuard guard)
        : lock_(std::move(lock)), guard_(std::move(guard)) {}

private:
    std::shared_ptr<AsyncRwLock> lock_;  // outlives the guard (members go in reverse order)
    std::optional<AsyncRwLock::WriteGuard> guard_;
};

// The router with the one route POST /api/print, its body limit and its origin guard.
web::Router print_routes();

}  // namespace kestrove

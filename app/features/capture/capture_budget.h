#pragma once
// What all captured connections together may hold: their places and the spool of their jobs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/features/capture/connection_places.h"
#include "app/features/capture/spool_budget.h"

namespace kestrove {

// What all captures together may hold. At most `connections` are open (so the web server
// keeps descriptors of its own). Each job keeps its first `head_bytes` in memory and the rest
// in the spool, `spool_bytes` in all, in temporary files in `spool_folder`. So the capture
// holds at most connections x (head_bytes + a read) of memory, whatever its senders do.
class CaptureBudget {
public:
    struct Limits {
        std::size_t connections = 256;
        std::chrono::milliseconds silence_before_closing{1000};
        std::size_t head_bytes = 64 * 1024;
        std::uint64_t spool_bytes = 4ULL << 30;
        std::filesystem::path spool_folder{};
    };
    explicit CaptureBudget(Limits limits)
        : connections(limits.connections, limits.silence_before_closing),
          spool(std::make_shared<SpoolBudget>(limits.spool_bytes)),
          head_bytes(limits.head_bytes),
          spool_folder(std::move(limits.spool_folder)) {}

    ConnectionPlaces connections;
    std::shared_ptr<SpoolBudget> spool;
    const std::size_t head_bytes;
    const std::filesystem::path spool_folder;
};

// The budget of `serve`: a quarter of the descriptor limit for connections (16 to 1024), and a
// spool of the smaller of 4 GiB and half the free space of the system's temporary folder.
CaptureBudget::Limits default_capture_limits();

}  // namespace kestrove

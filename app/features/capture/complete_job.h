#pragma once
// The end of a captured job: its render, in its lane, and what the store keeps of it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/features/capture/capture_listener.h"
#include "app/features/capture/job_input.h"

namespace kestrove {

// How a captured job ended, as the store keeps it.
struct CapturedJobEnd {
    // "timeout" or "closed"; none for a job that ended early.
    std::optional<std::string_view> completion;
    // Why the job ended early, kept as the first of the stored job's warnings (and added to the
    // failure text when its render fails).
    std::optional<std::string> warning;
};

// Renders one job (on the blocking executor) and stores the result, or prints the warning and
// stores the failure text. A render that does not complete changes nothing. Every job starts
// in the light lane; one that goes beyond a light render's work is rendered anew in the heavy
// lane, where `sender` (the job's connection) takes its turn round-robin with other senders.
boost::asio::awaitable<void> complete_captured_job(const CaptureSettings& settings, capture::SharedJobInput input,
                                                   CapturedJobEnd end, std::uint64_t sender);

}  // namespace kestrove

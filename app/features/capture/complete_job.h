#pragma once
// The end of a captured job: its render, in its lane, and what the store keeps of it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/features/capture/capture_listener.h"

namespace kestrove {

// Renders one job (on the blocking executor) and stores the result, or prints the warning and
// stores the failure text. A render that does not complete changes nothing. A job starts in the
// light lane unless its input is beyond it (an oversized one fails before any render); one that
// goes beyond the light lane's render is rendered anew in the heavy lane.
boost::asio::awaitable<void> complete_captured_job(const CaptureSettings& settings, std::vector<std::uint8_t> input,
                                                   std::uint64_t total_length, std::optional<std::string_view> completion);

}  // namespace kestrove

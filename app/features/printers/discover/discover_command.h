#pragma once
// The flow of `printers discover` (run_discover_printers, add/add_command.h), and the progress
// bar it shares with `printers add --discover`.
#include <boost/asio/any_io_executor.hpp>

#include "app/platform/screen.h"

namespace kestrove {

inline constexpr std::string_view kScanProgressTemplate = "{msg} [{bar:40}] {pos}/{len}";
inline constexpr std::string_view kScanProgressChars = "=> ";
inline constexpr std::string_view kScanProgressMessage = "Scanning for network printers";

// Gives a new bar the scan's template, characters and message, and redraws it on `executor`'s
// timers so that the last position is always shown.
void style_scan_progress_bar(ProgressBar& bar, const boost::asio::any_io_executor& executor);

}  // namespace kestrove

#pragma once
// The flow of `printers discover`, called by run_printers_command with the config path of
// `printers` unchanged, and the progress bar it shares with `printers add --discover`.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>

#include "app/cli/args.h"
#include "app/commands.h"
#include "app/platform/screen.h"

namespace kestrove {

// May end the process itself with exit status 130 when Ctrl+C stops the scan.
boost::asio::awaitable<CommandResult> run_discover_printers(std::optional<std::filesystem::path> config,
                                                            DiscoverPrintersArgs args);

inline constexpr std::string_view kScanProgressTemplate = "{msg} [{bar:40}] {pos}/{len}";
inline constexpr std::string_view kScanProgressChars = "=> ";
inline constexpr std::string_view kScanProgressMessage = "Scanning for network printers";

// Gives a new bar the scan's template, characters and message, and redraws it on `executor`'s
// timers so that the last position is always shown.
void style_scan_progress_bar(ProgressBar& bar, const boost::asio::any_io_executor& executor);

}  // namespace kestrove

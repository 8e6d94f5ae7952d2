#pragma once
// The flow of `printers discover`, called by run_printers_command with the config path of
// `printers` unchanged, and the progress bar it shares with `printers add --discover`.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/command_result.h"
#include "app/features/printers/model.h"
#include "app/platform/screen.h"

namespace kestrove {

// What the command line fills for `printers discover`.
struct DiscoverPrintersArgs {
    std::optional<PrinterTransport> transport;
    std::optional<std::uint16_t> port;
    std::vector<Ipv4Subnet> subnet;       // in command-line order
    std::optional<std::uint64_t> timeout;  // milliseconds
};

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

#pragma once
// The bytes the monitor writes around its frames, as its tests expect them: entering the
// alternate screen, drawing a frame over the last, leaving, and the text shown until the first
// snapshot.
#include <string_view>

namespace kestrove::testing {

inline constexpr std::string_view kMonitorEnter = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[1;1H";
inline constexpr std::string_view kMonitorClear = "\x1b[1;1H\x1b[2J";
inline constexpr std::string_view kMonitorLeave = "\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view kMonitorWaiting = "Checking configured printers\u2026\n\nPress Ctrl+C to stop.\n";

}  // namespace kestrove::testing

#pragma once
// What the screen (screen.cpp) needs of the system, one file per back end.
#include <memory>
#include <optional>
#include <string_view>

#include "app/platform/screen.h"

namespace kestrove::screen_system {

// Where the progress bar draws: standard error, with no stream buffer in between.
std::shared_ptr<TextWriter> standard_error_writer();

// Runs `command` through the console API when `out` is standard output on a console that
// takes no ANSI sequences; nothing when the command's sequence is to be written to `out`.
std::optional<Result<void, platform::OsError>> run_terminal_command_on_console(TextWriter& out,
                                                                                TerminalCommand command);

}  // namespace kestrove::screen_system

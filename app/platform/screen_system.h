#pragma once
// What the screen (screen.cpp) needs of the system, one file per back end.
#include <memory>
#include <optional>
#include <string_view>

#include "app/platform/console.h"
#include "app/platform/screen.h"

namespace kestrove::screen_system {

// Writes text to standard output (whose lock the caller holds) when it is a console that takes
// text its own way; nothing when it is not, and the C stream `stdout` takes the bytes.
std::optional<Result<void, platform::OsError>> write_standard_output_console(std::string_view text);

// Where the progress bar draws: standard error, with no stream buffer in between.
std::shared_ptr<TextWriter> standard_error_writer();

// Lets the console of `stream` take the ANSI sequences of the terminal commands, once per
// process; nothing to do where every terminal takes them.
void accept_terminal_sequences(StandardStream stream);

}  // namespace kestrove::screen_system

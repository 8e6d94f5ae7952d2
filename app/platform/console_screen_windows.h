#pragma once
// The terminal commands on a Windows console that takes no ANSI sequences: what the console
// API does in their place. The screen's Windows back end uses them; tests call them directly.
#include <windows.h>

#include <string_view>

#include "app/platform/console.h"
#include "app/platform/screen.h"

namespace kestrove::platform::windows {

// Whether the console of `stream` takes ANSI sequences, decided once per stream and process by
// switching its virtual-terminal processing on. Anything that is not a console takes them as
// bytes (a file, a pipe, a terminal emulator's pipe).
bool takes_ansi_sequences(StandardStream stream);

// The console API's form of `command` on standard output's console buffer. The alternate
// screen is a second screen buffer, active and standard output while it is shown.
Result<void, OsError> run_console_command(TerminalCommand command);

// Writes the UTF-8 `text` to the console buffer `console`, each ESC "[K" in it (erase to the
// end of the line, all the progress bar uses) done by the console API.
Result<void, OsError> write_erasing_lines(HANDLE console, std::string_view text);

}  // namespace kestrove::platform::windows

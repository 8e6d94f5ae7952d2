#pragma once
// The text a command writes to standard output (tables, details, JSON, reports), written
// whole and flushed; a failure is the command's WriteHumanOutput error.
#include <string_view>

#include "app/command_result.h"

namespace kestrove {

// Writes `text` to standard output and flushes it. "could not write command output: {}" with
// the system's error when either fails.
CommandResult write_command_output(std::string_view text);

}  // namespace kestrove

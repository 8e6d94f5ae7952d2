#pragma once
// The text a command writes to standard output (tables, details, JSON, reports), written
// whole; a failure is the command's WriteHumanOutput error. And the notes and messages that go
// to standard error, best effort.
#include <string_view>

#include "app/core/command_result.h"

namespace kestrove {

// Writes `text` to standard output in one piece. "could not write command output: {}" with
// the system's error when it fails.
CommandResult write_command_output(std::string_view text);

// Writes `text` to standard error in one piece; a failure there has nowhere to be told, so it
// is dropped.
void write_error_text(std::string_view text);

}  // namespace kestrove

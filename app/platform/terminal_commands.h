#pragma once
// The terminal commands of the live monitor (alternate screen, cursor, clearing) as the ANSI
// sequences that terminals on Linux understand, and the width of standard error's terminal.
//
//   KESTROVE_TRY(send_terminal_command(out, TerminalCommand::EnterAlternateScreen));
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/os_error.h"
#include "app/platform/standard_output.h"
#include "render/result.h"

namespace kestrove {

enum class TerminalCommand : std::uint8_t {
    EnterAlternateScreen,  // ESC [?1049h
    LeaveAlternateScreen,  // ESC [?1049l
    HideCursor,            // ESC [?25l
    ShowCursor,            // ESC [?25h
    ClearScreen,           // ESC [2J
    CursorHome,            // ESC [1;1H (row 1, column 1)
};

// The ANSI sequence of a command.
std::string_view terminal_command_sequence(TerminalCommand command);
// ESC "[" row+1 ";" column+1 "H" for a zero-based row and column.
std::string cursor_position_sequence(std::uint32_t row, std::uint32_t column);
// Writes the command's sequence and flushes.
Result<void, platform::OsError> send_terminal_command(TextWriter& out, TerminalCommand command);

// Display columns of standard error's terminal, or nothing when it is not a terminal.
std::optional<std::size_t> standard_error_columns();

}  // namespace kestrove

/*
 * Maps each terminal command to its escape sequence and sends it through a TextWriter, unless the
 * console layer carries the command out itself.
 */
#include "app/platform/terminal_commands.h"

#include "app/platform/screen_system.h"

namespace kestrove {

std::string_view terminal_command_sequence(TerminalCommand command) {
    switch (command) {
        case TerminalCommand::EnterAlternateScreen: return "\x1b[?1049h";
        case TerminalCommand::LeaveAlternateScreen: return "\x1b[?1049l";
        case TerminalCommand::HideCursor: return "\x1b[?25l";
        case TerminalCommand::ShowCursor: return "\x1b[?25h";
        case TerminalCommand::ClearScreen: return "\x1b[2J";
        case TerminalCommand::CursorHome: return "\x1b[1;1H";
    }
    return "";
}

std::string cursor_position_sequence(std::uint32_t row, std::uint32_t column) {
    // Terminals count from 1, so row 0, column 4 gives "1;5". Widening to 64 bits first keeps the
    // largest 32-bit value from wrapping to 0.
    return "\x1b[" + std::to_string(std::uint64_t{row} + 1) + ";" + std::to_string(std::uint64_t{column} + 1) + "H";
}

Result<void, platform::OsError> send_terminal_command(TextWriter& out, TerminalCommand command) {
    // A value here means the command was handled, successfully or not, so its result is final and
    // no sequence is written.
    if (auto ran = screen_system::run_terminal_command_on_console(out, command)) return *ran;
    KESTROVE_TRY(out.write(terminal_command_sequence(command)));
    return out.flush();
}

}  // namespace kestrove

#pragma once
// Escaping of text from outside (printer names, USB strings, captured receipt text) before it
// reaches a terminal or a job view.
#include <string>
#include <string_view>

namespace kestrove {

// `c` as "\u{hex}": the form of the job view, the quoted form and the bidirectional controls.
std::string unicode_escape(char32_t c);

// Control characters as escapes (\x1b, \u{202e}): C0, DEL, C1 and the bidirectional controls,
// which would reorder the rest of the line; invalid UTF-8 as U+FFFD.
std::string escape_for_terminal(std::string_view text);

// Every control character (below 32, 127 to 159) and bidirectional control replaced by one
// space; invalid UTF-8 by U+FFFD.
std::string blank_control_characters(std::string_view text);

// The job-view escape of one character: "\t", "\n", "\r"; a backslash before ', " and \;
// printable ASCII unchanged; every other character as "\u{hex}" in lower case without leading zeros.
void append_escape_default(std::string& out, char32_t c);
// The job-view escape of a text, each invalid UTF-8 byte taken as U+FFFD.
std::string escape_default_string(std::string_view text);

}  // namespace kestrove

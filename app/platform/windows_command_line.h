#pragma once
// Windows command lines as text: a process receives one line and its C run time splits it
// into arguments (the rules of CommandLineToArgvW). Pure functions, built on every system so
// that the quoting is tested everywhere.
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::platform {

// `text` as one quoted argument that the standard argument splitting gives back unchanged:
// always enclosed in double quotes; a quote is preceded by 2n+1 backslashes where n backslashes
// came before it, and a run of backslashes at the end is doubled.
std::string quote_windows_argument(std::string_view text);

// The command line of `program` with `args`: the program quoted, then each argument after a
// space, written as it is when it holds no white space or quote and is not empty, otherwise
// quoted by quote_windows_argument.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// A file association's command template with `argument` in place of each %1, %L or %l (the
// shell's placeholders for the item opened), escaped so that it stays one argument whether
// the template quotes the placeholder or not; a template without a placeholder gets the
// argument appended after a space.
std::string expand_association_command(std::string_view command, std::string_view argument);

// The program a command line starts: its first token, which ends at the closing quote when it
// begins with one and at the first space or tab otherwise (quotes are not escaped in it).
std::string command_line_program(std::string_view command_line);

}  // namespace kestrove::platform

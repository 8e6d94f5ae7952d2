#pragma once
// The help of a command and its usage line, laid out from the definition: sections of
// commands, arguments and options in columns, the help beside each name or below it.
#include "app/cli/definition.h"

#include <string>

namespace kestrove::cli {

// The help of `command` as `-h` (long_help false) or `--help` (true) shows it; `bin_name` is
// "kestrove" followed by the names of the commands down to it.
std::string render_help(const CommandDef& command, const std::string& bin_name, bool long_help);
// "kestrove render [OPTIONS] <SOURCE>"
std::string usage_line(const CommandDef& command, const std::string& bin_name);
// A positional as usage lines show it: "<NAME>" when `required`, "[NAME]" otherwise, and
// "..." after it when it repeats.
std::string positional_usage(const ArgDef& arg, bool required);

}  // namespace kestrove::cli

#pragma once
// The command-line parser: matches operating-system argument strings against a definition
// and keeps what it matched per command level. It ends with help (app/cli/help_layout.h) or a
// usage error (app/cli/usage_errors.h) instead of a result where the command line asks for one.
#include "app/cli/definition.h"
#include "app/cli/usage_errors.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::cli {

enum class ValueSource : std::uint8_t { Default, CommandLine };

struct MatchedArg {
    std::string id;
    ValueSource source = ValueSource::CommandLine;
    std::vector<Value> values;  // empty for flags and for an option given without its value
    std::size_t occurrences = 0;
};

// The matches of one command level and the chosen subcommand below it.
class ParseResult {
public:
    std::vector<MatchedArg> args;  // in order of first match
    std::string subcommand_name;
    std::unique_ptr<ParseResult> subcommand;

    const MatchedArg* find(std::string_view id) const;
    MatchedArg* find(std::string_view id);
    // True when the argument was given on the command line at this level.
    bool given(std::string_view id) const;
};

// The long names (without "--") of every argument given on the command line, walking the
// chain of subcommands from the root against `root`; sorted, each once.
std::vector<std::string> given_long_names(const CommandDef& root, const ParseResult& result);
// The names of the chosen subcommands from the top.
std::vector<std::string> subcommand_path(const ParseResult& result);

// Parses `args` (the first is the executable and is skipped). The definition must be complete.
Result<ParseResult, ParseExit> parse_command_line(const CommandDef& root, const std::vector<std::string>& args);

}  // namespace kestrove::cli

#pragma once
// The command-line parser: matches operating-system argument strings against a definition
// and keeps what it matched per command level; renders help, usage lines and usage errors.
#include "app/cli/definition.h"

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

// How the parser ends the process instead of returning a result.
struct ParseExit {
    enum class Kind : std::uint8_t {
        Help,         // stdout, exit 0
        Version,      // stdout, exit 0
        HelpOnError,  // help on stderr, exit 2
        UsageError,   // stderr, exit 2
    };
    Kind kind = Kind::UsageError;
    std::string text;  // exactly what is written

    int exit_code() const { return kind == Kind::Help || kind == Kind::Version ? 0 : 2; }
    // Writes the text to its stream, flushes both streams and ends the process.
    [[noreturn]] void exit() const;
};

// Parses `args` (the first is the executable and is skipped). The definition must be complete.
Result<ParseResult, ParseExit> parse_command_line(const CommandDef& root, const std::vector<std::string>& args);

// The help of `command` as `-h` (long_help false) or `--help` (true) shows it; `bin_name` is
// "kestrove" followed by the names of the commands down to it.
std::string render_help(const CommandDef& command, const std::string& bin_name, bool long_help);
// "kestrove render [OPTIONS] <SOURCE>"
std::string usage_line(const CommandDef& command, const std::string& bin_name);
// "error: {message}", the usage of the command and the help hint, as every usage error.
std::string format_usage_error(std::string_view message, const std::string& usage);

// The usage error of a failed command: `message` against the command that `path` names below
// `root` (found by name or alias). Fails when a name of the path is not in the definition.
Result<ParseExit, std::string> usage_error_for(const CommandDef& root, const std::vector<std::string>& path,
                                               std::string_view message);

}  // namespace kestrove::cli

#pragma once
// Usage errors ("error: ...", the usage and the help hint) and how a command line that asks
// for help, the version or makes a usage error ends the process.
#include "app/cli/definition.h"
#include "render/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::cli {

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
    // Writes the text to its stream. Help or a version that cannot be written is a failed
    // command: the error line follows and the process ends with exit code 1.
    void write() const;
    // Writes the text as write() does, flushes both streams and ends the process.
    [[noreturn]] void exit() const;
};

// "error: {message}", the usage of the command and the help hint, as every usage error.
std::string format_usage_error(std::string_view message, const std::string& usage);

// The usage error of `command`, reached as `bin_name`: `message` with the command's usage line.
ParseExit usage_error(const CommandDef& command, const std::string& bin_name, std::string_view message);

// The usage line of an error that names what was used: `bin_name`, the options among `ids` and
// then the positionals among them, then the subcommand placeholder.
std::string smart_usage(const CommandDef& command, const std::string& bin_name, const std::vector<std::string>& ids);

// The usage error of a failed command: `message` against the command that `path` names below
// `root` (found by name or alias). Fails when a name of the path is not in the definition.
Result<ParseExit, std::string> usage_error_for(const CommandDef& root, const std::vector<std::string>& path,
                                               std::string_view message);

}  // namespace kestrove::cli

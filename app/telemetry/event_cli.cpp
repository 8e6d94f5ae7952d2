// The usage event's view of the parsed command line.
#include "app/cli/command_tree.h"
#include "app/cli/parser.h"
#include "app/telemetry/event.h"

namespace kestrove {

UsageCommandLine usage_command_line(const cli::ParseResult& matches) {
    UsageCommandLine line;
    for (const auto& name : cli::subcommand_path(matches)) {
        if (!line.command.empty()) line.command += ' ';
        line.command += name;
    }
    line.flags = cli::given_long_names(cli_definition(), matches);
    return line;
}

}  // namespace kestrove

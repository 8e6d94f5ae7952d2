#pragma once
// The definition of the whole command tree and the reading of a parse result into `Cli`.
#include "app/cli/args.h"
#include "app/cli/definition.h"
#include "app/cli/parser.h"

namespace kestrove {

// The complete definition: the root `kestrove` with every command and argument, help flags,
// the version flag and the `help` subcommands. Every call yields the same definition.
cli::CommandDef build_cli_command();

// Reads the parse result into `Cli`. Fails (as a parser usage error) only when the result and
// the definition disagree.
Result<Cli, cli::ParseExit> parse_cli(const cli::ParseResult& result);

}  // namespace kestrove

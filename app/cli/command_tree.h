#pragma once
// The whole command tree as a table, and the reading of a parse result into `Cli`.
#include "app/cli/args.h"
#include "app/cli/definition.h"
#include "app/cli/parser.h"

namespace kestrove {

// The complete definition: the root `kestrove` with every command and argument, help flags,
// the version flag and the `help` subcommands. Built once, on first use.
const cli::CommandDef& cli_definition();

// Reads the parse result of cli_definition() into `Cli`, by the same rows that defined it.
Result<Cli, cli::ParseExit> parse_cli(const cli::ParseResult& result);

}  // namespace kestrove

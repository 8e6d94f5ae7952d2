#pragma once
// The runner of every command. Each returns success or a CliError; `run` turns the result
// into the exit code, the usage event and the final error line.
#include "app/cli/args.h"
#include "app/errors.h"
#include "render/result.h"

#include <boost/asio/awaitable.hpp>

namespace kestrove {

using CommandResult = Result<void, CliError>;

// Runs to completion on the calling thread.
CommandResult run_render_command(RenderArgs args);
// Awaited by the dispatch.
boost::asio::awaitable<CommandResult> run_print_command(PrintArgs args, bool non_interactive);
boost::asio::awaitable<CommandResult> run_serve_command(ServeArgs args, bool non_interactive);
boost::asio::awaitable<CommandResult> run_printers_command(PrintersArgs args, bool non_interactive);
// Runs to completion on the calling thread.
CommandResult run_profiles_command(ProfilesArgs args, bool non_interactive);
CommandResult run_telemetry_command(TelemetryCommand command);

}  // namespace kestrove

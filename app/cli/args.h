#pragma once
// The command variant that a successful parse of the command line becomes. Each command's
// record lives with its command; they are plain values, moved whole into the runner.
#include "app/features/printers/printers_command.h"
#include "app/features/printing/print_command.h"
#include "app/features/profiles/profiles_command.h"
#include "app/features/render/render_command.h"
#include "app/features/serve/serve_command.h"
#include "app/telemetry/telemetry_command.h"

#include <variant>

namespace kestrove {

// One variant per command, in the order of the command tree.
using CliCommand = std::variant<RenderArgs, PrintArgs, ServeArgs, PrintersArgs, ProfilesArgs, TelemetryArgs,
                                SendTelemetryArgs>;

struct Cli {
    bool non_interactive = false;
    CliCommand command;
};

}  // namespace kestrove

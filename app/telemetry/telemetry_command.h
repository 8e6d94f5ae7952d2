#pragma once
// The `telemetry` command (on, off, status) and the hidden `__send-telemetry`.
#include <cstdint>
#include <string>

#include "app/core/command_result.h"

namespace kestrove {

enum class TelemetryCommand : std::uint8_t { On, Off, Status };

// What the command line fills for `telemetry`.
struct TelemetryArgs {
    TelemetryCommand command = TelemetryCommand::Status;
};

// What the command line fills for `__send-telemetry`.
struct SendTelemetryArgs {
    std::string event;
};

// Runs to completion on the calling thread.
CommandResult run_telemetry_command(TelemetryCommand command);

}  // namespace kestrove

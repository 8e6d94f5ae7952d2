#pragma once
// The error families of the telemetry command: its settings file.
// One struct per kind; TelemetryCliError is what its commands return. Their names and messages are
// the table in telemetry_errors.cpp, its rows in the order of the variants below.
#include "app/core/errors.h"

namespace kestrove {

namespace telemetry_error {
struct WriteTelemetrySettings : PathFailure {};
}  // namespace telemetry_error

using TelemetryCliError = std::variant<telemetry_error::WriteTelemetrySettings>;

namespace telemetry_error {
KESTROVE_CLI_ERROR_FAMILY(TelemetryCliError);
}  // namespace telemetry_error

}  // namespace kestrove

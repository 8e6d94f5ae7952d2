/*
 * Turns a telemetry command error into its printable form by looking up its kind's name and
 * message template.
 */
#include "app/telemetry/telemetry_errors.h"

namespace kestrove::telemetry_error {

namespace {

constexpr ErrorTable<TelemetryCliError> kTelemetryCliErrors{{
    {"WriteTelemetrySettings", "could not write usage data settings to {}: {}"},
}};

}  // namespace

ErrorForm error_form(const TelemetryCliError& error) { return kTelemetryCliErrors.form(error); }

}  // namespace kestrove::telemetry_error

#include "app/telemetry/telemetry_errors.h"

namespace kestrove::telemetry_error {

namespace {

constexpr std::array<ErrorRow, std::variant_size_v<TelemetryCliError>> kTelemetryCliErrors{{
    {"WriteTelemetrySettings", "could not write usage data settings to {}: {}"},
}};
static_assert(every_row_named(kTelemetryCliErrors));

struct Fields {};

}  // namespace

ErrorForm error_form(const TelemetryCliError& error) { return form_of(kTelemetryCliErrors, error, Fields{}); }

}  // namespace kestrove::telemetry_error

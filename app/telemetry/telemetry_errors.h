#pragma once
// The telemetry command: its settings file.
// The errors of this feature: one struct per kind; their names and messages are the table in
// telemetry_errors.cpp (its rows in the order of the variants below).
#include "app/errors.h"

namespace kestrove {

namespace telemetry_error {
struct WriteTelemetrySettings {
    std::filesystem::path path;
    IoError source;
};
}  // namespace telemetry_error

using TelemetryCliError = std::variant<telemetry_error::WriteTelemetrySettings>;

namespace telemetry_error {
template <class T>
    requires error_kind_of<T, TelemetryCliError>
TelemetryCliError cli_family_of(const T&);
ErrorForm error_form(const TelemetryCliError& error);
}  // namespace telemetry_error

}  // namespace kestrove

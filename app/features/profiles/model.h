#pragma once
// Values of the profile catalog shared by its search and the command line.
#include <cstdint>
#include <string_view>

namespace kestrove {

// The profile of the virtual reference printer, used wherever no profile is chosen.
inline constexpr std::string_view kReferenceProfileId = "REFERENCE";

// Where a profile's figures come from: measured on the printer, filled in from defaults, or
// the virtual reference printer.
enum class CalibrationProvenance : std::uint8_t { Calibrated, Synthesized, Virtual };

// "calibrated", "synthesized", "virtual"
std::string_view to_string(CalibrationProvenance provenance);

}  // namespace kestrove

#pragma once
// Values of the profile catalog shared by its search and the command line.
#include "app/core/named_values.h"

#include <cstdint>
#include <string_view>

namespace kestrove {

// The profile of the virtual reference printer, used wherever no profile is chosen.
inline constexpr std::string_view kReferenceProfileId = "REFERENCE";

// Where a profile's figures come from: measured on the printer, filled in from defaults, or
// the virtual reference printer.
enum class CalibrationProvenance : std::uint8_t { Calibrated, Synthesized, Virtual };

// The names the command line and the web API use.
inline constexpr std::array<NamedValue<CalibrationProvenance>, 3> kProvenanceNames{
    {{CalibrationProvenance::Calibrated, "calibrated"},
     {CalibrationProvenance::Synthesized, "synthesized"},
     {CalibrationProvenance::Virtual, "virtual"}}};

constexpr std::string_view to_string(CalibrationProvenance provenance) { return name_in(kProvenanceNames, provenance); }

}  // namespace kestrove

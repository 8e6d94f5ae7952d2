/*
 * Gives the printed name of a calibration provenance by looking the value up in a constant table
 * that pairs each value with its text.
 */
#include "app/features/profiles/model.h"

#include "app/core/text_forms.h"

namespace kestrove {

namespace {
constexpr std::array<NamedValue<CalibrationProvenance>, 3> kProvenanceNames{{
    {CalibrationProvenance::Calibrated, "calibrated"},
    {CalibrationProvenance::Synthesized, "synthesized"},
    {CalibrationProvenance::Virtual, "virtual"},
}};
}  // namespace

std::string_view to_string(CalibrationProvenance provenance) { return name_in(kProvenanceNames, provenance); }

}  // namespace kestrove

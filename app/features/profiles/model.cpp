#include "app/features/profiles/model.h"

namespace kestrove {

std::string_view to_string(CalibrationProvenance provenance) {
    switch (provenance) {
    case CalibrationProvenance::Calibrated: return "calibrated";
    case CalibrationProvenance::Synthesized: return "synthesized";
    case CalibrationProvenance::Virtual: return "virtual";
    }
    return "calibrated";
}

}  // namespace kestrove

#include "app/input/input_format.h"

namespace kestrove {

std::string_view to_string(InputFormat format) {
    switch (format) {
    case InputFormat::Auto: return "auto";
    case InputFormat::Binary: return "binary";
    case InputFormat::Hex: return "hex";
    }
    return "auto";
}

}  // namespace kestrove

#pragma once
// Code 39 (ISO/IEC 16388): Narrow and Wide runs, built by ElementBuilder (render/barcode/element_builder.h).
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

// Reasons: 0 empty, 1 a byte outside the Code 39 set, 2 an inner '*'. Start and
// stop '*' are added unless the data has them; the HRI shows the data unchanged.
EncodeResult encode_code39(std::span<const std::uint8_t> data);

}  // namespace kestrove::render

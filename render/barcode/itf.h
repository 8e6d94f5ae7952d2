#pragma once
// Interleaved 2 of 5 (ISO/IEC 16390): Narrow and Wide runs, built by ElementBuilder (render/barcode/element_builder.h).
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

// Reasons: 0 fewer than 2 or an odd number of bytes, 1 not digits only. No check digit.
EncodeResult encode_itf(std::span<const std::uint8_t> data);

}  // namespace kestrove::render

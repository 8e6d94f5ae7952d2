#pragma once
// Codabar (ANSI/AIM BC3): Narrow and Wide runs, built by ElementBuilder (render/barcode/element_builder.h).
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

// Reasons: 0 fewer than 2 bytes, 2 first or last byte not A-D/a-d, 1 an inner byte
// outside 0-9 - $ : / . +. The HRI shows the data unchanged.
EncodeResult encode_codabar(std::span<const std::uint8_t> data);

}  // namespace kestrove::render

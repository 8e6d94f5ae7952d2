#pragma once
// The two-width symbologies: Interleaved 2 of 5 (ISO/IEC 16390), Code 39
// (ISO/IEC 16388) and Codabar (ANSI/AIM BC3). Runs are Narrow and Wide only.
// All data checks run before any run is built, and the symbol's extent is known
// before its runs, so very long data costs no memory (see LinearSymbol::oversized).
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

// Reasons: 0 fewer than 2 or an odd number of bytes, 1 not digits only. No check digit.
EncodeResult encode_itf(std::span<const std::uint8_t> data);

// Reasons: 0 empty, 1 a byte outside the Code 39 set, 2 an inner '*'. Start and
// stop '*' are added unless the data has them; the HRI shows the data unchanged.
EncodeResult encode_code39(std::span<const std::uint8_t> data);

// Reasons: 0 fewer than 2 bytes, 2 first or last byte not A-D/a-d, 1 an inner byte
// outside 0-9 - $ : / . +. The HRI shows the data unchanged.
EncodeResult encode_codabar(std::span<const std::uint8_t> data);

}  // namespace kestrove::render

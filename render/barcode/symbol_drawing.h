#pragma once
// Drawing an encoded 1-D symbol and its human-readable text (HRI) onto the sheet:
// module width from GS w, bar height from GS h, HRI by GS H and GS f, placement by
// the left margin and ESC a. Everything is checked before the first dot is painted.
#include <cstdint>

#include "render/barcode/linear_symbol.h"
#include "render/render.h"
#include "render/state.h"

namespace kestrove::render {

// Lays out, checks (beginning of line, width, sheet height, total dots) and paints the
// symbol; on success the state is at the beginning of a new line below the block.
RenderResult<void> draw_linear_symbol(PrinterState& state, const LinearSymbol& symbol, std::uint64_t offset);

}  // namespace kestrove::render

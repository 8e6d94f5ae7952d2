#pragma once
// Drawing an encoded 1-D symbol and its human-readable text (HRI) onto the sheet:
// module width from GS w, bar height from GS h, HRI by GS H and GS f, placement by
// the left margin and ESC a. Everything is checked before the first dot is painted.
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"
#include "render/profile.h"
#include "render/render.h"
#include "render/state.h"
#include "render/surface/mono.h"

namespace kestrove::render {

// The HRI lines a GS H setting gives (0, 1 or 2) and whether one is above the bars.
inline constexpr bool hri_above(std::uint8_t position) { return position == 1 || position == 3; }
inline constexpr bool hri_below(std::uint8_t position) { return position == 2 || position == 3; }

// Where a symbol goes, in dots; computed by layout_linear_symbol.
struct SymbolLayout {
    std::uint32_t symbol_width = 0;
    std::uint32_t hri_width = 0;
    std::uint32_t hri_height = 0;
    std::uint32_t bars_x = 0;
    std::uint32_t hri_x = 0;
    std::uint32_t bars_top = 0;
    std::uint32_t bar_height = 0;
    std::uint32_t hri_below_top = 0;
    std::uint32_t bottom = 0;
};

// Lays the symbol out for the state's settings, without checking anything.
SymbolLayout layout_linear_symbol(const PrinterState& state, const LinearSymbol& symbol);

// Lays out, checks (beginning of line, width, sheet height, total dots) and paints the
// symbol; on success the state is at the beginning of a new line below the block.
RenderResult<void> draw_linear_symbol(PrinterState& state, const LinearSymbol& symbol, std::uint64_t offset);

// Renders the HRI text into a cell of (characters x cell width) by cell height dots at
// the render scale: one glyph per cell, no magnification or spacing, darker value kept.
MonoSurface draw_hri_text(PrinterState& state, const std::u32string& text, const Font& font);

}  // namespace kestrove::render

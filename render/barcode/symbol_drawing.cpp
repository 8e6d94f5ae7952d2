/*
 * Places a symbol and its readable text on the sheet at the current line. layout_linear_symbol
 * first computes the positions from the printer state with saturating arithmetic, then
 * draw_linear_symbol checks line start, width and sheet growth before it paints anything. The text
 * is rendered once on its own surface and copied above the bars, below them or both. The bars
 * follow from left to right.
 */
#include "render/barcode/symbol_drawing.h"

#include <algorithm>

#include "render/command.h"
#include "render/font.h"
#include "render/profile.h"
#include "render/saturating.h"
#include "render/surface/mono.h"
#include "render/text.h"

namespace kestrove::render {
namespace {

// The HRI lines a GS H setting gives (0, 1 or 2) and whether one is above the bars.
constexpr bool hri_above(std::uint8_t position) { return position == 1 || position == 3; }
// Position 3 passes both tests and gives two lines; values outside 1 to 3 give none.
constexpr bool hri_below(std::uint8_t position) { return position == 2 || position == 3; }

// Where a symbol goes, in dots; computed by layout_linear_symbol.
struct SymbolLayout {
    struct Box {
        std::uint32_t x = 0, y = 0, width = 0, height = 0;
        std::uint32_t bottom() const { return sat_add(y, height); }
    };
    Box bars;
    Box hri;  // the line above the bars; the one below starts at bars.bottom()
    // The end of the whole block, including a text line below the bars.
    std::uint32_t bottom = 0;
};

// Lays the symbol out for the state's settings, without checking anything.
SymbolLayout layout_linear_symbol(const PrinterState& state, const LinearSymbol& symbol) {
    SymbolLayout layout;
    const std::uint32_t module_width = state.barcode_module_width;
    layout.bars.width = symbol_width_dots(symbol.extent, module_width);
    const std::uint32_t lines = (hri_above(state.hri_position) ? 1 : 0) + (hri_below(state.hri_position) ? 1 : 0);
    // Without a text line the text box stays 0 by 0, so hidden text cannot widen the block or move
    // the bars.
    if (lines != 0) {
        layout.hri.width = sat_mul(sat_narrow(symbol.hri_text.size()), state.hri_font.cell_width_dots);
        layout.hri.height = state.hri_font.cell_height_dots;
    }
    // Bars and text are justified together as one block as wide as the wider of them.
    const std::uint32_t block_width = std::max(layout.bars.width, layout.hri.width);
    const std::uint32_t area = state.print_area_width_dots;
    std::uint32_t offset = 0;
    // A block wider than the area starts at the left margin; the subtractions below would wrap
    // around for it. In an area of 500 dots, a block of 200 moves by 300 for right and 150 for
    // centre.
    if (block_width <= area) {
        if (state.justification == kJustifyRight) offset = area - block_width;
        else if (state.justification == kJustifyCenter) offset = (area - block_width) / 2;
    }
    const std::uint32_t block_x = sat_add(state.left_margin_dots, offset);
    // The narrower box is centred in the block, an odd spare dot going to its right: bars of 95 in
    // a block of 100 start 2 dots in.
    layout.bars.x = sat_add(block_x, (block_width - layout.bars.width) / 2);
    layout.hri.x = sat_add(block_x, (block_width - layout.hri.width) / 2);

    layout.bars.height =
        std::max<std::uint32_t>(state.barcode_height, sat_mul(symbol.min_height_modules, module_width));
    const std::uint32_t y = state.y_dots;
    layout.hri.y = y;
    layout.bars.y = hri_above(state.hri_position) ? sat_add(y, layout.hri.height) : y;
    // With y 100, bars of 50, text of 24 and two lines, the text is at 100 and 174, the bars at
    // 124, and the bottom is 100 + 50 + 48 = 198.
    layout.bottom = sat_add(sat_add(y, layout.bars.height), sat_mul(layout.hri.height, lines));
    return layout;
}

// Renders the HRI text into a cell of (characters x cell width) by cell height dots at
// the render scale: one glyph per cell, no magnification or spacing, darker value kept.
MonoSurface draw_hri_text(PrinterState& state, const std::u32string& text, const Font& font) {
    const std::uint32_t cell_width = font.cell_width_dots;
    const std::uint32_t cell_height = font.cell_height_dots;
    MonoSurface cell(sat_mul(sat_narrow(text.size()), cell_width), state.scale, state.antialias);
    if (text.empty() || cell_width == 0 || cell_height == 0) return cell;
    cell.grow_rows(cell_height);
    const GlyphCellSize size{cell_width, cell_height, font.baseline_dots, state.scale, ink_mode(state.antialias)};
    const std::uint32_t limit = cell.width_subpixels();
    std::vector<std::uint8_t> fallback;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Cell positions are in subpixels: character 3 with cells of 12 dots at scale 2 starts at
        // 72.
        const std::uint32_t x = sat_mul(sat_mul(static_cast<std::uint32_t>(i), cell_width), state.scale);
        const GlyphCell* glyph = state.glyphs.find(text[i], size);
        if (glyph) {
            if (!glyph->has_ink) continue;
            draw_glyph_ink(cell, *glyph, x, limit, MonoSurface::Ink::Darken);
            continue;
        }
        // A character the font lacks shows the font's own missing-glyph shape.
        fallback = rasterize_glyph(text[i], cell_width, cell_height,
                                   glyph_cell_geometry(cell_width, cell_height, font.baseline_dots), state.scale);
        const std::uint32_t width_px = sat_mul(cell_width, state.scale);
        const std::uint32_t height_px = sat_mul(cell_height, state.scale);
        // A bitmap smaller than the full cell is skipped, since the row spans below would read
        // past its end. The product is taken in size_t to avoid wrapping at 32 bits.
        if (fallback.size() < std::size_t{width_px} * height_px) continue;
        // The fallback gets the same ink mode that the glyph lookup asks for through its size.
        for (auto& value : fallback) value = ink_value(value, ink_mode(state.antialias));
        for (std::uint32_t row = 0; row < height_px; ++row)
            cell.apply_ink_row(row, x, std::span(fallback.data() + std::size_t{row} * width_px, width_px), limit,
                               MonoSurface::Ink::Darken);
    }
    return cell;
}

}  // namespace

RenderResult<void> draw_linear_symbol(PrinterState& state, const LinearSymbol& symbol, std::uint64_t offset) {
    if (!state.at_line_start) return fail(error::CommandRequiresBeginningOfLine{"GS k", offset});
    const SymbolLayout layout = layout_linear_symbol(state, symbol);
    // A symbol without runs skips the width test. An oversized one has its runs left out, so it
    // must be refused here or it would be drawn without bars.
    const bool has_runs = symbol.extent.runs != 0;
    // Only the bars are tested against the print area; text wider than the area does not cause
    // this failure.
    if (has_runs && (symbol.oversized || layout.bars.width > state.print_area_width_dots))
        return fail(error::InvalidBarcodeData{"one-dimensional", offset, "symbol is wider than the active print area"});
    // Tested with the bottom of the whole block, so a text line below the bars counts too.
    KESTROVE_TRY(check_sheet_growth(state, layout.bottom));

    const std::uint32_t lines = (hri_above(state.hri_position) ? 1 : 0) + (hri_below(state.hri_position) ? 1 : 0);
    if (lines != 0) {
        const MonoSurface hri = draw_hri_text(state, symbol.hri_text, state.hri_font);
        const auto place = [&](std::uint32_t top) {
            state.sheet.blit(hri, layout.hri.x, top);
            // Bounds are recorded per character cell, blank ones included, and again for the
            // second line when there are two.
            if (state.observer) {
                const std::uint32_t cell_width = state.hri_font.cell_width_dots;
                for (std::size_t i = 0; i < symbol.hri_text.size(); ++i)
                    record_paint_bounds(state, sat_add(layout.hri.x, sat_mul(static_cast<std::uint32_t>(i), cell_width)),
                                        top, cell_width, layout.hri.height);
            }
        };
        if (hri_above(state.hri_position)) place(layout.hri.y);
        if (hri_below(state.hri_position)) place(layout.bars.bottom());
    }

    std::uint32_t x = layout.bars.x;
    const std::uint32_t module_width = state.barcode_module_width;
    // The sheet must reach the bottom of the bars before they are filled in; bars of height 0 need
    // no rows.
    if (layout.bars.height != 0) state.sheet.grow_rows(layout.bars.bottom());
    for (const BarRun& run : symbol.runs) {
        const std::uint32_t width = run_width_dots(run.width, module_width);
        if (run.is_bar) state.sheet.fill_rect(x, layout.bars.y, width, layout.bars.height);
        // Spaces paint nothing but still advance x, which keeps the following bars in place.
        x = sat_add(x, width);
    }
    finish_direct_paint(state, layout.bottom);
    return {};
}

}  // namespace kestrove::render

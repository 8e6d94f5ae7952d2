#include "render/text.h"

#include <algorithm>
#include <span>

#include "render/codepage.h"
#include "render/command.h"
#include "render/font.h"
#include "render/saturating.h"

namespace kestrove::render {

namespace {

std::string code_page_name_or_absent(const PrinterState& state) {
    return state.code_page_name ? *state.code_page_name : std::string(kEncodingNotInProfile);
}

RenderResult<char32_t> decode(const PrinterState& state, std::uint8_t byte, std::uint64_t offset) {
    auto decoded = decode_text_byte(state.international_character_set, state.code_page_encoding, byte);
    if (decoded) return *decoded;
    if (decoded.error() == TextByteError::UnsupportedCodePage)
        return fail(error::UnsupportedCodePage{state.code_page, code_page_name_or_absent(state), offset});
    return fail(error::UndefinedCodePageByte{byte, state.code_page, code_page_name_or_absent(state), offset});
}

}  // namespace

void draw_glyph_ink(MonoSurface& target, const GlyphCell& cell, std::uint32_t x, std::uint32_t limit,
                    MonoSurface::Ink ink) {
    const bool packed = !target.antialias() && !cell.bits.empty();
    for (std::uint32_t i = cell.ink_top_row; i < cell.ink_bottom_row && i < cell.height_px; ++i) {
        if (packed) {
            target.apply_bits_row(i, x, cell.bits.data() + std::size_t{i} * cell.bits_row_bytes, cell.width_px,
                                  limit, ink);
            continue;
        }
        std::span<const std::uint8_t> values(cell.ink.data() + std::size_t{i} * cell.width_px, cell.width_px);
        target.apply_ink_row(i, x, values, limit, ink);
    }
}

RenderResult<void> put_text_byte(PrinterState& state, std::uint8_t byte, std::uint64_t offset) {
    const char32_t character = KESTROVE_TRY(decode(state, byte, offset));

    const Font& font = state.font_in_force();
    const std::uint32_t cell_width = sat_mul(font.cell_width_dots, state.width_magnification);
    const std::uint32_t cell_height = sat_mul(font.cell_height_dots, state.height_magnification);
    const std::uint32_t baseline = sat_mul(font.baseline_dots, state.height_magnification);
    const std::uint32_t advance =
        sat_mul(sat_add(font.cell_width_dots, state.right_side_character_spacing_dots), state.width_magnification);

    const GlyphCellSize size{cell_width, cell_height, baseline, state.scale, ink_mode(state.antialias)};
    const GlyphCell* cell = state.glyphs.find(character, size);
    if (!cell) return fail(error::MissingGlyph{character, offset});

    if (sat_add(state.x_dots, advance) > state.line.width_dots()) {
        // The cache keeps the cell for us across the print (only a find can drop it).
        KESTROVE_TRY(print_line(state, 1));
    }
    state.line_height_dots = std::max(state.line_height_dots, cell_height);
    if (state.observer) state.observer->text_cell(state.x_dots, advance, cell_height);

    const std::uint32_t x = state.x_dots;
    const std::uint32_t scale = state.scale;
    if (state.reversed && cell_height != 0 && advance != 0) state.line.fill_rect(x, 0, advance, cell_height);

    if (cell->has_ink) {
        state.line.grow_rows(cell_height);
        const auto ink = state.reversed ? MonoSurface::Ink::Lighten : MonoSurface::Ink::Darken;
        const std::uint32_t x_sub = sat_mul(x, scale);
        const std::uint32_t width_sub = state.line.width_subpixels();
        draw_glyph_ink(state.line, *cell, x_sub, width_sub, ink);
        if (state.emphasized) {
            // The double strike stays inside the cell's own advance.
            const std::uint32_t limit = std::min(width_sub, sat_mul(sat_add(x, advance), scale));
            draw_glyph_ink(state.line, *cell, sat_add(x_sub, scale), limit, ink);
        }
    }

    if (!state.reversed && state.underline_thickness != 0) {
        const std::uint32_t top = sat_sub(cell_height, state.underline_thickness);
        state.line.fill_rect(x, top, advance, cell_height - top);
    }

    state.x_dots = sat_add(x, advance);
    state.line_extent_dots = std::max(state.line_extent_dots, state.x_dots);
    state.line_has_data = true;
    state.at_line_start = false;
    return {};
}

std::uint32_t line_justification_offset(const PrinterState& state) {
    const std::uint32_t free = sat_sub(state.line.width_dots(), state.line_extent_dots);
    switch (state.justification) {
        case kJustifyCenter: return free / 2;
        case kJustifyRight: return free;
        default: return 0;
    }
}

RenderResult<void> print_line(PrinterState& state, std::uint8_t n) {
    const std::uint32_t offset = line_justification_offset(state);
    const std::uint32_t feed =
        n == 0 ? 0
               : sat_add(std::max(state.line_spacing_dots, state.line_height_dots),
                         sat_mul(state.line_spacing_dots, static_cast<std::uint32_t>(n - 1)));
    const std::uint32_t needed =
        sat_add(state.y_dots, std::max({state.line.height_dots(), feed, state.line_height_dots}));
    KESTROVE_TRY(check_sheet_growth(state, needed));

    const std::uint32_t x0 = sat_add(offset, state.left_margin_dots);
    state.sheet.blit(state.line, x0, state.y_dots);
    if (state.observer) state.observer->line_placed(x0, state.y_dots);
    state.y_dots = sat_add(state.y_dots, feed);
    state.sheet.grow_rows(state.y_dots);

    state.line.clear();
    state.x_dots = 0;
    state.line_extent_dots = 0;
    state.line_height_dots = 0;
    state.line_has_data = false;
    state.at_line_start = true;
    return {};
}

}  // namespace kestrove::render

#include "render/text.h"

#include <algorithm>
#include <span>

#include "render/codepage.h"
#include "render/command.h"
#include "render/glyph_cache.h"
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
                    MonoSurface::Ink ink, std::uint64_t y) {
    const bool packed = !target.antialias() && !cell.bits.empty();
    for (std::uint32_t i = cell.ink_top_row; i < cell.ink_bottom_row && i < cell.height_px; ++i) {
        if (packed) {
            target.apply_bits_row(y + i, x, cell.bits.data() + std::size_t{i} * cell.bits_row_bytes, cell.width_px,
                                  limit, ink);
            continue;
        }
        std::span<const std::uint8_t> values(cell.ink.data() + std::size_t{i} * cell.width_px, cell.width_px);
        target.apply_ink_row(y + i, x, values, limit, ink);
    }
}

std::size_t LineDrawingHash::operator()(const LineDrawing& d) const {
    std::uint64_t h = d.character;
    const auto mix = [&h](std::uint64_t value) { h ^= value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<std::uint64_t>(d.kind) << 8 | static_cast<std::uint64_t>(d.ink) << 4 |
        static_cast<std::uint64_t>(d.size.ink));
    mix(std::uint64_t{d.size.width_dots} << 32 | d.size.height_dots);
    mix(std::uint64_t{d.size.baseline_dots} << 32 | d.size.scale);
    mix(std::uint64_t{d.x} << 32 | d.y);
    mix(std::uint64_t{d.w} << 32 | d.h);
    return static_cast<std::size_t>(h);
}

namespace {

// Pending drawings of one line beyond which the line is drawn at once and no longer kept as a
// list (bounds the memory of a line written over itself with ever new positions).
constexpr std::size_t kMaxPendingDrawings = 4096;

void draw(PrinterState& state, const LineDrawing& d) {
    state.line_drawings.drawn = true;
    if (d.kind == LineDrawing::Kind::Rect) {
        state.line.fill_rect(d.x, d.y, d.w, d.h);
        return;
    }
    // The cell was found when the drawing was made, so it is there (rasterised again if the
    // cache let it go).
    const GlyphCell* cell = state.glyphs.find(d.character, d.size);
    if (cell == nullptr) return;
    state.line.grow_rows(d.size.height_dots);
    draw_glyph_ink(state.line, *cell, d.x, d.w, d.ink);
}

// Draws a pending drawing straight onto the sheet, the line buffer placed at dot (x0, y0): what
// drawing it into the empty buffer and copying the buffer there would give while every drawing
// only adds ink (ink combines by maximum, in any order), without the buffer's two passes.
void draw_on_sheet(PrinterState& state, const LineDrawing& d, std::uint32_t x0, std::uint32_t y0) {
    const std::uint32_t line_width = state.line.width_dots();
    if (d.kind == LineDrawing::Kind::Rect) {
        state.sheet.fill_rect(sat_add(x0, d.x), sat_add(y0, d.y), d.w, d.h, sat_add(x0, line_width));
        return;
    }
    const GlyphCell* cell = state.glyphs.find(d.character, d.size);
    if (cell == nullptr) return;
    const std::uint32_t xs = sat_mul(x0, state.scale);
    const std::uint32_t limit = sat_add(xs, std::min(d.w, state.line.width_subpixels()));
    draw_glyph_ink(state.sheet, *cell, sat_add(xs, d.x), limit, d.ink, std::uint64_t{y0} * state.scale);
}

// Adds a drawing of text to the line buffer.
void add_drawing(PrinterState& state, const LineDrawing& d) {
    LineDrawings& line = state.line_drawings;
    if (!line.deferred) {
        draw(state, d);
        return;
    }
    const bool lightens = d.kind == LineDrawing::Kind::Glyph && d.ink == MonoSurface::Ink::Lighten;
    const std::uint32_t x = d.kind == LineDrawing::Kind::Rect ? sat_mul(d.x, state.scale) : d.x;
    if (!line.seen_filled && x < line.right_x && !line.lightened) {
        line.seen.insert(line.pending.begin(), line.pending.end());
        line.seen_filled = true;
    }
    line.right_x = std::max(line.right_x, x);
    // Again what is already drawn (and not taken off since): nothing changes.
    if (!line.lightened && !lightens && line.seen_filled && !line.seen.insert(d).second) return;
    line.lightened = line.lightened || lightens;
    line.pending.push_back(d);
    const std::uint32_t rows = d.kind == LineDrawing::Kind::Rect ? (d.h == 0 ? 0 : sat_add(d.y, d.h)) : d.size.height_dots;
    line.rows = std::max(line.rows, rows);
    // The rows (white) now, as drawing at once would: the buffer's storage grows in the same
    // order as the sheet's, which keeps the allocator from handing memory back and forth.
    state.line.grow_rows(rows);
    if (line.pending.size() > kMaxPendingDrawings) draw_line_drawings(state);
}

void forget_pending_drawings(LineDrawings& line) {
    line.pending.clear();
    if (line.seen_filled) line.seen.clear();
    line.seen_filled = false;
    line.right_x = 0;
    line.lightened = false;
    line.deferred = true;
    line.rows = 0;
}

}  // namespace

void draw_line_drawings(PrinterState& state) {
    LineDrawings& line = state.line_drawings;
    for (const LineDrawing& d : line.pending) draw(state, d);
    forget_pending_drawings(line);
    line.deferred = false;
    line.drawn = true;  // the caller draws into the pixels next
}

void empty_line_buffer(PrinterState& state) {
    if (state.line_drawings.drawn) state.line.clear();
    else state.line.clear_white();
    state.line_drawings.drawn = false;
    forget_pending_drawings(state.line_drawings);
}

void forget_printed_line(PrinterState& state) { state.line_drawings.printed_valid = false; }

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
        KESTROVE_TRY(print_line(state, 1));
        // The print drew the line's glyphs, which may have let this cell go.
        cell = state.glyphs.find(character, size);
    }
    state.line_height_dots = std::max(state.line_height_dots, cell_height);
    if (state.observer) state.observer->text_cell(state.x_dots, advance, cell_height);

    const std::uint32_t x = state.x_dots;
    const std::uint32_t scale = state.scale;
    const auto rect = [](std::uint32_t rx, std::uint32_t ry, std::uint32_t rw, std::uint32_t rh) {
        LineDrawing d;
        d.kind = LineDrawing::Kind::Rect;
        d.x = rx, d.y = ry, d.w = rw, d.h = rh;
        return d;
    };
    if (state.reversed && cell_height != 0 && advance != 0) add_drawing(state, rect(x, 0, advance, cell_height));

    if (cell != nullptr && cell->has_ink) {
        LineDrawing glyph;
        glyph.ink = state.reversed ? MonoSurface::Ink::Lighten : MonoSurface::Ink::Darken;
        glyph.character = character;
        glyph.size = size;
        const std::uint32_t x_sub = sat_mul(x, scale);
        const std::uint32_t width_sub = state.line.width_subpixels();
        glyph.x = x_sub, glyph.w = width_sub;
        add_drawing(state, glyph);
        if (state.emphasized) {
            // The double strike stays inside the cell's own advance.
            glyph.x = sat_add(x_sub, scale);
            glyph.w = std::min(width_sub, sat_mul(sat_add(x, advance), scale));
            add_drawing(state, glyph);
        }
    }

    if (!state.reversed && state.underline_thickness != 0) {
        const std::uint32_t top = sat_sub(cell_height, state.underline_thickness);
        add_drawing(state, rect(x, top, advance, cell_height - top));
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
    LineDrawings& drawings = state.line_drawings;
    const std::uint32_t line_rows = std::max(state.line.height_dots(), drawings.rows);
    const std::uint32_t needed = sat_add(state.y_dots, std::max({line_rows, feed, state.line_height_dots}));
    KESTROVE_TRY(check_sheet_growth(state, needed));

    const std::uint32_t x0 = sat_add(offset, state.left_margin_dots);
    if (drawings.deferred && drawings.printed_valid && drawings.printed_x == x0 &&
        drawings.printed_y == state.y_dots && drawings.printed == drawings.pending) {
        // The same line again over itself: only the height the blit would have grown.
        if (line_rows != 0) state.sheet.grow_rows(sat_add(state.y_dots, line_rows));
    } else {
        const bool deferred = drawings.deferred;
        // Only ink added to an empty buffer: the drawings can go straight onto the sheet.
        const bool direct = deferred && !drawings.lightened && !drawings.drawn;
        std::vector<LineDrawing> drawn = std::move(drawings.pending);
        drawings.pending = std::move(drawings.printed);
        drawings.pending.clear();
        if (direct) {
            if (line_rows != 0) state.sheet.grow_rows(sat_add(state.y_dots, line_rows));
            for (const LineDrawing& d : drawn) draw_on_sheet(state, d, x0, state.y_dots);
        } else {
            for (const LineDrawing& d : drawn) draw(state, d);
            state.sheet.blit(state.line, x0, state.y_dots);
        }
        drawings.printed = std::move(drawn);
        drawings.printed_valid = deferred;
        drawings.printed_x = x0;
        drawings.printed_y = state.y_dots;
    }
    if (state.observer) state.observer->line_placed(x0, state.y_dots);
    state.y_dots = sat_add(state.y_dots, feed);
    state.sheet.grow_rows(state.y_dots);
    state.sheet.seal_rows_above(state.y_dots);

    empty_line_buffer(state);
    state.x_dots = 0;
    state.line_extent_dots = 0;
    state.line_height_dots = 0;
    state.line_has_data = false;
    state.at_line_start = true;
    return {};
}

}  // namespace kestrove::render

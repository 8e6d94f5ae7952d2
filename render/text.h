#pragma once
// Text lines: each text byte becomes one character cell in the line buffer; printing a line
// places the buffer on the sheet (left margin plus justification) and feeds the paper.
#include <cstdint>

#include "render/glyph_cache.h"
#include "render/render.h"
#include "render/state.h"

namespace kestrove::render {

// Decodes, wraps when the cell does not fit, and draws one text byte (0x20..0x7E, 0x80..0xFF)
// at `offset`. Fails with the decoding errors, MissingGlyph, or the limits of a wrapping print;
// a failure leaves the line as it was.
RenderResult<void> put_text_byte(PrinterState& state, std::uint8_t byte, std::uint64_t offset);

// Draws the ink rows of a glyph cell into `target` from subpixel column x and subpixel row y,
// never at or beyond `limit` (subpixels).
void draw_glyph_ink(MonoSurface& target, const GlyphCell& cell, std::uint32_t x, std::uint32_t limit,
                    MonoSurface::Ink ink, std::uint64_t y = 0);

// Draws the pending text drawings into the line buffer's pixels, for a caller that draws into
// the buffer itself (column bit images); the rest of the line is then drawn as it comes.
void draw_line_drawings(PrinterState& state);

// Empties the line buffer with its pending drawings.
void empty_line_buffer(PrinterState& state);

// The sheet changed other than by adding ink (a new sheet): the next line is drawn in full.
void forget_printed_line(PrinterState& state);

// Prints the line buffer and feeds n lines (n 0: place without feeding). Fails with
// LimitExceeded SheetHeightDots or TotalDots before changing anything.
RenderResult<void> print_line(PrinterState& state, std::uint8_t n);

// The justification offset the pending line would get: the free room of the line buffer,
// halved for centre, whole for right, 0 for left.
std::uint32_t line_justification_offset(const PrinterState& state);

}  // namespace kestrove::render

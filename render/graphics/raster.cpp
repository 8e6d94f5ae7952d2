// Raster pictures drawn straight onto the sheet (GS v 0 and printed stored graphics), and the
// GS ( L / GS 8 L graphics functions that store and print them, each a handler that its row of
// the command table names.
#include <algorithm>
#include <array>
#include <vector>

#include "render/command.h"
#include "render/command_table.h"
#include "render/delegates.h"
#include "render/little_endian.h"
#include "render/saturating.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Changes the state only once both checks pass, so a refused store keeps the picture already held.
// A successful one replaces it.
RenderResult<void> store_raster_graphics(GraphicsBuffer buffer, std::uint64_t offset, PrinterState& state) {
    if (!state.profile_features.graphics)
        return fail(error::CommandUnsupportedByProfile{"GS ( L graphics", state.profile_id, offset});
    if (!state.at_line_start) return fail(error::CommandRequiresBeginningOfLine{"GS ( L Function 112", offset});
    state.graphics_store = std::move(buffer);
    return {};
}

RenderResult<void> print_stored_graphics(std::uint64_t offset, PrinterState& state) {
    if (!state.profile_features.graphics)
        return fail(error::CommandUnsupportedByProfile{"GS ( L graphics", state.profile_id, offset});
    if (!state.at_line_start) return fail(error::CommandRequiresBeginningOfLine{"GS ( L Function 50", offset});
    if (!state.graphics_store) return fail(error::GraphicsBufferEmpty{offset});
    const GraphicsBuffer& stored = *state.graphics_store;
    // The image is made from the stored buffer, so the buffer has to outlive the painting.
    const RasterImage image{stored, stored.data};
    KESTROVE_TRY(paint_raster_image(state, image));
    // Reached only after a successful paint. A second print without a new store then fails with
    // GraphicsBufferEmpty.
    state.graphics_store.reset();
    return {};
}

}  // namespace

// Places the picture by margin and justification, clips it on the right, and darkens the sheet row
// by row from y_dots down. Positions are worked out in dots and turned into subpixels by the
// sheet's scale just before drawing.
RenderResult<void> paint_raster_image(PrinterState& state, const RasterImage& image) {
    const std::uint32_t scaled_width = sat_mul(image.width_dots, image.scale_x);
    const std::uint32_t room = state.print_area_width_dots;
    std::uint32_t justify = 0;
    // With room for 576 dots and a picture 200 wide, right gives 376 and centre 188. A picture
    // wider than the room saturates to 0 and starts at the left margin.
    if (state.justification == kJustifyRight) justify = sat_sub(room, scaled_width);
    else if (state.justification == kJustifyCenter) justify = sat_sub(room, scaled_width) / 2;
    const std::uint32_t x0 = sat_add(state.left_margin_dots, justify);
    const std::uint32_t y = state.y_dots;
    const std::uint32_t height = sat_mul(image.height_dots, image.scale_y);
    const std::uint32_t bottom = sat_add(y, height);
    // Checked before anything is recorded or grown, so a picture refused for its height leaves the
    // sheet as it was.
    KESTROVE_TRY(check_sheet_growth(state, bottom));

    const std::uint32_t area_right = sat_add(state.left_margin_dots, room);
    // Ink stops at the print area's right edge or the sheet's, whichever comes first.
    const std::uint32_t clip = std::min(area_right, state.sheet_width_dots);
    record_paint_bounds(state, x0, y, std::min(scaled_width, sat_sub(area_right, x0)), height);
    state.sheet.grow_rows(bottom);
    const std::uint32_t scale = state.sheet.scale();
    const std::uint32_t x_sub = sat_mul(x0, scale);
    const std::uint32_t clip_sub = sat_mul(clip, scale);
    // Each source dot is `factor` subpixels wide (1 to 6), so a source byte becomes `factor` whole
    // bytes of a subpixel row, and rows are copied, never tested bit by bit.
    const std::uint32_t factor = sat_mul(image.scale_x, scale);
    // The first test keeps clip_sub - x_sub from wrapping below. The upper bound of 8 lets the
    // eight widened bits of a source byte fit in one 64-bit table entry.
    if (x_sub < clip_sub && factor >= 1 && factor <= 8) {
        const std::uint32_t count = std::min(sat_mul(image.width_dots, factor), clip_sub - x_sub);
        // Reads only the source bytes that reach the clip, rounded up: at factor 3 a byte covers
        // 24 subpixels, so 50 visible ones need (50 + 23) / 24 = 3 bytes.
        const std::uint64_t source_bytes =
            std::min<std::uint64_t>(image.width_bytes, (std::uint64_t{count} + 8 * factor - 1) / (8 * factor));
        // Entry v holds v with each bit repeated `factor` times. At factor 3, v = 0x81 becomes
        // 0xE00007, written out below as E0 00 07. At factor 1 the table stays unused and source
        // rows are drawn directly.
        std::array<std::uint64_t, 256> spread{};
        std::vector<std::uint8_t> expanded;
        if (factor > 1) {
            const std::uint64_t ones = (std::uint64_t{1} << factor) - 1;
            for (std::uint32_t v = 0; v < 256; ++v)
                for (std::uint32_t b = 0; b < 8; ++b)
                    if ((v >> b) & 1) spread[v] |= ones << (b * factor);
            expanded.resize(static_cast<std::size_t>(source_bytes) * factor);
        }
        const std::uint64_t rows_per_dot = std::uint64_t{image.scale_y} * scale;
        // The rows this picture has passed never change again: sealed as it goes down, the sheet
        // holds a band of the picture at a time, not the whole of a tall one.
        std::uint64_t seal_at = state.sheet.next_seal_row();
        for (std::uint32_t r = 0; r < image.height_dots; ++r) {
            // Below the checked bottom, so no overflow.
            const std::uint64_t top = (std::uint64_t{y} + std::uint64_t{r} * image.scale_y) * scale;
            if (top >= seal_at) {
                // Dividing by the scale turns the subpixel row back into a dot row. Rows from
                // `top` on are still to be drawn, so the seal stops there.
                state.sheet.seal_rows_above(static_cast<std::uint32_t>(std::min<std::uint64_t>(top / scale, bottom)));
                seal_at = state.sheet.next_seal_row();
            }
            const std::uint64_t row_start = std::uint64_t{r} * image.width_bytes;
            // Data shorter than the stated height ends the drawing at the first incomplete row;
            // the rows already drawn stay.
            if (row_start + image.width_bytes > image.data.size()) break;
            const std::uint8_t* source = image.data.data() + row_start;
            // Blank rows add no ink when darkening. Only the bytes inside the clip are tested, so
            // ink beyond it does not force a row to be drawn.
            if (std::all_of(source, source + source_bytes, [](std::uint8_t b) { return b == 0; })) continue;
            const std::uint8_t* bits = source;
            if (factor > 1) {
                std::uint8_t* out = expanded.data();
                for (std::uint64_t k = 0; k < source_bytes; ++k) {
                    const std::uint64_t wide = spread[source[k]];
                    // The highest byte goes first, since the leftmost dot is the most significant
                    // bit.
                    for (std::uint32_t j = factor; j-- > 0;) *out++ = static_cast<std::uint8_t>(wide >> (8 * j));
                }
                bits = expanded.data();
            }
            // One source row fills scale_y × scale subpixel rows, so 2 × 3 draws the same bits six
            // times.
            for (std::uint64_t yy = top; yy < top + rows_per_dot; ++yy)
                state.sheet.apply_bits_row(yy, x_sub, bits, count, clip_sub, MonoSurface::Ink::Darken);
        }
    }
    // Runs with the full bottom even when the clip left nothing to draw or the data ended early.
    finish_direct_paint(state, bottom);
    return {};
}

RenderResult<void> print_graphics_function(std::span<const std::uint8_t> payload, std::uint64_t offset,
                                           PrinterState& state) {
    if (payload.size() != 2) return fail(error::InvalidGraphicsPayloadLength{2, payload.size(), offset});
    return print_stored_graphics(offset, state);
}

RenderResult<void> store_graphics_function(std::span<const std::uint8_t> payload, std::uint64_t offset,
                                           PrinterState& state) {
    const std::uint64_t length = payload.size();
    // The ten header bytes must be present before any field is read; the height takes the last
    // two, at 8 and 9.
    if (length <= 9) return fail(error::InvalidGraphicsPayloadLength{10, length, offset});
    const std::uint8_t a = payload[2], bx = payload[3], by = payload[4], c = payload[5];
    // `a` and `c` are compared with the characters '0' and '1', while bx and by are the plain
    // numbers 1 or 2.
    if (a != '0') return fail(error::InvalidGraphicsParameter{"a", a, offset});
    if (bx != 1 && bx != 2) return fail(error::InvalidGraphicsParameter{"bx", bx, offset});
    if (by != 1 && by != 2) return fail(error::InvalidGraphicsParameter{"by", by, offset});
    if (c != '1') return fail(error::InvalidGraphicsParameter{"c", c, offset});
    const std::uint32_t width = le16(payload, 6), height = le16(payload, 8);
    if (width == 0 || height == 0) return fail(error::InvalidGraphicsDimensions{width, height, offset});
    const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
    // The length must match exactly: 12 × 5 dots take 2 bytes a row, so 2 × 5 + 10 = 20. The
    // 64-bit product cannot overflow with 16-bit sides.
    const std::uint64_t expected = row_bytes * height + 10;
    if (length != expected) return fail(error::InvalidGraphicsPayloadLength{expected, length, offset});
    // The feature and position checks come before the copy, so a refused store costs nothing.
    if (!state.profile_features.graphics)
        return fail(error::CommandUnsupportedByProfile{"GS ( L graphics", state.profile_id, offset});
    if (!state.at_line_start) return fail(error::CommandRequiresBeginningOfLine{"GS ( L Function 112", offset});
    const Bytes data = payload.subspan(10);
    // Copies the dots out of the payload, so the stored picture does not depend on the command's
    // bytes staying alive until it is printed.
    GraphicsBuffer buffer{{row_bytes, width, height, bx, by}, std::vector<std::uint8_t>(data.begin(), data.end())};
    return store_raster_graphics(std::move(buffer), offset, state);
}

}  // namespace kestrove::render

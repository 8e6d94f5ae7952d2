// Raster pictures drawn straight onto the sheet (GS v 0 and printed stored graphics), and the
// GS ( L / GS 8 L graphics functions that store and print them.
#include <algorithm>

#include "render/command.h"
#include "render/delegates.h"
#include "render/saturating.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::string_view form_name(GraphicsForm form) { return form == GraphicsForm::Short ? "GS ( L" : "GS 8 L"; }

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
    const RasterImage image{stored.data, stored.width_bytes, stored.width_dots, stored.height_dots, stored.scale_x,
                            stored.scale_y};
    KESTROVE_TRY(paint_raster_image(state, image));
    state.graphics_store.reset();
    return {};
}

std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8); }

}  // namespace

RenderResult<void> paint_raster_image(PrinterState& state, const RasterImage& image) {
    const std::uint32_t scaled_width = sat_mul(image.width_dots, image.scale_x);
    const std::uint32_t room = state.print_area_width_dots;
    std::uint32_t justify = 0;
    if (state.justification == kJustifyRight) justify = sat_sub(room, scaled_width);
    else if (state.justification == kJustifyCenter) justify = sat_sub(room, scaled_width) / 2;
    const std::uint32_t x0 = sat_add(state.left_margin_dots, justify);
    const std::uint32_t y = state.y_dots;
    const std::uint32_t height = sat_mul(image.height_dots, image.scale_y);
    const std::uint32_t bottom = sat_add(y, height);
    KESTROVE_TRY(check_sheet_growth(state, bottom));

    const std::uint32_t area_right = sat_add(state.left_margin_dots, room);
    const std::uint32_t clip = std::min(area_right, state.sheet_width_dots);
    record_paint_bounds(state, x0, y, std::min(scaled_width, sat_sub(area_right, x0)), height);
    state.sheet.grow_rows(bottom);
    const auto bit = [&](std::uint64_t row_start, std::uint32_t col) {
        return (image.data[row_start + col / 8] >> (7 - col % 8)) & 1;
    };
    for (std::uint32_t r = 0; r < image.height_dots; ++r) {
        const std::uint64_t row_start = std::uint64_t{r} * image.width_bytes;
        if (row_start + image.width_bytes > image.data.size()) break;
        // Below the checked bottom, so no overflow.
        const std::uint32_t top = y + r * image.scale_y;
        // Each run of set bits becomes one rectangle.
        std::uint32_t c = 0;
        while (c < image.width_dots) {
            if (!bit(row_start, c)) { ++c; continue; }
            std::uint32_t end = c;
            while (end < image.width_dots && bit(row_start, end)) ++end;
            const std::uint32_t left = sat_add(x0, sat_mul(c, image.scale_x));
            if (left >= clip) break;
            state.sheet.fill_rect(left, top, sat_mul(end - c, image.scale_x), image.scale_y, clip);
            c = end;
        }
    }
    finish_direct_paint(state, bottom);
    return {};
}

RenderResult<void> parse_graphics_function(std::span<const std::uint8_t> payload, GraphicsForm form,
                                           std::uint64_t offset, PrinterState& state) {
    const std::uint64_t length = payload.size();
    if (length < 2) return fail(error::TruncatedCommand{form_name(form), offset});
    const std::uint8_t m = payload[0], fn = payload[1];
    if (m != '0') return fail(error::InvalidGraphicsParameter{"m", m, offset});
    if (fn == 50 || fn == 2) {
        if (form == GraphicsForm::Long) return fail(error::UnsupportedGraphicsFunction{fn, offset});
        if (length != 2) return fail(error::InvalidGraphicsPayloadLength{2, length, offset});
        return print_stored_graphics(offset, state);
    }
    if (fn != 112) return fail(error::UnsupportedGraphicsFunction{fn, offset});
    if (length <= 9) return fail(error::InvalidGraphicsPayloadLength{10, length, offset});
    const std::uint8_t a = payload[2], bx = payload[3], by = payload[4], c = payload[5];
    if (a != '0') return fail(error::InvalidGraphicsParameter{"a", a, offset});
    if (bx != 1 && bx != 2) return fail(error::InvalidGraphicsParameter{"bx", bx, offset});
    if (by != 1 && by != 2) return fail(error::InvalidGraphicsParameter{"by", by, offset});
    if (c != '1') return fail(error::InvalidGraphicsParameter{"c", c, offset});
    const std::uint32_t width = le16(payload, 6), height = le16(payload, 8);
    if (width == 0 || height == 0) return fail(error::InvalidGraphicsDimensions{width, height, offset});
    const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
    const std::uint64_t expected = row_bytes * height + 10;
    if (length != expected) return fail(error::InvalidGraphicsPayloadLength{expected, length, offset});
    // The feature and position checks come before the copy, so a refused store costs nothing.
    if (!state.profile_features.graphics)
        return fail(error::CommandUnsupportedByProfile{"GS ( L graphics", state.profile_id, offset});
    if (!state.at_line_start) return fail(error::CommandRequiresBeginningOfLine{"GS ( L Function 112", offset});
    const Bytes data = payload.subspan(10);
    GraphicsBuffer buffer{std::vector<std::uint8_t>(data.begin(), data.end()), row_bytes, width, height, bx, by};
    return store_raster_graphics(std::move(buffer), offset, state);
}

}  // namespace kestrove::render

// Stand-ins for delegated commands whose units have not landed yet. The unit that implements
// one deletes its block here in the same commit.
#include <algorithm>

#include "render/command.h"
#include "render/delegates.h"
#include "render/saturating.h"

namespace kestrove::render {

// ---- raster pictures (graphics unit): a working version, so GS v 0 prints meanwhile.
RenderResult<void> paint_raster_image(PrinterState& state, const RasterImage& image) {
    const std::uint32_t scaled_width = sat_mul(image.width_dots, image.scale_x);
    const std::uint32_t room = state.print_area_width_dots;
    std::uint32_t offset = 0;
    if (state.justification == kJustifyRight) offset = sat_sub(room, scaled_width);
    else if (state.justification == kJustifyCenter) offset = sat_sub(room, scaled_width) / 2;
    const std::uint32_t x0 = sat_add(state.left_margin_dots, offset);
    const std::uint32_t y = state.y_dots;
    const std::uint32_t height = sat_mul(image.height_dots, image.scale_y);
    const std::uint32_t bottom = sat_add(y, height);
    KESTROVE_TRY(check_sheet_growth(state, bottom));

    const std::uint32_t clip = std::min(sat_add(state.left_margin_dots, state.print_area_width_dots), state.sheet_width_dots);
    record_paint_bounds(state, x0, y, std::min(scaled_width, sat_sub(sat_add(state.left_margin_dots, room), x0)), height);
    state.sheet.grow_rows(bottom);
    for (std::uint32_t r = 0; r < image.height_dots; ++r) {
        const std::uint64_t row_start = std::uint64_t{r} * image.width_bytes;
        if (row_start + image.width_bytes > image.data.size()) break;
        const std::uint32_t top = y + r * image.scale_y;
        // Runs of set bits become one rectangle each.
        std::uint32_t c = 0;
        while (c < image.width_dots) {
            auto bit = [&](std::uint32_t col) {
                return (image.data[row_start + col / 8] >> (7 - col % 8)) & 1;
            };
            if (!bit(c)) { ++c; continue; }
            std::uint32_t end = c;
            while (end < image.width_dots && bit(end)) ++end;
            const std::uint32_t left = sat_add(x0, sat_mul(c, image.scale_x));
            if (left >= clip) break;
            state.sheet.fill_rect(left, top, sat_mul(end - c, image.scale_x), image.scale_y, clip);
            c = end;
        }
    }
    finish_direct_paint(state, bottom);
    return {};
}

// ---- stored graphics (graphics unit)
RenderResult<void> parse_graphics_function(std::span<const std::uint8_t>, GraphicsForm, std::uint64_t offset,
                                           PrinterState&) {
    return fail(error::UnsupportedGsCommand{'(', offset});
}

// ---- QR codes (QR unit)
RenderResult<void> execute_qr_function(std::span<const std::uint8_t>, std::uint64_t offset, PrinterState&) {
    return fail(error::UnsupportedGsCommand{'(', offset});
}

}  // namespace kestrove::render

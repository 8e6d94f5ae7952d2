#pragma once
// Commands whose framing the ESC and GS executors read (lengths, limits, truncation) and whose
// work is done by other renderer units (render/graphics/, render/symbols/, render/barcode/).
// The executors call these after their own checks.
#include <cstdint>
#include <span>

#include "render/profile.h"
#include "render/render.h"
#include "render/state.h"

namespace kestrove::render {

// Draws a raster picture at the print position, straight onto the sheet (GS v 0, stored
// graphics): tests the height and dot limits before painting and leaves the state at the
// beginning of a new line below the picture. Fails only with LimitExceeded.
RenderResult<void> paint_raster_image(PrinterState& state, const RasterImage& image);

// The functions of the function blocks (GS ( L, GS 8 L, GS ( k), which the command table's rows
// name (render/command_table.h) and the GS executor runs once it has found the row by the first
// parameter byte and the fn byte: `parameters` are the L bytes after the length field (m or cn,
// fn, ...), present and within the payload limit. `offset` is the GS byte's.
RenderResult<void> print_graphics_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                           PrinterState& state);  // Function 50 (and 2)
RenderResult<void> store_graphics_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                           PrinterState& state);  // Function 112, either form
RenderResult<void> qr_model_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                     PrinterState& state);  // Function 165
RenderResult<void> qr_module_size_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                           PrinterState& state);  // Function 167
RenderResult<void> qr_error_correction_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                                PrinterState& state);  // Function 169
RenderResult<void> qr_store_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                     PrinterState& state);  // Function 180
RenderResult<void> qr_print_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                     PrinterState& state);  // Function 181

// A 1-D barcode whose system the profile supports and whose data the GS k framing has cut out
// (form A without its NUL, ITF rounded down to an even length): encodes it and draws it.
RenderResult<void> print_barcode(PrinterState& state, BarcodeSystem system, std::span<const std::uint8_t> data,
                                 std::uint64_t offset);

}  // namespace kestrove::render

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

enum class GraphicsForm : std::uint8_t { Short, Long };  // GS ( L, GS 8 L

// A graphics function block (GS ( L, GS 8 L): `payload` is the L bytes after the length field
// (m, fn, ...), already known to be present and within the payload limit. `offset` is the GS
// byte's. Checks m, then runs the function's handler, found in the command table by fn.
RenderResult<void> parse_graphics_function(std::span<const std::uint8_t> payload, GraphicsForm form,
                                           std::uint64_t offset, PrinterState& state);

// A QR function block (GS ( k): `parameters` is the L bytes after pL pH (cn, fn, ...), present,
// within the payload limit and at least 2 long. `offset` is the GS byte's. Checks cn, then runs
// the function's handler, found in the command table by fn.
RenderResult<void> execute_qr_function(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                       PrinterState& state);

// The functions' handlers, which the command table's rows name (render/command_table.h):
// `parameters` as above, m or cn already checked.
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

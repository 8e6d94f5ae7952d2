#pragma once
// The ESC command set (execute_esc_command is declared in render/command.h) and the column bit
// image that ESC * paints into the line buffer.
#include <cstdint>
#include <span>

#include "render/state.h"

namespace kestrove::render {

// Paints ESC * column data into the line buffer at x: columns of `bytes_per_column` bytes, each
// `column_width` dots wide, successive bits `pitch` rows apart; clipped at the line's width.
// Moves x past the whole columns given. Cannot fail.
void paint_column_bit_image(PrinterState& state, std::span<const std::uint8_t> data, std::uint32_t bytes_per_column,
                            std::uint32_t column_width, std::uint32_t pitch);

}  // namespace kestrove::render

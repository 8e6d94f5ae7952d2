#pragma once
// Code 93 (ANSI/AIM BC5) with its full-ASCII shift pairs and the two check
// characters C and K. Reasons: 0 empty, 1 a byte from 0x80 on.
#include <cstdint>
#include <span>
#include <vector>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

EncodeResult encode_code93(std::span<const std::uint8_t> data);

// The symbol values (0 to 46) of one byte 0x00 to 0x7F: one value, or a shift
// value followed by a letter value.
void code93_values(std::uint8_t byte, std::vector<std::uint8_t>& out);

}  // namespace kestrove::render

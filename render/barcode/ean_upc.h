#pragma once
// EAN/UPC family (ISO/IEC 15420). Each takes the GS k data bytes and gives the
// symbol (95 modules for EAN-13 and UPC-A, 67 for EAN-8, 51 for UPC-E) or a
// reason index: 0 wrong length, 1 not digits only, 2 (UPC-E) not compressible.
// A given check digit is kept unchanged, never verified.
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

EncodeResult encode_ean13(std::span<const std::uint8_t> data);
EncodeResult encode_upc_a(std::span<const std::uint8_t> data);
EncodeResult encode_ean8(std::span<const std::uint8_t> data);
EncodeResult encode_upc_e(std::span<const std::uint8_t> data);

}  // namespace kestrove::render

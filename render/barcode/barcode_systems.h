#pragma once
// The fifteen GS k barcode systems' encoders and reason texts (their rows:
// render/barcode/barcode_system_table.h).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "render/barcode/linear_symbol.h"
#include "render/profile.h"

namespace kestrove::render {

// The reason text of index 0, 1 or 2 for the system.
std::string_view barcode_reason_text(BarcodeSystem system, BarcodeReason reason);

// Runs the system's encoder on the data bytes.
EncodeResult encode_barcode(BarcodeSystem system, std::span<const std::uint8_t> data);

}  // namespace kestrove::render

#pragma once
// The fifteen GS k barcode systems: their names, reason texts and encoders.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "render/barcode/linear_symbol.h"
#include "render/profile.h"

namespace kestrove::render {

// The name InvalidBarcodeData and CommandUnsupportedByProfile carry ("UPC-A", ...).
std::string_view barcode_display_name(BarcodeSystem system);

// The reason text of index 0, 1 or 2 for the system.
std::string_view barcode_reason_text(BarcodeSystem system, BarcodeReason reason);

// Runs the system's encoder on the data bytes.
EncodeResult encode_barcode(BarcodeSystem system, std::span<const std::uint8_t> data);

}  // namespace kestrove::render

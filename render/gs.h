#pragma once
// The GS command set (execute_gs_command is declared in render/command.h).
#include <array>
#include <string_view>

#include "render/profile.h"

namespace kestrove::render {

// The barcode system names used in errors, by BarcodeSystem index.
inline constexpr std::array<std::string_view, kBarcodeSystemCount> kBarcodeSystemDisplayNames = {
    "UPC-A", "UPC-E", "EAN-13", "EAN-8", "Code 39", "ITF", "Codabar", "Code 93", "Code 128", "GS1-128",
    "GS1 DataBar Omnidirectional", "GS1 DataBar Truncated", "GS1 DataBar Limited", "GS1 DataBar Expanded",
    "Code 128 auto",
};

}  // namespace kestrove::render

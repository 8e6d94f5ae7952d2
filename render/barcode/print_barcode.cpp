// GS k once its framing is read (render/gs.cpp): encode, then draw.
#include "render/barcode/barcode_systems.h"
#include "render/barcode/symbol_drawing.h"
#include "render/delegates.h"

namespace kestrove::render {

RenderResult<void> print_barcode(PrinterState& state, BarcodeSystem system, std::span<const std::uint8_t> data,
                                 std::uint64_t offset) {
    auto symbol = encode_barcode(system, data);
    if (!symbol)
        return fail(error::InvalidBarcodeData{barcode_display_name(system), offset,
                                              barcode_reason_text(system, symbol.error())});
    return draw_linear_symbol(state, *symbol, offset);
}

}  // namespace kestrove::render

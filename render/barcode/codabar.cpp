/*
 * Validates the bytes, counts the narrow and wide elements, then lays out the patterns through
 * ElementBuilder. The counts come first because the builder is constructed from them, and the
 * patterns are added only when it reports that it is building. The start and stop characters come
 * from the data itself.
 */
#include "render/barcode/codabar.h"

#include <bit>

#include "render/barcode/codabar_tables.h"
#include "render/barcode/element_builder.h"

namespace kestrove::render {
namespace {

int codabar_index(std::uint8_t byte) {
    if (byte >= 'a' && byte <= 'd') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
    const auto pos = codabar::kAlphabet.find(static_cast<char>(byte));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool is_codabar_start_stop(std::uint8_t byte) {
    return (byte >= 'A' && byte <= 'D') || (byte >= 'a' && byte <= 'd');
}

}  // namespace

EncodeResult encode_codabar(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return barcode_reason(0);
    if (!is_codabar_start_stop(data.front())) return barcode_reason(2);
    if (!is_codabar_start_stop(data.back())) return barcode_reason(2);
    SymbolExtent extent;
    for (std::size_t i = 1; i + 1 < data.size(); ++i) {
        const int index = codabar_index(data[i]);
        // Positions 16 to 19 are A through D, which may stand only at the ends.
        if (index < 0 || index >= 16) return barcode_reason(1);
    }
    for (std::uint8_t byte : data) extent.wide += std::popcount(codabar::kPatterns[codabar_index(byte)]);
    const std::uint64_t chars = data.size();
    // Seven elements a character plus one narrow gap between neighbours. "A1B" has 7 x 3 + 2 = 23
    // runs; its patterns hold 3 + 2 + 3 = 8 wide ones, leaving 15 narrow.
    extent.runs = 7 * chars + (chars - 1);
    extent.narrow = extent.runs - extent.wide;

    ElementBuilder builder(extent);
    if (builder.building()) {
        bool first = true;
        for (std::uint8_t byte : data) {
            if (!first) builder.add(false, false);
            first = false;
            builder.add_pattern(codabar::kPatterns[codabar_index(byte)], 7);
        }
    }
    return builder.finish(data);
}

}  // namespace kestrove::render

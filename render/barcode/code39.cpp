/*
 * Checks the characters, counts the elements, then has ElementBuilder lay out nine per character.
 * A '*' is the start and stop character; where the data lacks one at either end it is added to the
 * symbol, while finish() still receives the data as given.
 */
#include "render/barcode/code39.h"

#include "render/barcode/code39_tables.h"
#include "render/barcode/element_builder.h"

namespace kestrove::render {
namespace {

int code39_index(std::uint8_t byte) {
    const auto pos = code39::kAlphabet.find(static_cast<char>(byte));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

EncodeResult encode_code39(std::span<const std::uint8_t> data) {
    if (data.empty()) return barcode_reason(0);
    for (std::uint8_t byte : data)
        if (code39_index(byte) < 0) return barcode_reason(1);
    if (data.size() > 2) {
        // The first and last positions are skipped, since a '*' there serves as the start or stop.
        for (std::size_t i = 1; i + 1 < data.size(); ++i)
            if (data[i] == '*') return barcode_reason(2);
    }

    const bool add_start = data.front() != '*';
    const bool add_stop = data.back() != '*';
    const std::uint64_t chars = data.size() + (add_start ? 1 : 0) + (add_stop ? 1 : 0);
    SymbolExtent extent;
    // Each character has six narrow and three wide elements, with a narrow gap between neighbours.
    // "AB" becomes four characters with its stars: 39 runs, 27 narrow and 12 wide.
    extent.runs = 9 * chars + (chars - 1);
    extent.narrow = 6 * chars + (chars - 1);
    extent.wide = 3 * chars;
    ElementBuilder builder(extent);
    if (builder.building()) {
        const auto put = [&](int index, bool first) {
            if (!first) builder.add(false, false);
            builder.add_pattern(code39::kPatterns[index], 9);
        };
        const int star = code39_index('*');
        bool first = true;
        if (add_start) {
            put(star, true);
            first = false;
        }
        for (std::uint8_t byte : data) {
            put(code39_index(byte), first);
            first = false;
        }
        if (add_stop) put(star, false);
    }
    return builder.finish(data);
}

}  // namespace kestrove::render

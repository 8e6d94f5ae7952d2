/*
 * Encodes digits in pairs, the first of each pair in the bars and the second in the spaces between
 * them, with the extent counted before any run is added.
 */
#include "render/barcode/itf.h"

#include "render/barcode/element_builder.h"
#include "render/barcode/itf_tables.h"

namespace kestrove::render {

EncodeResult encode_itf(std::span<const std::uint8_t> data) {
    if (data.size() < 2 || data.size() % 2 != 0) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);

    const std::uint64_t pairs = data.size() / 2;
    SymbolExtent extent;
    // Each digit has two wide elements of five, so a pair adds 6 narrow and 4 wide. For "12" that
    // makes 17 runs, 12 narrow and 5 wide.
    extent.runs = 4 + 10 * pairs + 3;
    extent.narrow = 4 + 6 * pairs + 2;
    extent.wide = 4 * pairs + 1;
    ElementBuilder builder(extent);
    if (builder.building()) {
        for (int i = 0; i < 4; ++i) builder.add(i % 2 == 0, false);
        for (std::size_t i = 0; i < data.size(); i += 2) {
            const unsigned bars = itf::kDigits[data[i] - '0'];
            const unsigned spaces = itf::kDigits[data[i + 1] - '0'];
            for (int bit = 4; bit >= 0; --bit) {
                builder.add(true, (bars >> bit) & 1u);
                builder.add(false, (spaces >> bit) & 1u);
            }
        }
        builder.add(true, true);
        builder.add(false, false);
        builder.add(true, false);
    }
    return builder.finish(data);
}

}  // namespace kestrove::render

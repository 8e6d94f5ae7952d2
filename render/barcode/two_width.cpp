/*
 * Checks the data of a barcode and turns it into a sequence of narrow and wide bars and spaces.
 * Each encoder refuses bad data first, then works out by arithmetic how many runs, narrow and
 * wide, the symbol will have, and gives that extent to an ElementBuilder. Runs are added when
 * building() answers true, and finish() is called either way with the text to show. The arithmetic
 * and the add calls describe the same symbol separately, so a change to one needs the same change
 * in the other.
 */
#include "render/barcode/two_width.h"

#include <bit>

#include "render/barcode/element_builder.h"
#include "render/barcode/element_tables.h"

namespace kestrove::render {
namespace {

int code39_index(std::uint8_t byte) {
    const auto pos = elements::kCode39Alphabet.find(static_cast<char>(byte));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int codabar_index(std::uint8_t byte) {
    // Lower-case start and stop letters share the patterns of A to D. The fold is local to the
    // lookup, so the text passed to finish() keeps the case of the data.
    if (byte >= 'a' && byte <= 'd') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
    const auto pos = elements::kCodabarAlphabet.find(static_cast<char>(byte));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool is_codabar_start_stop(std::uint8_t byte) {
    return (byte >= 'A' && byte <= 'D') || (byte >= 'a' && byte <= 'd');
}

std::u32string bytes_text(std::span<const std::uint8_t> data) { return std::u32string(data.begin(), data.end()); }

}  // namespace

EncodeResult encode_itf(std::span<const std::uint8_t> data) {
    if (data.size() < 2 || data.size() % 2 != 0) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);

    const std::uint64_t pairs = data.size() / 2;
    SymbolExtent extent;
    // Four narrow start runs, ten runs per digit pair of which four are wide, then a wide, narrow,
    // narrow stop. For "1234" there are 2 pairs: 27 runs, 18 narrow and 9 wide.
    extent.runs = 4 + 10 * pairs + 3;
    extent.narrow = 4 + 6 * pairs + 2;
    extent.wide = 4 * pairs + 1;
    ElementBuilder builder(extent);
    if (builder.building()) {
        for (int i = 0; i < 4; ++i) builder.add(i % 2 == 0, false);
        for (std::size_t i = 0; i < data.size(); i += 2) {
            // The first digit of a pair is drawn in the bars and the second in the spaces between
            // them, taken from bit 4 down to bit 0. The subtraction stays in range because
            // all_digits has already passed.
            const unsigned bars = elements::kItfDigits[data[i] - '0'];
            const unsigned spaces = elements::kItfDigits[data[i + 1] - '0'];
            for (int bit = 4; bit >= 0; --bit) {
                builder.add(true, (bars >> bit) & 1u);
                builder.add(false, (spaces >> bit) & 1u);
            }
        }
        builder.add(true, true);
        builder.add(false, false);
        builder.add(true, false);
    }
    return builder.finish(bytes_text(data));
}

EncodeResult encode_code39(std::span<const std::uint8_t> data) {
    if (data.empty()) return barcode_reason(0);
    for (std::uint8_t byte : data)
        if (code39_index(byte) < 0) return barcode_reason(1);
    if (data.size() > 2) {
        for (std::size_t i = 1; i + 1 < data.size(); ++i)
            if (data[i] == '*') return barcode_reason(2);
    }

    const bool add_start = data.front() != '*';
    const bool add_stop = data.back() != '*';
    const std::uint64_t chars = data.size() + (add_start ? 1 : 0) + (add_stop ? 1 : 0);
    SymbolExtent extent;
    // Each character has nine elements, three of them wide, and one narrow gap separates
    // neighbours. "AB" gains both stars, so chars is 4: 39 runs, 27 narrow and 12 wide.
    extent.runs = 9 * chars + (chars - 1);
    extent.narrow = 6 * chars + (chars - 1);
    extent.wide = 3 * chars;
    ElementBuilder builder(extent);
    if (builder.building()) {
        const auto put = [&](int index, bool first) {
            // Patterns begin and end with a bar, so a narrow space must come between two
            // characters, but not before the first.
            if (!first) builder.add(false, false);
            builder.add_pattern(elements::kCode39Patterns[index], 9);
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
    return builder.finish(bytes_text(data));
}

EncodeResult encode_codabar(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return barcode_reason(0);
    if (!is_codabar_start_stop(data.front())) return barcode_reason(2);
    if (!is_codabar_start_stop(data.back())) return barcode_reason(2);
    SymbolExtent extent;
    for (std::size_t i = 1; i + 1 < data.size(); ++i) {
        const int index = codabar_index(data[i]);
        // Indexes from 16 up belong to the start and stop letters, which are refused between the
        // two ends.
        if (index < 0 || index >= 16) return barcode_reason(1);
    }
    // The number of wide elements differs between characters, so it is summed from the set bits of
    // the patterns. This must follow the checks above, since an index of -1 would read outside the
    // table.
    for (std::uint8_t byte : data) extent.wide += std::popcount(elements::kCodabarPatterns[codabar_index(byte)]);
    const std::uint64_t chars = data.size();
    extent.runs = 7 * chars + (chars - 1);
    extent.narrow = extent.runs - extent.wide;

    ElementBuilder builder(extent);
    if (builder.building()) {
        bool first = true;
        for (std::uint8_t byte : data) {
            if (!first) builder.add(false, false);
            first = false;
            builder.add_pattern(elements::kCodabarPatterns[codabar_index(byte)], 7);
        }
    }
    return builder.finish(bytes_text(data));
}

}  // namespace kestrove::render

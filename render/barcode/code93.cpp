/*
 * Turns bytes into a bar symbol in stages: code93_values maps each byte to one or two symbol
 * values, check_value derives two more from them, and put_pattern writes nine modules per value
 * between the start and stop patterns. encode_runs then merges the modules into runs. The order
 * matters: the readable text is taken before the check characters are appended, and the second
 * check covers the first.
 */
#include "render/barcode/code93.h"

#include <string_view>

#include "render/barcode/code93_tables.h"

namespace kestrove::render {
namespace {

// A character's position here is its symbol value, 0 to 42, so the order must match kPatterns and
// 'A' must stay at 10 for letter().
constexpr std::string_view kDirect = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

std::uint8_t letter(char c) { return static_cast<std::uint8_t>(10 + (c - 'A')); }

void put_pattern(std::vector<std::uint8_t>& modules, unsigned pattern) {
    for (int bit = 8; bit >= 0; --bit) modules.push_back((pattern >> bit) & 1u);
}

// Weights run 1, 2, 3 and so on from the rightmost value and return to 1 after max_weight. For
// values 10, 11 the first check is 11 + 2 * 10 = 31; the second, over 10, 11, 31, is 83 mod 47 =
// 36.
std::uint8_t check_value(std::span<const std::uint8_t> values, unsigned max_weight) {
    unsigned sum = 0;
    unsigned weight = 1;
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        sum = (sum + *it * weight) % 47;
        weight = weight == max_weight ? 1 : weight + 1;
    }
    return static_cast<std::uint8_t>(sum);
}

}  // namespace

void code93_values(std::uint8_t b, std::vector<std::uint8_t>& out) {
    const auto pos = kDirect.find(static_cast<char>(b));
    if (b != 0 && pos != std::string_view::npos) {
        out.push_back(static_cast<std::uint8_t>(pos));
        return;
    }
    const auto shifted = [&](std::uint8_t shift, char c) {
        out.push_back(shift);
        out.push_back(letter(c));
    };
    using namespace code93;
    if (b == 0) return shifted(kShiftPercent, 'U');
    if (b <= 26) return shifted(kShiftDollar, static_cast<char>('A' + b - 1));
    if (b <= 31) return shifted(kShiftPercent, static_cast<char>('A' + b - 27));
    switch (b) {
        case '!': return shifted(kShiftSlash, 'A');
        case '"': return shifted(kShiftSlash, 'B');
        case '#': return shifted(kShiftSlash, 'C');
        case '&': return shifted(kShiftSlash, 'F');
        case '\'': return shifted(kShiftSlash, 'G');
        case '(': return shifted(kShiftSlash, 'H');
        case ')': return shifted(kShiftSlash, 'I');
        case '*': return shifted(kShiftSlash, 'J');
        case ',': return shifted(kShiftSlash, 'L');
        case ':': return shifted(kShiftSlash, 'Z');
        case '@': return shifted(kShiftPercent, 'V');
        case '`': return shifted(kShiftPercent, 'W');
        default: break;
    }
    if (b >= ';' && b <= '?') return shifted(kShiftPercent, static_cast<char>('F' + b - ';'));
    if (b >= '[' && b <= '_') return shifted(kShiftPercent, static_cast<char>('K' + b - '['));
    if (b >= 'a' && b <= 'z') return shifted(kShiftPlus, static_cast<char>('A' + b - 'a'));
    // '{' to DEL
    return shifted(kShiftPercent, static_cast<char>('P' + b - '{'));
}

EncodeResult encode_code93(std::span<const std::uint8_t> data) {
    if (data.empty()) return barcode_reason(0);
    for (std::uint8_t b : data)
        if (b >= 0x80) return barcode_reason(1);

    std::vector<std::uint8_t> values;
    values.reserve(data.size() * 2 + 2);
    for (std::uint8_t b : data) code93_values(b, values);

    std::u32string hri;
    hri.reserve(values.size() + 2);
    hri.push_back(U'\u25A1');
    // Shift values, 43 and up, have no entry in kDirect and show as a filled square, so 'a'
    // appears as that square followed by A.
    for (std::uint8_t v : values) hri.push_back(v >= code93::kShiftDollar ? U'\u25A0' : kDirect[v]);
    hri.push_back(U'\u25A1');

    values.push_back(check_value(values, 20));
    values.push_back(check_value(values, 15));

    std::vector<std::uint8_t> modules;
    modules.reserve(9 * (values.size() + 2) + 1);
    put_pattern(modules, code93::kStartStop);
    for (std::uint8_t v : values) put_pattern(modules, code93::kPatterns[v]);
    put_pattern(modules, code93::kStartStop);
    // The stop pattern ends in a space module, which needs this last bar to bound it.
    modules.push_back(1);
    return encode_runs(modules, std::move(hri));
}

}  // namespace kestrove::render

/*
 * Builds retail symbols as a flat list of modules, seven per digit between guard patterns, which
 * encode_runs merges into runs. Each encoder checks the length first and then the digits, because
 * the helpers index their tables with digit - '0' unchecked. EAN-13 and UPC-A share build_ean13,
 * while UPC-E reduces its input to six digits and expands them again to compute a check digit. In
 * EAN-13 and UPC-E one digit has no modules of its own and is carried by the choice between sets A
 * and B.
 */
#include "render/barcode/ean_upc.h"

#include <array>
#include <optional>
#include <vector>

#include "render/barcode/ean_upc_tables.h"

namespace kestrove::render {
namespace {

void put_bits(std::vector<std::uint8_t>& modules, unsigned pattern, int count) {
    for (int bit = count - 1; bit >= 0; --bit) modules.push_back((pattern >> bit) & 1u);
}

// The digit is a character, not a number; anything outside '0' to '9' would index past the set.
void put_digit(std::vector<std::uint8_t>& modules, const std::array<std::uint8_t, 10>& set, std::uint8_t digit) {
    put_bits(modules, set[digit - '0'], 7);
}

std::u32string digits_text(std::span<const std::uint8_t> digits) {
    return std::u32string(digits.begin(), digits.end());
}

// The N digit characters of a symbol whose last is its check digit: the one given is kept,
// a missing one (N - 1 given) is computed.
template <std::size_t N>
std::array<std::uint8_t, N> digits_with_check(std::span<const std::uint8_t> data) {
    // The span must hold N - 1 or N digits, as a longer one would be copied past the end of the
    // array.
    std::array<std::uint8_t, N> digits{};
    std::copy(data.begin(), data.end(), digits.begin());
    if (data.size() == N - 1) digits[N - 1] = static_cast<std::uint8_t>('0' + gs1_check_digit(data));
    return digits;
}

// Room for a symbol's `total` modules, beginning with its start guard.
std::vector<std::uint8_t> start_modules(std::size_t total) {
    std::vector<std::uint8_t> modules;
    modules.reserve(total);
    put_bits(modules, 0b101, 3);
    return modules;
}

// 12 or 13 digit characters (the 13th kept as given).
LinearSymbol build_ean13(std::span<const std::uint8_t> data) {
    const auto digits = digits_with_check<13>(data);
    // The 95 modules are 3 + 6 * 7 for the left half, 5 for the centre guard and 6 * 7 + 3 for the
    // right half.
    std::vector<std::uint8_t> modules = start_modules(95);
    // The first digit only selects the sets of the next six. A leading 5 has parity 011001, so
    // they use A, B, B, A, A, B.
    const std::uint8_t parity = ean_upc::kEan13Parity[digits[0] - '0'];
    for (int i = 0; i < 6; ++i) {
        const bool set_b = (parity >> (5 - i)) & 1u;
        put_digit(modules, set_b ? ean_upc::kSetB : ean_upc::kSetA, digits[1 + i]);
    }
    put_bits(modules, 0b01010, 5);
    for (int i = 7; i < 13; ++i) put_digit(modules, ean_upc::kSetC, digits[i]);
    put_bits(modules, 0b101, 3);
    return encode_runs(modules, digits_text(digits));
}

// The UPC-A number (number system 0, manufacturer and product) that six UPC-E
// digits stand for, as 11 digit characters.
std::array<std::uint8_t, 11> expand_upc_e(std::span<const std::uint8_t, 6> d) {
    const std::uint8_t z = '0';
    std::array<std::uint8_t, 11> n{};
    n[0] = z;
    std::array<std::uint8_t, 5> m{}, p{};
    // The sixth digit tells where the suppressed zeros belong. 425261 ends in 1, which becomes M3
    // and gives manufacturer 42100 and product 00526.
    switch (d[5]) {
        case '0': case '1': case '2':
            m = {d[0], d[1], d[5], z, z};
            p = {z, z, d[2], d[3], d[4]};
            break;
        case '3':
            m = {d[0], d[1], d[2], z, z};
            p = {z, z, z, d[3], d[4]};
            break;
        case '4':
            m = {d[0], d[1], d[2], d[3], z};
            p = {z, z, z, z, d[4]};
            break;
        default:
            m = {d[0], d[1], d[2], d[3], d[4]};
            p = {z, z, z, z, d[5]};
            break;
    }
    std::copy(m.begin(), m.end(), n.begin() + 1);
    std::copy(p.begin(), p.end(), n.begin() + 6);
    return n;
}

// Zero suppression of a UPC-A manufacturer and product number (ten digit
// characters M1..M5 P1..P5): the six UPC-E digit characters, or nothing when no
// rule applies.
std::optional<std::array<std::uint8_t, 6>> compress_upc_a(std::span<const std::uint8_t, 10> digits) {
    // Both helpers count from 1, so p(1) is digits[5], just after the five manufacturer digits.
    const auto m = [&](int i) { return digits[i - 1]; };
    const auto p = [&](int i) { return digits[4 + i]; };
    const std::uint8_t z = '0';
    // The tests on M3, M4 and M5 make the four rules exclude each other, so their order does not
    // affect the result. 42100 00526 matches this one and gives 425261, the reverse of
    // expand_upc_e.
    if (m(3) <= '2' && m(4) == z && m(5) == z && p(1) == z && p(2) == z)
        return std::array<std::uint8_t, 6>{m(1), m(2), p(3), p(4), p(5), m(3)};
    if (m(3) >= '3' && m(4) == z && m(5) == z && p(1) == z && p(2) == z && p(3) == z)
        return std::array<std::uint8_t, 6>{m(1), m(2), m(3), p(4), p(5), '3'};
    if (m(4) >= '1' && m(5) == z && p(1) == z && p(2) == z && p(3) == z && p(4) == z)
        return std::array<std::uint8_t, 6>{m(1), m(2), m(3), m(4), p(5), '4'};
    // P5 itself becomes the sixth digit here, so it must be 5 to 9; 0 to 4 would select another
    // rule when expanded.
    if (m(5) >= '1' && p(1) == z && p(2) == z && p(3) == z && p(4) == z && p(5) >= '5')
        return std::array<std::uint8_t, 6>{m(1), m(2), m(3), m(4), m(5), p(5)};
    return std::nullopt;
}

}  // namespace

EncodeResult encode_ean13(std::span<const std::uint8_t> data) {
    if (data.size() != 12 && data.size() != 13) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);
    return build_ean13(data);
}

EncodeResult encode_upc_a(std::span<const std::uint8_t> data) {
    if (data.size() != 11 && data.size() != 12) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);
    std::array<std::uint8_t, 13> ean{};
    ean[0] = '0';
    std::copy(data.begin(), data.end(), ean.begin() + 1);
    // The leading 0 selects set A for the whole left half and adds nothing to the check sum.
    // Passing one digit more than was given lets build_ean13 still tell a given check digit from a
    // missing one. The 0 is then dropped from the text.
    LinearSymbol symbol = build_ean13(std::span(ean.data(), data.size() + 1));
    symbol.hri_text.erase(0, 1);
    return symbol;
}

EncodeResult encode_ean8(std::span<const std::uint8_t> data) {
    if (data.size() != 7 && data.size() != 8) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);
    const auto digits = digits_with_check<8>(data);
    std::vector<std::uint8_t> modules = start_modules(67);
    // There is no leading digit to carry, so the left half uses set A alone.
    for (int i = 0; i < 4; ++i) put_digit(modules, ean_upc::kSetA, digits[i]);
    put_bits(modules, 0b01010, 5);
    for (int i = 4; i < 8; ++i) put_digit(modules, ean_upc::kSetC, digits[i]);
    put_bits(modules, 0b101, 3);
    return encode_runs(modules, digits_text(digits));
}

EncodeResult encode_upc_e(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    if (n != 6 && n != 7 && n != 8 && n != 11 && n != 12) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);

    std::array<std::uint8_t, 6> six{};
    std::optional<std::uint8_t> given_check;
    switch (n) {
        case 6:
            std::copy(data.begin(), data.end(), six.begin());
            break;
        case 7:
        case 8:
            // The first digit is the number system, and kUpcEParity covers only 0.
            if (data[0] != '0') return barcode_reason(2);
            std::copy(data.begin() + 1, data.begin() + 7, six.begin());
            if (n == 8) given_check = data[7];
            break;
        default: {
            // Leaves out the number system in front and, with 12 digits, the check digit at the
            // end.
            const auto compressed = compress_upc_a(data.subspan(1, 10).first<10>());
            if (!compressed) return barcode_reason(2);
            if (data[0] != '0') return barcode_reason(2);
            six = *compressed;
            if (n == 12) given_check = data[11];
            break;
        }
    }
    // The check digit belongs to the expanded number, not to the six digits: 425261 expands to
    // 04210000526, whose weighted sum 46 gives 4.
    const std::uint8_t check =
        given_check ? *given_check : static_cast<std::uint8_t>('0' + gs1_check_digit(expand_upc_e(six)));

    std::vector<std::uint8_t> modules = start_modules(51);
    // The check digit is carried by the sets alone: 4 has parity 101100, so the six digits use B,
    // A, B, B, A, A. A given check digit that differs therefore changes the bars as well as the
    // text.
    const std::uint8_t parity = ean_upc::kUpcEParity[check - '0'];
    for (int i = 0; i < 6; ++i) {
        const bool set_b = (parity >> (5 - i)) & 1u;
        put_digit(modules, set_b ? ean_upc::kSetB : ean_upc::kSetA, six[i]);
    }
    put_bits(modules, 0b010101, 6);

    std::u32string hri = U"0";
    hri.append(six.begin(), six.end());
    hri.push_back(check);
    return encode_runs(modules, std::move(hri));
}

}  // namespace kestrove::render

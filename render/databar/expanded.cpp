/*
 * Turns the bytes of a GS1 element string into the element widths of a DataBar Expanded symbol.
 * encode_gs1_databar_expanded splits its input into the string to encode and the text to show. The
 * module encoder then picks a method for the leading fields, packs them into a BitStream and has
 * compact append the rest. The stream is padded to whole 12-bit values, and only then are the
 * symbol length bits and the check character known. Characters and finders are laid out last.
 * Whatever the module encoder refuses ends as reason 2.
 */
#include "render/databar/expanded.h"

#include <array>
#include <string_view>

#include "render/databar/databar.h"
#include "render/databar/databar_tables.h"

namespace kestrove::render {
namespace {

constexpr std::uint8_t kFnc1 = kExpandedFnc1;
// The specials that data bytes may carry directly; "(" and ")" come only through "{(" and "{)".
constexpr std::string_view kSpecials = "!\"%&'$*+,-./:;<=>?_ ";
// What general-purpose compaction can encode besides digits, letters and FNC1.
constexpr std::string_view kCompactionSpecials = "!\"%&'$*+,-./:;<=>?_ ()";
constexpr std::string_view kAlnumSpecials = "*,-./";

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// FNC1 counts as numeric because numeric mode pairs it with digits. Fixed fields are tested with
// is_digit instead, since they are computed from digit values.
bool is_numeric(std::uint8_t c) { return is_digit(c) || c == kFnc1; }
bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_special(std::uint8_t c) { return c != 0 && kSpecials.find(static_cast<char>(c)) != std::string_view::npos; }
bool is_compaction_special(std::uint8_t c) {
    return c != 0 && kCompactionSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}
bool is_alnum_special(std::uint8_t c) { return c != 0 && kAlnumSpecials.find(static_cast<char>(c)) != std::string_view::npos; }
// Lower-case letters and the specials that only ISO/IEC 646 mode has.
bool needs_iso646(std::uint8_t c) { return is_lower(c) || (is_compaction_special(c) && !is_alnum_special(c)); }
bool is_alnum_set(std::uint8_t c) { return is_numeric(c) || is_upper(c) || is_alnum_special(c); }
bool encodable(std::uint8_t c) { return is_numeric(c) || is_upper(c) || is_lower(c) || is_compaction_special(c); }

// compact comes here only after ruling out FNC1, digits and letters, so the default of 0 is not
// reached from there.
std::uint32_t iso646_special_value(std::uint8_t c) {
    switch (c) {
        case '!': return 232; case '"': return 233; case '%': return 234; case '&': return 235;
        case '\'': return 236; case '(': return 237; case ')': return 238; case '*': return 239;
        case '+': return 240; case ',': return 241; case '-': return 242; case '.': return 243;
        case '/': return 244; case ':': return 245; case ';': return 246; case '<': return 247;
        case '=': return 248; case '>': return 249; case '?': return 250; case '_': return 251;
        case ' ': return 252; case '$': return 231;
        default: return 0;
    }
}

// The default stands for '/', the one member of kAlnumSpecials without its own case; callers must
// pass nothing else.
std::uint32_t alnum_special_value(std::uint8_t c) {
    switch (c) {
        case '*': return 58; case ',': return 59; case '-': return 60; case '.': return 61; default: return 62;
    }
}

// FNC1 acts as an eleventh digit, which is why numeric pairs are computed in base 11.
std::uint32_t numeric_value(std::uint8_t c) { return c == kFnc1 ? 10 : c - '0'; }

// A range running past the end gives false, so callers also use this as a length test. A count of
// 0 gives true.
bool all_of(std::span<const std::uint8_t> s, std::size_t from, std::size_t count, bool (*pred)(std::uint8_t)) {
    if (from + count > s.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!pred(s[i])) return false;
    return true;
}

std::optional<std::uint32_t> six_digit_value(std::span<const std::uint8_t> s, std::size_t from) {
    if (!all_of(s, from, 6, is_digit)) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = from; i < from + 6; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

enum class Mode { Numeric, Alnum, Iso646 };

// State left when compaction ends: the mode decides how padding starts, and a lone last digit is
// handed back because its encoding depends on the room left in the last character.
struct GeneralPurpose {
    Mode mode = Mode::Numeric;
    std::optional<std::uint8_t> leftover_digit;
};

// General-purpose compaction of s[from..]; nothing when a character cannot be encoded.
std::optional<GeneralPurpose> compact(BitStream& bits, std::span<const std::uint8_t> s, std::size_t from) {
    GeneralPurpose gp;
    const std::size_t len = s.size();
    std::size_t i = from;
    while (i < len) {
        const std::uint8_t c = s[i];
        if (!encodable(c)) return std::nullopt;
        switch (gp.mode) {
            case Mode::Numeric:
                // FNC1 FNC1 (value 128) does not fit 7 bits, so it cannot pair.
                if (is_numeric(c) && i + 1 < len && is_numeric(s[i + 1]) && !(c == kFnc1 && s[i + 1] == kFnc1)) {
                    // The pair "12" gives 11 + 2 + 8 = 21. The offset of 8 keeps the first four
                    // bits from being 0000, which is the latch to alphanumeric mode.
                    bits.append_bits(11 * numeric_value(c) + numeric_value(s[i + 1]) + 8, 7);
                    i += 2;
                } else if (is_digit(c) && i + 1 == len) {
                    gp.leftover_digit = c;
                    ++i;
                } else {
                    // A latch leaves i where it is, so the next pass encodes the same character in
                    // the new mode.
                    bits.append_bits(0b0000, 4);
                    gp.mode = Mode::Alnum;
                }
                break;
            case Mode::Alnum:
                if (c == kFnc1) {
                    // In both other modes FNC1 also switches back to numeric, so no separate latch
                    // follows it.
                    bits.append_bits(0b01111, 5);
                    gp.mode = Mode::Numeric;
                    ++i;
                } else if (needs_iso646(c)) {
                    bits.append_bits(0b00100, 5);
                    gp.mode = Mode::Iso646;
                } else if (is_digit(c) && (all_of(s, i, 6, is_numeric) ||
                                           ((len - i == 4 || len - i == 5) && all_of(s, i, len - i, is_numeric)))) {
                    // Worth the latch only for six numeric characters in a row, or for four or
                    // five that end the data. The first is a digit, so numeric mode can pair it at
                    // once and the modes cannot alternate forever.
                    bits.append_bits(0b000, 3);
                    gp.mode = Mode::Numeric;
                } else {
                    // Digits take 00101 to 01110, clear of the latches 000 and 00100 below and of
                    // FNC1, 01111, above.
                    if (is_digit(c)) bits.append_bits(c - '0' + 5, 5);
                    else if (is_upper(c)) bits.append_bits(c - 'A' + 32, 6);
                    else bits.append_bits(alnum_special_value(c), 6);
                    ++i;
                }
                break;
            case Mode::Iso646: {
                if (c == kFnc1) {
                    bits.append_bits(0b01111, 5);
                    gp.mode = Mode::Numeric;
                    ++i;
                    break;
                }
                // Leaves this mode only if none of the next ten characters needs it; otherwise the
                // symbol would soon pay for a latch back.
                bool stay = false;
                for (std::size_t j = i; j < len && j < i + 10; ++j)
                    if (needs_iso646(s[j])) stay = true;
                if (!stay) {
                    // Four numeric characters are enough here, counting the current digit.
                    if (is_digit(c) && all_of(s, i + 1, 3, is_numeric)) {
                        bits.append_bits(0b000, 3);
                        gp.mode = Mode::Numeric;
                        break;
                    }
                    if (len - i >= 5 && all_of(s, i, 5, is_alnum_set)) {
                        bits.append_bits(0b00100, 5);
                        gp.mode = Mode::Alnum;
                        break;
                    }
                }
                if (is_digit(c)) bits.append_bits(c - '0' + 5, 5);
                else if (is_upper(c)) bits.append_bits(c - 'A' + 64, 7);
                else if (is_lower(c)) bits.append_bits(c - 'a' + 90, 7);
                else bits.append_bits(iso646_special_value(c), 8);
                ++i;
                break;
            }
        }
    }
    return gp;
}

// The names spell the leading bits of the method field. M0111 has three more bits: two for the
// date's identifier and the lowest for the unit, 0 for kilograms and 1 for pounds.
enum class Method { M1, M00, M0100, M0101, M0111, M01100, M01101 };

struct MethodChoice {
    Method method = Method::M00;
    std::uint32_t bits = 0b00;   // the method field
    unsigned bit_count = 2;
    std::size_t compressed = 0;  // leading characters taken by the method's fixed fields
    std::uint32_t weight = 0;
    // Set for M0111 only, whose packing dereferences it without a test.
    std::optional<std::uint32_t> date;
};

// Looks only at the positions that tell the methods apart. The caller must still check that the
// compressed characters are all digits.
MethodChoice choose_method(std::span<const std::uint8_t> s) {
    const std::size_t len = s.size();
    // Reading past the end yields 0, which matches none of the characters compared below.
    const auto at = [&](std::size_t i) -> std::uint8_t { return i < len ? s[i] : 0; };
    const bool starts01 = at(0) == '0' && at(1) == '1';
    if (!starts01 || len <= 15) return {Method::M00, 0b00, 2, 0, 0, std::nullopt};
    const MethodChoice method1{Method::M1, 0b1, 1, 16, 0, std::nullopt};
    // The shorter methods do not store the indicator digit s[2], so they apply only when it is 9.
    if (len >= 20 && at(2) == '9' && at(16) == '3') {
        const bool kg = at(17) == '1' && at(18) == '0';
        const bool lb = at(17) == '2' && at(18) == '0';
        const auto w = six_digit_value(s, 20);
        // The weight's first digit must be 0, because the fields below have room for five digits.
        if ((kg || lb) && w && *w <= 99999) {
            const std::uint32_t base = kg ? 0b0111000 : 0b0111001;
            if (len == 26) {
                if (kg && at(19) == '3' && *w <= 32767) return {Method::M0100, 0b0100, 4, 26, *w, std::nullopt};
                // Both decimal positions share one 15-bit field: 3202 uses 0 to 9999 and 3203 is
                // shifted by 10000, so 3203 with 001750 becomes 11750. The limit 22768 keeps the
                // sum at 32767 or less.
                if (lb && ((at(19) == '2' && *w < 10000) || (at(19) == '3' && *w < 22768)))
                    return {Method::M0101, 0b0101, 4, 26, at(19) == '3' ? *w + 10000 : *w, std::nullopt};
                // The decimal digit goes in front of the five weight digits: 3105 with 012345
                // gives 512345. The date 38400 is one above the largest value expanded_date_value
                // returns, 38399, and so means no date.
                return {Method::M0111, base, 7, 26, (at(19) - '0') * 100000u + *w, 38400u};
            }
            if (len == 34 && at(26) == '1' && (at(27) == '1' || at(27) == '3' || at(27) == '5' || at(27) == '7')) {
                const auto date = expanded_date_value(s.subspan(28, 6));
                if (date) {
                    const std::uint32_t ai = static_cast<std::uint32_t>(at(27) - '1') / 2;  // 11, 13, 15, 17
                    return {Method::M0111, base | (ai << 1), 7, 34, (at(19) - '0') * 100000u + *w, *date};
                }
            }
            // A weight followed by anything else, or by an impossible date, is left to
            // general-purpose compaction after the GTIN.
            return method1;
        }
        if (at(17) == '9' && at(19) >= '0' && at(19) <= '3') {
            if (at(18) == '2') return {Method::M01100, 0b01100, 5, 20, 0, std::nullopt};
            if (at(18) == '3' && len >= 23 && all_of(s, 20, 3, is_digit))
                return {Method::M01101, 0b01101, 5, 23, 0, std::nullopt};
        }
        return method1;
    }
    return method1;
}

}  // namespace

// Bits of value above count are dropped, so callers must choose a count that holds their largest
// value.
void BitStream::append_bits(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bits_.push_back((value >> i) & 1u);
}

// Three digits reach at most 999 and so fit 10 bits. The digits are not tested here; the caller
// must have done so.
void append_gtin_digits(BitStream& bits, std::span<const std::uint8_t, 12> digits) {
    for (int group = 0; group < 4; ++group) {
        std::uint32_t v = 0;
        for (int i = 0; i < 3; ++i) v = v * 10 + (digits[3 * group + i] - '0');
        bits.append_bits(v, 10);
    }
}

std::optional<std::uint32_t> expanded_date_value(std::span<const std::uint8_t> d) {
    if (d.size() != 6 || !all_of(d, 0, 6, is_digit)) return std::nullopt;
    const auto two = [&](int i) { return static_cast<std::uint32_t>((d[i] - '0') * 10 + (d[i + 1] - '0')); };
    const std::uint32_t yy = two(0), mm = two(2), dd = two(4);
    if (mm < 1 || mm > 12 || dd > 31) return std::nullopt;
    // Each month takes 32 values and each year 12 x 32 = 384, so 251231 gives 9600 + 352 + 31 =
    // 9983.
    return yy * 384 + (mm - 1) * 32 + dd;
}

namespace {

// Cuts the bit stream into 12-bit values and gives each value's 8 widths.
std::vector<std::array<std::uint8_t, 8>> split_symbol_values(const BitStream& bits) {
    std::vector<std::array<std::uint8_t, 8>> chars;
    for (std::size_t start = 0; start + 12 <= bits.size(); start += 12) {
        std::uint32_t value = 0;
        for (std::size_t i = start; i < start + 12; ++i) value = value << 1 | (bits.bits()[i] ? 1u : 0u);
        // Finds the last group starting at or below the value: 400 falls in the second, which runs
        // from 348 to 1387.
        std::size_t g = 0;
        while (g + 1 < databar::kExpandedGroups.size() && value >= databar::kExpandedGroups[g + 1].g_sum) ++g;
        chars.push_back(databar_character_widths(value, databar::kExpandedGroups[g], NoNarrowHalf::Even));
    }
    return chars;
}

// The module list of an element string (FNC1 as byte 29), or nothing.
std::optional<std::vector<std::uint8_t>> encode_databar_expanded_modules(std::span<const std::uint8_t> s) {
    if (s.size() > 77) return std::nullopt;
    const MethodChoice choice = choose_method(s);
    if (!all_of(s, 0, choice.compressed, is_digit)) return std::nullopt;

    BitStream bits;
    bits.append_bits(0, 1);  // linkage flag: no composite component
    bits.append_bits(choice.bits, choice.bit_count);
    std::optional<std::size_t> vls_at;
    if (choice.method == Method::M1 || choice.method == Method::M00 || choice.method == Method::M01100 ||
        choice.method == Method::M01101) {
        // Reserves the two symbol length bits, filled in once the padded length is known. The
        // other methods have a fixed length and no such field.
        vls_at = bits.size();
        bits.append_bits(0, 2);
    }
    // Skips "01" and the indicator and leaves out the GTIN's check digit, s[15].
    const auto gtin = [&] { append_gtin_digits(bits, s.subspan(3, 12).first<12>()); };
    std::size_t gp_from = s.size();
    switch (choice.method) {
        case Method::M1:
            bits.append_bits(s[2] - '0', 4);
            gtin();
            gp_from = 16;
            break;
        case Method::M00:
            gp_from = 0;
            break;
        case Method::M0100:
        case Method::M0101:
            gtin();
            bits.append_bits(choice.weight, 15);
            break;
        case Method::M0111:
            gtin();
            bits.append_bits(choice.weight, 20);
            bits.append_bits(*choice.date, 16);
            break;
        case Method::M01100:
            gtin();
            // Two bits suffice because choose_method accepted only '0' to '3' here.
            bits.append_bits(s[19] - '0', 2);
            gp_from = 20;
            break;
        case Method::M01101:
            gtin();
            bits.append_bits(s[19] - '0', 2);
            bits.append_bits((s[20] - '0') * 100u + (s[21] - '0') * 10u + (s[22] - '0'), 10);
            gp_from = 23;
            break;
    }

    const auto gp = compact(bits, s, gp_from);
    if (!gp) return std::nullopt;

    // Rounds up to whole characters, with a minimum of three data characters.
    const auto data_chars = [](std::size_t n) { return std::max<std::size_t>(3, (n + 11) / 12); };
    std::size_t d = data_chars(bits.size());
    if (gp->leftover_digit) {
        const std::size_t free_bits = 12 * d - bits.size();
        // With 4 to 6 bits free, the digit 5 is stored as 6 in four bits. Otherwise it is paired
        // with FNC1 as 55 + 18 = 73 in seven bits, which may open another character, so d is
        // recomputed.
        if (free_bits >= 4 && free_bits <= 6) bits.append_bits(*gp->leftover_digit - '0' + 1, 4);
        else bits.append_bits(11 * (*gp->leftover_digit - '0') + 18, 7);
        d = data_chars(bits.size());
    }
    // 252 bits are 21 data characters, 22 with the check character; more would need over 11
    // finders and run past the sequence table.
    if (bits.size() > 252) return std::nullopt;

    // Padding can overshoot the last character, and the truncation below cuts it back to the
    // boundary.
    if (gp->mode == Mode::Numeric && bits.size() < 12 * d) bits.append_bits(0b0000, 4);
    while (bits.size() < 12 * d) bits.append_bits(0b00100, 5);
    bits.truncate(12 * d);

    const std::size_t symbol_chars = d + 1;
    if (vls_at) {
        // The first bit marks an odd number of symbol characters, the second more than 14: 8
        // characters give 00, 15 give 11.
        bits.set(*vls_at, symbol_chars % 2 == 1);
        bits.set(*vls_at + 1, symbol_chars > 14);
    }

    const auto chars = split_symbol_values(bits);
    const std::size_t finders = (symbol_chars + 1) / 2;
    const auto& sequence = databar::kExpandedFinderSequences[finders - 2];

    std::uint32_t checksum = 0;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const std::size_t position = k + 1;  // the check character is position 0
        const unsigned finder = sequence[position / 2];
        // The weight row depends on the finder next to the character and on its side. Starting at
        // position 1 matters: the check character, left of finder 1, would give row -1.
        const unsigned row = position % 2 == 0 ? 2 * (finder - 1) - 1 : 2 * (finder - 1);
        for (int j = 0; j < 8; ++j) checksum += databar::kExpandedWeights[row * 8 + j] * chars[k][j];
    }
    // The character count is folded into the check value: four characters give 0 to 210, five give
    // 211 to 421.
    const std::uint32_t check_value = 211 * static_cast<std::uint32_t>(symbol_chars - 4) + checksum % 211;
    std::size_t g = 0;
    while (g + 1 < databar::kExpandedGroups.size() && check_value >= databar::kExpandedGroups[g + 1].g_sum) ++g;
    const auto check = databar_character_widths(check_value, databar::kExpandedGroups[g], NoNarrowHalf::Even);

    std::vector<std::uint8_t> elements{1, 1};
    for (std::size_t pair = 0; pair < finders; ++pair) {
        // The check character takes the first place, so data characters are shifted by one: pair 1
        // has chars[1] on its left and chars[2] on its right.
        const auto& left = pair == 0 ? check : chars[2 * pair - 1];
        elements.insert(elements.end(), left.begin(), left.end());
        const unsigned name = sequence[pair];
        // Names 3 and 4 both select entry 1; the even name is laid out reversed.
        const auto& finder = databar::kExpandedFinders[(name - 1) / 2];
        if (name % 2 == 1) elements.insert(elements.end(), finder.begin(), finder.end());
        else elements.insert(elements.end(), finder.rbegin(), finder.rend());
        // An odd number of symbol characters leaves the last finder without a right neighbour.
        // Right characters are mirrored, though their checksum used the unmirrored order.
        if (2 * pair < chars.size()) {
            const auto& right = chars[2 * pair];
            elements.insert(elements.end(), right.rbegin(), right.rend());
        }
    }
    elements.insert(elements.end(), {1, 1});
    return expand_elements_space_first(elements);
}

}  // namespace

EncodeResult encode_gs1_databar_expanded(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return barcode_reason(0);
    std::vector<std::uint8_t> element_string;
    std::u32string hri;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t b = data[i];
        if (b == '(' || b == ')') {
            hri.push_back(b);
        } else if (b == '{') {
            if (i + 1 >= data.size()) return barcode_reason(2);
            const std::uint8_t code = data[++i];
            // This escape is the only way to enter FNC1: a raw byte 29 falls through to reason 1.
            if (code == '1') {
                element_string.push_back(kFnc1);
            } else if (code == '(' || code == ')') {
                element_string.push_back(code);
                hri.push_back(code);
            } else {
                return barcode_reason(2);
            }
        } else if (is_digit(b) || is_upper(b) || is_lower(b) || is_special(b)) {
            element_string.push_back(b);
            hri.push_back(b);
        } else {
            return barcode_reason(1);
        }
    }
    // The length is tested again because brackets and escapes shrink the string: "()" passes the
    // first test but leaves nothing to encode.
    if (element_string.size() < 2 || !is_digit(element_string[0]) || !is_digit(element_string[1]))
        return barcode_reason(2);
    const auto modules = encode_databar_expanded_modules(element_string);
    if (!modules) return barcode_reason(2);
    LinearSymbol symbol = encode_runs(*modules, std::move(hri));
    symbol.min_height_modules = 34;
    return symbol;
}

}  // namespace kestrove::render

/*
 * Turns a 13-digit number into the module pattern of a GS1 DataBar symbol, in an omnidirectional
 * or a limited layout. Either module encoder splits the number by division into symbol characters
 * and turns each into element widths through a group table and the shared width routine. The
 * weighted sum of those widths picks the finders or the check character, so the widths must exist
 * before the elements are laid out in order. The entry point checks the input, runs the encoder it
 * is given and adds the readable text. No state is kept between calls.
 */
#include "render/databar/databar.h"

#include "render/databar/limited_check_table.h"

namespace kestrove::render {
namespace {

// Multiplying before dividing keeps each step exact, since value is itself a binomial coefficient
// after every pass. For n=5, r=2 it goes 1, 4, 10. Impossible choices give 0, which the width
// search relies on when too few modules remain.
std::int64_t combinations(int n, int r) {
    if (r < 0 || n < r) return 0;
    if (r > n - r) r = n - r;
    std::int64_t value = 1;
    for (int i = 1; i <= r; ++i) value = value * (n - r + i) / i;
    return value;
}

std::uint64_t digits_value(std::span<const std::uint8_t> digits) {
    std::uint64_t v = 0;
    for (std::uint8_t d : digits) v = v * 10 + (d - '0');
    return v;
}

// Groups must be in ascending order of g_sum. A value beyond the last start still lands in the
// last group.
template <std::size_t N>
const databar::CharacterGroup& group_of(const std::array<databar::CharacterGroup, N>& groups, std::uint32_t value) {
    std::size_t g = 0;
    while (g + 1 < N && value >= groups[g + 1].g_sum) ++g;
    return groups[g];
}

// The standard's width function: `elements` widths summing to `modules`, none
// above `widest`, for subset number `value`.
std::vector<std::uint8_t> databar_widths(std::uint32_t value, unsigned modules, unsigned elements, unsigned widest,
                                         bool no_narrow) {
    // ISO/IEC 24724, the subset width algorithm (getRSSwidths).
    std::vector<std::uint8_t> widths(elements);
    // Walks the subsets in order, skipping whole blocks that share a leading width. With 6
    // modules, 4 elements, widest 3 and no_narrow true, value 7 skips the 6 subsets starting with
    // 1, leaving 1, and ends as 2,1,2,1. The value must be below the number of subsets, because
    // the inner loop stops only when val turns negative.
    std::int64_t val = value;
    int n = static_cast<int>(modules);
    const int count = static_cast<int>(elements);
    const int max_width = static_cast<int>(widest);
    unsigned narrow_mask = 0;
    int bar = 0;
    for (; bar < count - 1; ++bar) {
        int width = 1;
        std::int64_t sub = 0;
        // A set bit means that element is one module wide. The loop step clears it as soon as the
        // width grows past 1.
        narrow_mask |= 1u << bar;
        for (;; ++width, narrow_mask &= ~(1u << bar)) {
            // Counts the ways to share the remaining modules among the remaining elements, each at
            // least 1 wide.
            sub = combinations(n - width - 1, count - bar - 2);
            // With no_narrow false, a subset needs at least one single-module element. If none has
            // been placed yet, the splits whose remaining elements are all 2 or wider are taken
            // out.
            if (!no_narrow && narrow_mask == 0 && n - width - (count - bar - 1) >= count - bar - 1)
                sub -= combinations(n - width - (count - bar), count - bar - 2);
            if (count - bar - 1 > 1) {
                std::int64_t less = 0;
                for (int widest_element = n - width - (count - bar - 2); widest_element > max_width; --widest_element)
                    less += combinations(n - width - widest_element - 1, count - bar - 3);
                // The loop counted splits with one given element too wide; any of the remaining
                // elements could be that one, hence the factor.
                sub -= less * (count - 1 - bar);
            } else if (n - width > max_width) {
                // Only the last element remains and its width is forced, so an oversized remainder
                // removes that single split.
                --sub;
            }
            val -= sub;
            if (val < 0) break;
        }
        // Undoes the final subtraction, leaving the index within the block of the chosen width.
        val += sub;
        n -= width;
        widths[bar] = static_cast<std::uint8_t>(width);
    }
    // The last element takes whatever modules are left, so the widths sum to the requested total.
    widths[bar] = static_cast<std::uint8_t>(n);
    return widths;
}

}  // namespace

std::array<std::uint8_t, 8> databar_character_widths(std::uint32_t value, const databar::CharacterGroup& group,
                                                     NoNarrowHalf no_narrow) {
    // The value must not be below the group's g_sum, or this unsigned subtraction wraps.
    const std::uint32_t rel = value - group.g_sum;
    // The two halves act as digits of a mixed-radix number. even_major decides which half is the
    // quotient and which the remainder.
    const std::uint32_t v_odd = group.even_major ? rel % group.t_odd : rel / group.t_even;
    const std::uint32_t v_even = group.even_major ? rel / group.t_odd : rel % group.t_even;
    const auto odd = databar_widths(v_odd, group.odd_modules, 4, group.odd_widest, no_narrow == NoNarrowHalf::Odd);
    const auto even = databar_widths(v_even, group.even_modules, 4, group.even_widest, no_narrow == NoNarrowHalf::Even);
    std::array<std::uint8_t, 8> widths{};
    for (int i = 0; i < 4; ++i) {
        widths[2 * i] = odd[i];
        widths[2 * i + 1] = even[i];
    }
    return widths;
}

std::array<std::uint8_t, 14> databar_limited_character_widths(std::uint32_t value) {
    std::size_t g = 0;
    while (g + 1 < databar::kLimitedGroups.size() && value >= databar::kLimitedGroups[g + 1].g_sum) ++g;
    const databar::LimitedGroup& group = databar::kLimitedGroups[g];
    const std::uint32_t rel = value - group.g_sum;
    // The odd half is always the quotient here, and only the even half must contain a
    // single-module element.
    const auto odd = databar_widths(rel / group.t_even, group.odd_modules, 7, group.odd_widest, true);
    const auto even = databar_widths(rel % group.t_even, group.even_modules, 7, group.even_widest, false);
    std::array<std::uint8_t, 14> widths{};
    for (int i = 0; i < 7; ++i) {
        widths[2 * i] = odd[i];
        widths[2 * i + 1] = even[i];
    }
    return widths;
}

std::optional<std::vector<std::uint8_t>> encode_databar_omnidirectional_modules(std::span<const std::uint8_t> digits) {
    if (digits.size() != 13 || !all_digits(digits)) return std::nullopt;
    const std::uint64_t v = digits_value(digits);
    // 4537077 is 2841 * 1597, so each remainder splits again into a character below 2841 and one
    // below 1597. For example, 4537078 gives pairs 1 and 1, then characters 0, 1, 0, 1.
    const auto left_pair = static_cast<std::uint32_t>(v / 4537077);
    const auto right_pair = static_cast<std::uint32_t>(v % 4537077);
    const std::array<std::uint32_t, 4> chars = {left_pair / 1597, left_pair % 1597, right_pair / 1597,
                                                right_pair % 1597};
    std::array<std::array<std::uint8_t, 8>, 4> widths{};
    for (int c = 0; c < 4; ++c) {
        const bool outside = c % 2 == 0;
        widths[c] = outside
                        ? databar_character_widths(chars[c], group_of(databar::kOutsideGroups, chars[c]), NoNarrowHalf::Odd)
                        : databar_character_widths(chars[c], group_of(databar::kInsideGroups, chars[c]), NoNarrowHalf::Even);
    }
    unsigned checksum = 0;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 8; ++i) checksum += databar::kOmniWeights[8 * c + i] * widths[c][i];
    checksum %= 79;
    // Skips 8 and 72, so the 79 remainders map into 0 to 80 without the finder pairs (0,8) and
    // (8,0). The order matters: 71 becomes 72 and then 73, giving finders 8 and 1.
    if (checksum >= 8) ++checksum;
    if (checksum >= 72) ++checksum;
    const auto& left_finder = databar::kOmniFinders[checksum / 9];
    const auto& right_finder = databar::kOmniFinders[checksum % 9];

    std::vector<std::uint8_t> elements;
    elements.reserve(46);
    elements.insert(elements.end(), {1, 1});
    elements.insert(elements.end(), widths[0].begin(), widths[0].end());
    elements.insert(elements.end(), left_finder.begin(), left_finder.end());
    // The right half mirrors the left: character 1 is reversed here, character 3 runs forward, and
    // the right finder and character 2 are reversed.
    elements.insert(elements.end(), widths[1].rbegin(), widths[1].rend());
    elements.insert(elements.end(), widths[3].begin(), widths[3].end());
    elements.insert(elements.end(), right_finder.rbegin(), right_finder.rend());
    elements.insert(elements.end(), widths[2].rbegin(), widths[2].rend());
    elements.insert(elements.end(), {1, 1});
    return expand_elements_space_first(elements);
}

std::optional<std::vector<std::uint8_t>> encode_databar_limited_modules(std::span<const std::uint8_t> digits) {
    if (digits.size() != 13 || !all_digits(digits)) return std::nullopt;
    // A first digit of 0 or 1 keeps the number below 2,000,000,000,000, so the quotient by 2013571
    // is at most 993260.
    if (digits[0] != '0' && digits[0] != '1') return std::nullopt;
    const std::uint64_t v = digits_value(digits);
    const auto left = databar_limited_character_widths(static_cast<std::uint32_t>(v / 2013571));
    const auto right = databar_limited_character_widths(static_cast<std::uint32_t>(v % 2013571));
    unsigned checksum = 0;
    for (int i = 0; i < 14; ++i)
        checksum += databar::kLimitedWeights[i] * left[i] + databar::kLimitedWeights[14 + i] * right[i];
    checksum %= 89;
    const auto& check = databar::kLimitedCheckCharacters[checksum];

    std::vector<std::uint8_t> elements;
    elements.reserve(47);
    elements.insert(elements.end(), {1, 1});
    elements.insert(elements.end(), left.begin(), left.end());
    elements.insert(elements.end(), check.begin(), check.end());
    elements.insert(elements.end(), right.begin(), right.end());
    // Elements alternate from a space, so this ends with a space, a bar and a closing space of 5
    // modules.
    elements.insert(elements.end(), {1, 1, 5});
    return expand_elements_space_first(elements);
}

EncodeResult encode_gs1_databar(std::span<const std::uint8_t> data, std::uint8_t min_height_modules,
                                DataBarModuleEncoder encoder) {
    // Length is tested before content, so input that fails both gets reason 0. Reason 2 is left
    // for numbers the chosen encoder refuses, such as a limited symbol starting with 2.
    if (data.size() != 13) return barcode_reason(0);
    if (!all_digits(data)) return barcode_reason(1);
    const auto modules = encoder(data);
    if (!modules) return barcode_reason(2);
    std::u32string hri = U"(01)";
    hri.append(data.begin(), data.end());
    // The check digit appears only in the text; the encoder receives just the 13 digits.
    hri.push_back(static_cast<char32_t>('0' + gs1_check_digit(data)));
    LinearSymbol symbol = encode_runs(*modules, std::move(hri));
    symbol.min_height_modules = min_height_modules;
    return symbol;
}

}  // namespace kestrove::render

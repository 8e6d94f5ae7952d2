// GS1 DataBar Omnidirectional, Truncated, Limited and Expanded: the front ends' checks
// and HRI, the standard's tables and pinned module sequences (zint and zxing check them in
// tests/render/barcode/outside_decoders_posix_test).
#include <gtest/gtest.h>

#include <set>

#include "render/barcode/barcode_systems.h"
#include "render/databar/databar.h"
#include "render/databar/databar_tables.h"
#include "render/databar/expanded.h"
#include "render/databar/limited_check_table.h"
#include "tests/render/barcode/symbol_strings.h"

namespace kestrove::render {
namespace {

using namespace kestrove::testing;

// zint's module sequences, pinned (zint -b 29/30/31 --dump).
const std::string kOmni0001234567890 =
        "010101001000000001001111111000010111001011011110111001010110000101111111000111001100111101110101";
// 79 characters, one per module. The last five are the closing space that FrontEndChecksAndHri
// also pins.
const std::string kLimited1999999999999 =
        "0100111100110110101101111101010101101011000101010000101110001101011110010100000";
const std::string kExpandedWeightDate =  // (01)98898765432106(3202)012345(15)991231
        "010010000110001101101111111100001011100001100101000110100000011000101011111100001110100111000000"
        "100101001111101110011000111111000010111011000001001001000111100101100010111111110011100011011110"
        "10000101";
const std::string kExpandedWeight =  // (01)98898765432106(3103)001750
        "010100111000001001101111111100001010001001110000110110111110110001001011110000001110111101001100"
        "0111011001111100010010001111110000101011000010011111010";

// The Omnidirectional and Limited encoders take 13 digits and no check digit, while Expanded takes
// the whole bracketed element string, check digit included. A change in module order, finder
// choice or check character shows up as a string mismatch here.
TEST(DataBar, PinnedSymbols) {
    EXPECT_EQ(module_string(*encode_databar_omnidirectional_modules(to_bytes("0001234567890"))), kOmni0001234567890);
    EXPECT_EQ(module_string(*encode_databar_limited_modules(to_bytes("1999999999999"))), kLimited1999999999999);
    const auto weight_date = encode_gs1_databar_expanded(to_bytes("(01)98898765432106(3202)012345(15)991231"));
    // The assertion leaves the test on an empty result, so the dereferences below it only run on a
    // symbol.
    ASSERT_TRUE(weight_date);
    EXPECT_EQ(module_string(*weight_date), kExpandedWeightDate);
    EXPECT_EQ(u8(weight_date->hri_text), "(01)98898765432106(3202)012345(15)991231");
    const auto weight = encode_gs1_databar_expanded(to_bytes("(01)98898765432106(3103)001750"));
    ASSERT_TRUE(weight);
    EXPECT_EQ(module_string(*weight), kExpandedWeight);
}

TEST(DataBar, FrontEndChecksAndHri) {
    using S = BarcodeSystem;
    const auto omni = encode_barcode(S::Gs1DataBarOmnidirectional, to_bytes("0001234567890"));
    ASSERT_TRUE(omni);
    // The front end adds the (01) and the check digit. With weights 3, 1, 3 and so on from the
    // left, the 13 digits sum to 85, and 5 more reach the next multiple of ten.
    EXPECT_EQ(u8(omni->hri_text), "(01)00012345678905");
    EXPECT_EQ(omni->min_height_modules, 33);
    // The first run is a space, matching the leading 0 of the pinned string, so code that draws
    // the runs cannot assume that a symbol opens with a bar.
    EXPECT_FALSE(omni->runs.front().is_bar);
    EXPECT_EQ(module_string(*omni).size(), 96u);
    const auto truncated = encode_barcode(S::Gs1DataBarTruncated, to_bytes("0001234567890"));
    ASSERT_TRUE(truncated);
    // Truncated is the same run sequence as Omnidirectional; only the minimum height differs, 13
    // modules against 33.
    EXPECT_EQ(truncated->runs, omni->runs);
    EXPECT_EQ(truncated->min_height_modules, 13);
    const auto limited = encode_barcode(S::Gs1DataBarLimited, to_bytes("1999999999999"));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->min_height_modules, 10);
    EXPECT_EQ(module_string(*limited).size(), 79u);
    EXPECT_EQ(module_string(*limited).substr(74), "00000");
    // The closing space must be one run of five modules at the very end. Dropping it would leave
    // 74 modules.
    EXPECT_EQ(limited->runs.back(), (BarRun{false, BarWidth::of_modules(5)}));

    // Some rows also fix the order of the checks. "(01)0001234567890" has both a wrong length and
    // non-digits and must report the length; "19999999999x9" has the right length and must report
    // the digits, not the range.
    const std::vector<ReasonCase> cases = {
        {S::Gs1DataBarOmnidirectional, "000123456789", "expected exactly 13 digits"},
        {S::Gs1DataBarOmnidirectional, "00012345678901", "expected exactly 13 digits"},
        {S::Gs1DataBarOmnidirectional, "(01)0001234567890", "expected exactly 13 digits"},
        {S::Gs1DataBarOmnidirectional, "000123456789A", "expected decimal digits only"},
        {S::Gs1DataBarOmnidirectional, "9999999999999", "ok"},
        {S::Gs1DataBarTruncated, "12345678901", "expected exactly 13 digits"},
        {S::Gs1DataBarLimited, "2000000000000", "expected a value between 0000000000000 and 1999999999999"},
        {S::Gs1DataBarLimited, "0000000000000", "ok"},
        {S::Gs1DataBarLimited, "1999999999999", "ok"},
        {S::Gs1DataBarLimited, "19999999999x9", "expected decimal digits only"},
        {S::Gs1DataBarExpanded, "1", "expected at least two bytes"},
        {S::Gs1DataBarExpanded, "(10)#1", "contains a character outside the GS1 encodable set"},
        {S::Gs1DataBarExpanded, "(10)\x80", "contains a character outside the GS1 encodable set"},
        {S::Gs1DataBarExpanded, "(10){2", "invalid GS1 DataBar Expanded data structure"},
        {S::Gs1DataBarExpanded, "(10)A{", "invalid GS1 DataBar Expanded data structure"},
        {S::Gs1DataBarExpanded, "()", "invalid GS1 DataBar Expanded data structure"},
        {S::Gs1DataBarExpanded, "(A1)", "invalid GS1 DataBar Expanded data structure"},
        {S::Gs1DataBarExpanded, "{110AB", "invalid GS1 DataBar Expanded data structure"},
        // 252 bits at most: 70 digits fit, 72 do not; more than 77 bytes never.
        {S::Gs1DataBarExpanded, "(90)" + std::string(68, '1'), "ok"},
        {S::Gs1DataBarExpanded, "(90)" + std::string(70, '1'), "invalid GS1 DataBar Expanded data structure"},
        {S::Gs1DataBarExpanded, "(90)" + std::string(76, '1'), "invalid GS1 DataBar Expanded data structure"},
        // More than 21 data characters.
        {S::Gs1DataBarExpanded, "(90)" + std::string(40, 'a'), "invalid GS1 DataBar Expanded data structure"},
        {S::Gs1DataBarExpanded, "(90)" + std::string(30, 'a'), "ok"},
        // A compressed GTIN field holds only digits.
        {S::Gs1DataBarExpanded, "(01)9889876543210{1(10)12", "invalid GS1 DataBar Expanded data structure"},
    };
    expect_outcomes(cases);

    // {1 stands for FNC1: it is accepted between two element strings and leaves no trace in the
    // HRI.
    const auto fnc1 = encode_gs1_databar_expanded(to_bytes("(10)AB{1(21)12"));
    ASSERT_TRUE(fnc1);
    EXPECT_EQ(u8(fnc1->hri_text), "(10)AB(21)12");
    EXPECT_EQ(fnc1->min_height_modules, 34);
    // {( and {) are literal parentheses in the data, while bare ones enclose an application
    // identifier. The HRI shows the literals without their braces.
    const auto brackets = encode_gs1_databar_expanded(to_bytes("(90){(A{)"));
    ASSERT_TRUE(brackets);
    EXPECT_EQ(u8(brackets->hri_text), "(90)(A)");
}

// The width function over each group: every subset number gives a distinct pattern
// with the group's module counts, no element above the widest, the narrow rule held.
TEST(DataBarTables, GroupsMatchTheWidthFunction) {
    // Walks the values from g_sum up to but not including end. The ASSERT macros return from this
    // lambda alone, so a failure ends the check of one group and the caller goes on to the next.
    const auto check_group = [](const databar::CharacterGroup& g, NoNarrowHalf no_narrow, std::uint32_t end) {
        std::set<std::array<std::uint8_t, 8>> seen;
        for (std::uint32_t v = g.g_sum; v < end; ++v) {
            const auto w = databar_character_widths(v, g, no_narrow);
            unsigned odd = 0, even = 0, odd_max = 0, even_max = 0, odd_narrow = 0, even_narrow = 0;
            for (int i = 0; i < 4; ++i) {
                // The widths alternate: indices 0, 2, 4 and 6 are the odd elements, counted from
                // one, and 1, 3, 5 and 7 the even ones.
                odd += w[2 * i];
                even += w[2 * i + 1];
                odd_max = std::max<unsigned>(odd_max, w[2 * i]);
                even_max = std::max<unsigned>(even_max, w[2 * i + 1]);
                odd_narrow += w[2 * i] == 1;
                even_narrow += w[2 * i + 1] == 1;
                ASSERT_GE(w[2 * i], 1);
                ASSERT_GE(w[2 * i + 1], 1);
            }
            ASSERT_EQ(odd, g.odd_modules) << v;
            ASSERT_EQ(even, g.even_modules) << v;
            ASSERT_LE(odd_max, g.odd_widest) << v;
            ASSERT_LE(even_max, g.even_widest) << v;
            // no_narrow names the half that may do without a one-module element; the other half
            // must have at least one.
            if (no_narrow == NoNarrowHalf::Odd) ASSERT_GE(even_narrow, 1u) << v;
            else ASSERT_GE(odd_narrow, 1u) << v;
            // Two values with the same widths could not be told apart when read. The set is new
            // for each call, so this proves distinctness within a group, not across groups.
            ASSERT_TRUE(seen.insert(w).second) << v;
        }
    };
    for (std::size_t i = 0; i < databar::kOutsideGroups.size(); ++i) {
        const auto& g = databar::kOutsideGroups[i];
        // A group ends where the next one starts. The last has no successor, so the total number
        // of values, 2841, closes it: its highest value is 2840.
        const std::uint32_t end = i + 1 < databar::kOutsideGroups.size() ? databar::kOutsideGroups[i + 1].g_sum : 2841;
        EXPECT_EQ(end - g.g_sum, std::uint32_t{g.t_odd} * g.t_even) << i;
        check_group(g, NoNarrowHalf::Odd, end);
    }
    for (std::size_t i = 0; i < databar::kInsideGroups.size(); ++i) {
        const auto& g = databar::kInsideGroups[i];
        const std::uint32_t end = i + 1 < databar::kInsideGroups.size() ? databar::kInsideGroups[i + 1].g_sum : 1597;
        EXPECT_EQ(end - g.g_sum, std::uint32_t{g.t_odd} * g.t_even) << i;
        // Inside characters swap the rule of the outside ones: here the even half may lack a
        // narrow element.
        check_group(g, NoNarrowHalf::Even, end);
    }
    for (std::size_t i = 0; i < databar::kExpandedGroups.size(); ++i) {
        const auto& g = databar::kExpandedGroups[i];
        // The last group's end comes from its own product, so the size comparison below tests the
        // groups before it; for the last one, check_group tests that this many distinct patterns
        // exist.
        const std::uint32_t end = i + 1 < databar::kExpandedGroups.size() ? databar::kExpandedGroups[i + 1].g_sum
                                                                           : g.g_sum + std::uint32_t{g.t_odd} * g.t_even;
        EXPECT_EQ(end - g.g_sum, std::uint32_t{g.t_odd} * g.t_even) << i;
        check_group(g, NoNarrowHalf::Even, end);
    }
    // Limited: 26 modules in 14 elements, group boundaries where the products say.
    for (std::size_t i = 0; i + 1 < databar::kLimitedGroups.size(); ++i) {
        const auto& g = databar::kLimitedGroups[i];
        // Only the first and last value of each group are tried, since a wrong boundary would give
        // one of them the neighbouring group's module counts. The loop stops before the last
        // group, which has no next g_sum to end it.
        for (std::uint32_t v : {g.g_sum, databar::kLimitedGroups[i + 1].g_sum - 1}) {
            const auto w = databar_limited_character_widths(v);
            unsigned odd = 0, even = 0;
            for (int k = 0; k < 7; ++k) odd += w[2 * k], even += w[2 * k + 1];
            EXPECT_EQ(odd, g.odd_modules) << v;
            EXPECT_EQ(even, g.even_modules) << v;
        }
    }
}

// Each check character fills 18 modules in 14 elements and ends in two one-module elements. A
// repeated row would make two checksums look alike.
TEST(DataBarTables, LimitedCheckCharacters) {
    std::set<std::array<std::uint8_t, 14>> seen;
    for (const auto& row : databar::kLimitedCheckCharacters) {
        unsigned modules = 0;
        for (auto w : row) modules += w;
        EXPECT_EQ(modules, 18u);
        EXPECT_EQ(row[12], 1);
        EXPECT_EQ(row[13], 1);
        EXPECT_TRUE(seen.insert(row).second);
    }
    EXPECT_EQ(databar::kOmniWeights[4], 2);  // 81 mod 79
    // The weights are powers of 3, here modulo 89: 3^16 leaves 2, 3^8 leaves 64 and 3^3 is 27; 2 *
    // 64 * 27 = 3456 = 38 * 89 + 74.
    EXPECT_EQ(databar::kLimitedWeights[27], 74);
    // Modulo 211: 3^180 leaves 58, and 58 * 27 = 1566 = 7 * 211 + 89.
    EXPECT_EQ(databar::kExpandedWeights[183], 89);
}

TEST(DataBarExpanded, Helpers) {
    // Year * 384 + (month - 1) * 32 + day, where 384 is 12 months of 32 day slots; this date gives
    // 38399.
    EXPECT_EQ(expanded_date_value(to_bytes("991231")), 99u * 384 + 11 * 32 + 31);
    // Day 00 is accepted, and the result is a present value of 0, distinct from the empty result
    // of the refusals below.
    EXPECT_EQ(expanded_date_value(to_bytes("000100")), 0u);
    // Month 13, month 00 and a non-digit are each refused.
    EXPECT_FALSE(expanded_date_value(to_bytes("991331")));
    EXPECT_FALSE(expanded_date_value(to_bytes("990032")));
    EXPECT_FALSE(expanded_date_value(to_bytes("99123a")));
    BitStream bits;
    bits.append_bits(0b101, 3);
    // The temporary byte vector lives until the end of this statement, so the span is valid for
    // the call but must not be kept.
    append_gtin_digits(bits, std::span<const std::uint8_t, 12>(to_bytes("001002003004").data(), 12));
    // The 3 bits already there plus four groups of three digits at 10 bits each: digits are
    // appended, not written from the start.
    ASSERT_EQ(bits.size(), 43u);
    EXPECT_TRUE(bits.bits()[0] && !bits.bits()[1] && bits.bits()[2]);
    // The first group takes bits 3 to 12, highest bit first, so the value 1 sets only bit 12. The
    // second takes 13 to 22, which puts the twos bit at 21.
    EXPECT_TRUE(bits.bits()[12]);   // 1 in the first 10-bit group
    EXPECT_TRUE(bits.bits()[21]);   // 2 = 0b10 in the second
}

}  // namespace
}  // namespace kestrove::render

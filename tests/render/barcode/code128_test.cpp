// The Code 128 family: the explicit brace notation, GS1-128 with its check digits,
// Code 128 auto, and the code-set planner's choices.
#include <gtest/gtest.h>

#include <set>

#include "render/barcode/barcode_systems.h"
#include "render/barcode/code128.h"
#include "render/barcode/code128_tables.h"
#include "tests/render/barcode/symbol_strings.h"

namespace kestrove::render {
namespace {

using kestrove::testing::outcome;
using kestrove::testing::to_bytes;
using kestrove::testing::u8;

// The cast keeps bytes from 80h up as 128 to 255 where char is signed.
std::vector<Code128Token> data_tokens(std::string_view bytes) {
    std::vector<Code128Token> tokens;
    for (char c : bytes) tokens.push_back(Code128Token::data(static_cast<std::uint8_t>(c)));
    return tokens;
}

TEST(Code128Tables, PatternsAreWellFormed) {
    std::set<std::string> seen;
    for (std::size_t v = 0; v < code128::kPatterns.size(); ++v) {
        const auto& p = code128::kPatterns[v];
        // The stop pattern has a seventh element, its closing bar; the other patterns end with a
        // space after six.
        const std::size_t elements = v == code128::kStop ? 7 : 6;
        unsigned modules = 0, bar_modules = 0;
        for (std::size_t i = 0; i < elements; ++i) {
            ASSERT_GE(p[i], 1) << v;
            ASSERT_LE(p[i], 4) << v;
            modules += p[i];
            // Patterns start with a bar, so the even positions are bars.
            if (i % 2 == 0) bar_modules += p[i];
        }
        EXPECT_EQ(modules, v == code128::kStop ? 13u : 11u) << v;
        EXPECT_EQ(bar_modules % 2, 0u) << v;  // the standard's even bar parity
        // Only the elements in use go into the key, so the stop pattern is compared with its
        // seventh width included.
        EXPECT_TRUE(seen.insert(std::string(p.begin(), p.begin() + elements)).second) << v;
    }
}

TEST(Code128, ExplicitValues) {
    const auto values = code128_values(to_bytes("{BABC"));
    ASSERT_TRUE(values);
    // 104 starts set B, and set B values are the byte less 32, so A is 33. The start counts once
    // and each later value is multiplied by its position: 104 + 33 + 68 + 105 = 310, which leaves
    // 1 after division by 103.
    const std::uint8_t check = (104 + 1 * 33 + 2 * 34 + 3 * 35) % 103;
    EXPECT_EQ(*values, (std::vector<std::uint8_t>{104, 33, 34, 35, check}));
    // A doubled brace is one data character: 123 - 32 = 91.
    EXPECT_EQ(*code128_values(to_bytes("{B{{")), (std::vector<std::uint8_t>{104, 91, (104 + 91) % 103}));
    // Set C packs two digits into one value. 101 then switches to set A, where control byte 01h is
    // 1 + 64 = 65, and the switch has its own weight in the check sum like any other value.
    EXPECT_EQ(*code128_values(to_bytes("{C1234{A\x01")),
              (std::vector<std::uint8_t>{105, 12, 34, 101, 65, (105 + 12 + 2 * 34 + 3 * 101 + 4 * 65) % 103}));
    // SHIFT takes one byte of the other set; the set stays.
    const auto from_a = *code128_values(to_bytes("{AA{Sa"));
    // The check value is cut off so that only the encoding of SHIFT, 98, is compared.
    EXPECT_EQ(std::vector<std::uint8_t>(from_a.begin(), from_a.end() - 1), (std::vector<std::uint8_t>{103, 33, 98, 65}));
    const auto shifted = *code128_values(to_bytes("{B{S\x01" "a"));
    // Byte 01h in set A and the letter a in set B both have value 65. Only the second 98 that
    // would otherwise appear, or a 101, could show a lasting change of set. The literal is split
    // because the a would be read as a hex digit of the escape.
    EXPECT_EQ(std::vector<std::uint8_t>(shifted.begin(), shifted.end() - 1), (std::vector<std::uint8_t>{104, 98, 65, 65}));
}

TEST(Code128, ExplicitReasons) {
    const std::string r0 = "expected an explicit {A, {B, or {C start sequence";
    const std::string r1 = "character is not valid in the selected code set";
    const std::string r2 = "invalid Code 128 code-set data";
    // A start sequence with nothing after it counts as a missing start, but "{A{B", with no data
    // bytes either, is accepted. An odd digit in set C, and SHIFT or {4 there, are malformed data,
    // whereas a brace pair in set A or C is a well-formed character that the set lacks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", r0}, {"AB", r0}, {"{A", r0}, {"{X1", r2}, {std::string("{B\x01", 3), r1}, {"{C123", r2},
        {"{C12a4", r2}, {"{Aa", r1}, {"{A{{", r1}, {"{C{{", r1}, {"{B{{", "ok"}, {"{B{", r2}, {"{B{x", r2},
        {"{C{4", r2}, {"{C{S1", r2}, {"{B{S", r2}, {"{A{S\x80", r1}, {std::string("{B{S\x7f", 5), r1},
        {"{B\x80", r1}, {"{A\x60", r1}, {"{B\x7f", "ok"}, {std::string("{A\x00\x5f", 4), "ok"}, {"{A{B", "ok"},
    };
    for (const auto& [data, expected] : cases) EXPECT_EQ(outcome(BarcodeSystem::Code128, data), expected) << data;
}

TEST(Code128, HriShowsDataAndSpacesForFunctions) {
    const auto symbol = encode_code128(to_bytes("{B{1{2{3{4a"));
    ASSERT_TRUE(symbol);
    EXPECT_EQ(u8(symbol->hri_text), "    a");
    const auto control = encode_code128(to_bytes("{A\x01" "A{C12{B\x7f{S\x02"));
    ASSERT_TRUE(control);
    // Control bytes and 7Fh become spaces, while set switches and SHIFT leave no trace: 01h, A,
    // 12, 7Fh and 02h give six characters.
    EXPECT_EQ(u8(control->hri_text), " A12  ");
}

// Plans in the brace notation; the left column is the data bytes.
TEST(Code128Planner, AutoPlans) {
    // Choices follow symbol length. "ab12" stays in set B because a switch saves nothing, while
    // four digits shrink to two values and repay it. One control byte before a d takes SHIFT,
    // since switching away and back costs two values. Two high bytes get an FNC4 each, but three
    // are cheaper after a doubled {4. A brace directly after {S is not doubled.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"123456", "{C123456"},
        {"12345", "{B1{C2345"},
        {"ab12", "{Bab12"},
        {"ab1234", "{Bab{C1234"},
        {"12\xE9", "{B12{4i"},
        {"abc\x01", "{Babc{A\x01"},
        {"abc\x01" "d", "{Babc{S\x01" "d"},
        {"\x01{\x01", "{A\x01{S{\x01"},
        {"\xE9", "{B{4i"},
        {"\xE1\xE2", "{B{4a{4b"},
        {"\xE1\xE2\xE3", "{B{4{4abc"},
        {std::string("\x80", 1), std::string("{A{4\x00", 5)},
        {"A\x81" "B", "{AA{4\x01" "B"},
        {"a\x81" "b", "{Ba{4{S\x01" "b"},
        {"{", "{B{{"},
        {"HELLO", "{BHELLO"},
        {"00", "{C00"},
        {"1", "{B1"},
    };
    for (const auto& [data, plan] : cases) EXPECT_EQ(plan_code128_sets(data_tokens(data)), plan) << data;
}

TEST(Code128Planner, FunctionTokens) {
    // Puts FNC1 first, the position that marks a GS1-128 symbol.
    auto with_fnc1 = [](std::string_view rest) {
        std::vector<Code128Token> t{Code128Token::fnc1()};
        for (char c : rest) t.push_back(Code128Token::data(static_cast<std::uint8_t>(c)));
        return t;
    };
    EXPECT_EQ(plan_code128_sets(with_fnc1("ABC")), "{B{1ABC");
    EXPECT_EQ(plan_code128_sets(with_fnc1("1234")), "{C{11234");
    EXPECT_EQ(plan_code128_sets(with_fnc1("\x01")), "{A{1\x01");
    std::vector<Code128Token> fnc3{Code128Token::fnc3(), Code128Token::data('1'), Code128Token::data('2')};
    // FNC3 does not exist in set C, so the two digits stay in set B with it.
    EXPECT_EQ(plan_code128_sets(fnc3), "{B{312");
    // With no tokens there is not even a start sequence, and so nothing that encode_code128 would
    // accept.
    EXPECT_EQ(plan_code128_sets({}), "");
}

// Every plan the planner writes is one encode_code128 accepts, and it is never longer
// than a plain set B/C encoding would be.
TEST(Code128Planner, EveryByteCanBePlanned) {
    // The counter is an int because an 8-bit one would wrap before reaching 256.
    for (int b = 0; b < 256; ++b) {
        const std::string data(3, static_cast<char>(b));
        const std::string plan = plan_code128_sets(data_tokens(data));
        const auto values = code128_values(to_bytes(plan));
        ASSERT_TRUE(values) << b << " plan " << plan;
        // The bound allows a start, a check value and three values for each byte: FNC4, SHIFT and
        // the character.
        EXPECT_LE(values->size(), 2u + 3u * 3u) << b;
    }
}

TEST(Code128Auto, ReasonsAndHri) {
    EXPECT_EQ(outcome(BarcodeSystem::Code128Auto, ""), "expected at least one byte");
    const auto symbol = encode_code128_auto(to_bytes("\x01\xE9\x7F\x9F\xA0"));
    ASSERT_TRUE(symbol);
    // Bytes are shown as Latin-1: E9h is é and A0h stays a no-break space, while 01h, 7Fh and 9Fh
    // become plain spaces.
    EXPECT_EQ(u8(symbol->hri_text), " \u00E9  \u00A0");
    const auto braces = encode_code128_auto(to_bytes("\x01{\x01"));
    ASSERT_TRUE(braces);
    // The text comes from the data, so the planner's SHIFT before the brace does not show.
    EXPECT_EQ(u8(braces->hri_text), " { ");
}

TEST(Gs1_128, StructureAndCheckDigits) {
    struct Case {
        std::string data;
        std::string hri;  // or the reason text
        bool ok = true;
    };
    const std::string r0 = "expected 2 through 255 bytes";
    const std::string r1 = "expected bytes 00h through 7Fh";
    const std::string r2 = "invalid GS1-128 data structure";
    // A star is replaced by the check digit of the digits before it: for 123 the sum is 9 + 2 + 3
    // = 14, giving 6. Parentheses do not count towards the length, so "()" is too short. "{x\xff"
    // is wrong in two ways and reports the byte range, which shows that this is checked before the
    // structure.
    const std::vector<Case> cases = {
        {"(01)0001234567890*", "(01)00012345678905"},
        {"01 123*", "01 1236"},
        {"(01)12*{1(17)1*", "(01)123 (17)17"},
        {"(10)AB{1(21)12", "(10)AB (21)12"},
        {"{({){*{{", "()*{"},
        {"(90)A{3B", "(90)A B"},
        {"1*", r2, false},
        {"(01)12a*", r2, false},
        {"(01)*", r2, false},
        {"{x", r2, false},
        {"(01){", r2, false},
        {"(01)12{1*", r2, false},
        {"()", r0, false},
        {"1", r0, false},
        {"(01)\x80", r1, false},
        {"{x\xff", r1, false},
    };
    for (const auto& c : cases) {
        const auto r = encode_gs1_128(to_bytes(c.data));
        if (c.ok) {
            ASSERT_TRUE(r) << c.data;
            EXPECT_EQ(u8(r->hri_text), c.hri) << c.data;
        } else {
            ASSERT_FALSE(r) << c.data;
            EXPECT_EQ(barcode_reason_text(BarcodeSystem::Gs1_128, r.error()), c.hri) << c.data;
        }
    }
    // The first element's 13 digits, then their check digit, after FNC1 in first position.
    const auto symbol = encode_gs1_128(to_bytes("(01)0001234567890*"));
    ASSERT_TRUE(symbol);
    // Written out by hand: FNC1, then sixteen digits as eight pairs. Equal modules show that the
    // parentheses reach the text but not the bars.
    const auto explicit_symbol = encode_code128(to_bytes("{C{10100012345678905"));
    ASSERT_TRUE(explicit_symbol);
    EXPECT_EQ(kestrove::testing::module_string(*symbol), kestrove::testing::module_string(*explicit_symbol));
}

TEST(Gs1_128, CollectCheckDigits) {
    const std::vector<Code128Token> digits{Code128Token::data('1'), Code128Token::data('2')};
    // The digits come back as character codes, not as numbers 1 and 2.
    EXPECT_EQ(*collect_gs1_check_digits(digits), (std::vector<std::uint8_t>{'1', '2'}));
    EXPECT_FALSE(collect_gs1_check_digits({}));
    const std::vector<Code128Token> with_fnc{Code128Token::data('1'), Code128Token::fnc1()};
    // A function token among the digits yields no result, just as an empty list does; neither can
    // be given a check digit.
    EXPECT_FALSE(collect_gs1_check_digits(with_fnc));
}

}  // namespace
}  // namespace kestrove::render

// EAN/UPC, ITF, Code 39, Codabar and Code 93: the data checks and their order, check
// digits and HRI texts (outside decoders read the symbols back in outside_decoders_posix_test).
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "render/barcode/barcode_systems.h"
#include "render/barcode/code93.h"
#include "render/barcode/ean_upc.h"
#include "render/barcode/codabar_tables.h"
#include "render/barcode/code39_tables.h"
#include "render/barcode/itf_tables.h"
#include "render/barcode/ean_upc_tables.h"
#include "render/barcode/code93_tables.h"
#include "tests/render/barcode/symbol_strings.h"

namespace kestrove::render {
namespace {

using namespace kestrove::testing;

// Goes through encode_barcode, which picks the encoder by system, so each test here exercises the
// data checks together with the encoding. The view carries its own length, which lets a case
// contain a NUL byte.
EncodeResult encode(BarcodeSystem system, std::string_view data) { return encode_barcode(system, to_bytes(data)); }

// Several rows pass one check in order to reach the next. "1234567890a" has the 11 characters
// UPC-A wants and so fails on its letter, while "1234567890" fails on length alone. ITF "12a4"
// likewise has an even length, so the digit check is what refuses it.
TEST(ClassicEncoders, DataChecksInTheirOrder) {
    using S = BarcodeSystem;
    // Three UPC-E rows share one reason by different routes: "1234567" and "11234500006" start
    // with number system 1, while "01234512345" has system 0 but a product number, 12345, that no
    // compression rule covers. The last Code 93 row gives its length explicitly because the
    // literal would otherwise end at its leading NUL.
    const std::vector<ReasonCase> cases = {
        {S::UpcA, "1234567890", "expected 11 or 12 digits"},
        {S::UpcA, "1234567890a", "expected decimal digits only"},
        {S::UpcA, "12345678901", "ok"},
        {S::UpcE, "12345", "expected 6, 7, 8, 11, or 12 digits"},
        {S::UpcE, "12345a", "expected decimal digits only"},
        {S::UpcE, "1234567", "expected number system 0 and a compressible UPC-A value"},
        {S::UpcE, "11234500006", "expected number system 0 and a compressible UPC-A value"},
        {S::UpcE, "01234512345", "expected number system 0 and a compressible UPC-A value"},
        {S::UpcE, "012345", "ok"},
        {S::Ean13, "12345678901", "expected 12 or 13 digits"},
        {S::Ean13, "12345678901x", "expected decimal digits only"},
        {S::Ean8, "123456", "expected 7 or 8 digits"},
        {S::Ean8, "123456-", "expected decimal digits only"},
        {S::Code39, "", "expected at least one character"},
        {S::Code39, "abc", "contains an unsupported character"},
        {S::Code39, "A*B", "the stop character may appear only at the end"},
        {S::Code39, "a*B", "contains an unsupported character"},
        {S::Code39, "**", "ok"},
        {S::Code39, "*", "ok"},
        {S::Itf, "1", "expected an even number of at least two digits"},
        {S::Itf, "123", "expected an even number of at least two digits"},
        {S::Itf, "12a4", "expected decimal digits only"},
        {S::Codabar, "A", "expected start and stop characters"},
        {S::Codabar, "E12B", "expected A through D start and stop characters"},
        {S::Codabar, "A12E", "expected A through D start and stop characters"},
        {S::Codabar, "A1E2B", "contains an unsupported character"},
        {S::Codabar, "AB", "ok"},
        {S::Code93, "", "expected at least one character"},
        {S::Code93, "A\x80", "expected bytes 00h through 7Fh"},
        {S::Code93, std::string("\0\x7f", 2), "ok"},
    };
    expect_outcomes(cases);
}

TEST(ClassicEncoders, EanUpcCheckDigitsAndHri) {
    using S = BarcodeSystem;
    // A given check digit is kept even when wrong; a missing one is computed.
    const auto ean12 = encode(S::Ean13, "400638133393");
    // Weights 1 and 3 alternate over the twelve digits of 400638133393 and sum to 89, so the
    // computed check digit is 1, the one given here.
    const auto ean13 = encode(S::Ean13, "4006381333931");
    ASSERT_TRUE(ean12 && ean13);
    EXPECT_EQ(module_string(*ean12), module_string(*ean13));
    EXPECT_EQ(u8(ean12->hri_text), "4006381333931");
    const auto wrong = encode(S::Ean13, "4006381333932");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(u8(wrong->hri_text), "4006381333932");
    // The last digit drawn is the check digit itself, so keeping a wrong 2 must change the bars as
    // well as the text.
    EXPECT_NE(module_string(*wrong), module_string(*ean13));
    // Guards of 3, 5 and 3 modules around two halves of six 7-module digits: 3 + 42 + 5 + 42 + 3 =
    // 95.
    EXPECT_EQ(module_string(*ean13).size(), 95u);

    const auto upc = encode(S::UpcA, "01234567890");
    ASSERT_TRUE(upc);
    EXPECT_EQ(u8(upc->hri_text), "012345678905");
    // UPC-A is EAN-13 with a leading 0. That digit is not drawn but selects the parity row, and
    // row 0 uses set A for the whole left half.
    EXPECT_EQ(module_string(*upc), module_string(*encode(S::Ean13, "0012345678905")));

    const auto ean8 = encode(S::Ean8, "9638507");
    ASSERT_TRUE(ean8);
    EXPECT_EQ(u8(ean8->hri_text), "96385074");
    // The same layout with four digits a side: 3 + 28 + 5 + 28 + 3 = 67.
    EXPECT_EQ(module_string(*ean8).size(), 67u);
    EXPECT_EQ(module_string(*ean8).substr(0, 3 + 7), "1010001011");  // guard, then 9 in set A
}

TEST(ClassicEncoders, UpcECompression) {
    using S = BarcodeSystem;
    // 6, 7 and 11 digits of one value give one symbol; its HRI is 0, six digits, check.
    struct Case {
        std::string upc_a;  // number system, manufacturer, product (11 digits)
        std::string six;
    };
    // In the first row the manufacturer is 42100 and the product 00526. M3 is 1, so the six digits
    // are 42, then 526, then 1. In the last row M5 is 5 and the product 00005, so all of 43215 is
    // kept and followed by the product's last digit, 5.
    const std::vector<Case> cases = {
        {"04210000526", "425261"},  // M3 0-2: M1 M2 P3 P4 P5 M3
        {"04230000052", "423523"},  // M3 3-9: M1 M2 M3 P4 P5 3
        {"04321000005", "432154"},  // M4 1-9
        {"04321500005", "432155"},  // M5 1-9, P5 5-9
    };
    for (const auto& c : cases) {
        const auto from_a = encode(S::UpcE, c.upc_a);
        ASSERT_TRUE(from_a) << c.upc_a;
        const auto from_six = encode(S::UpcE, c.six);
        // The seven-digit form only adds the number system, which must be 0, in front of the six
        // digits.
        const auto from_seven = encode(S::UpcE, "0" + c.six);
        ASSERT_TRUE(from_six && from_seven) << c.six;
        EXPECT_EQ(module_string(*from_a), module_string(*from_six)) << c.upc_a;
        EXPECT_EQ(module_string(*from_a), module_string(*from_seven)) << c.upc_a;
        // Only the first seven characters are compared here; the eighth is the check digit, tested
        // below against UPC-A.
        EXPECT_EQ(u8(from_a->hri_text).substr(0, 7), "0" + c.six);
        // A start guard of 3 modules, six digits of 7 and an end guard of 6 make 51. Neither the
        // number system nor the check digit has bars of its own.
        EXPECT_EQ(module_string(*from_a).size(), 51u);
        // The check digit is the UPC-A one of the uncompressed number.
        const auto upc_a = encode(S::UpcA, c.upc_a);
        // For 04210000526 the weighted sum is 3 * 13 + 7 = 46, so both symbols end in 4. Summing
        // over the short form 0425261 instead would be a different calculation.
        EXPECT_EQ(u8(from_a->hri_text).back(), u8(upc_a->hri_text).back()) << c.upc_a;
    }
    // Manufacturer 42100 allows only products 00000 to 00999, because P1 and P2 are dropped.
    // Product 12300 would lose its 12, so it is refused.
    EXPECT_EQ(outcome(S::UpcE, "04210012300"), "expected number system 0 and a compressible UPC-A value");
}

// UPC-E carries its check digit only in the choice of set A or B for the six digits. Recomputing a
// wrong digit would therefore change the bars without changing any drawn digit, so the symbol is
// rebuilt here from the tables and compared module by module.
TEST(ClassicEncoders, UpcEKeepsAGivenCheckDigitAndItsParity) {
    const auto right = encode(BarcodeSystem::UpcE, "04252614");
    const auto wrong = encode(BarcodeSystem::UpcE, "04252617");
    ASSERT_TRUE(right && wrong);
    EXPECT_EQ(u8(wrong->hri_text), "04252617");
    // Parity row 7 (B A B A B A) instead of row 4 (B A B B A A).
    const std::string bars = module_string(*wrong);
    std::string expected = "101";
    const std::string six = "425261";
    for (int i = 0; i < 6; ++i) {
        // Bit 5 of the parity row belongs to the first digit and bit 0 to the sixth; a set bit
        // selects set B.
        const bool set_b = (ean_upc::kUpcEParity[7] >> (5 - i)) & 1;
        const unsigned pattern = (set_b ? ean_upc::kSetB : ean_upc::kSetA)[six[i] - '0'];
        // The highest of the seven bits is the leftmost module, so the pattern is written from bit
        // 6 down.
        for (int bit = 6; bit >= 0; --bit) expected += ((pattern >> bit) & 1) ? '1' : '0';
    }
    expected += "010101";
    EXPECT_EQ(bars, expected);
    EXPECT_NE(module_string(*right), bars);
}

TEST(ClassicEncoders, TwoWidthRunsAndHri) {
    using S = BarcodeSystem;
    const auto itf = encode(S::Itf, "1234");
    ASSERT_TRUE(itf);
    // Four start runs, then five elements for each of four digits, then three stop runs. Each pair
    // interleaves, the first digit in the bars and the second in the spaces.
    EXPECT_EQ(itf->runs.size(), 4u + 20u + 3u);
    EXPECT_EQ(itf->runs.back(), (BarRun{true, BarWidth::narrow()}));
    // The stop is a wide bar, a narrow space and a narrow bar, so the wide one is third from the
    // end.
    EXPECT_EQ(itf->runs[itf->runs.size() - 3], (BarRun{true, BarWidth::wide()}));

    const auto plain = encode(S::Code39, "ABC");
    const auto starred = encode(S::Code39, "*ABC*");
    ASSERT_TRUE(plain && starred);
    // Missing start and stop characters are added to the bars and given ones are not doubled, yet
    // the text shows only what was given.
    EXPECT_EQ(module_string(*plain), module_string(*starred));
    EXPECT_EQ(u8(plain->hri_text), "ABC");
    EXPECT_EQ(u8(starred->hri_text), "*ABC*");
    // Five characters with the two stars, nine elements each, and four gaps between them.
    EXPECT_EQ(plain->runs.size(), 5u * 9u + 4u);
    const auto lone = encode(S::Code39, "*");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->runs.size(), 9u);  // the single '*' itself

    const auto upper = encode(S::Codabar, "A1234B");
    const auto lower = encode(S::Codabar, "a1234b");
    ASSERT_TRUE(upper && lower);
    // Lower-case start and stop letters select the same patterns, but the text keeps the case it
    // was given.
    EXPECT_EQ(module_string(*upper), module_string(*lower));
    EXPECT_EQ(u8(lower->hri_text), "a1234b");
    // Six characters of seven elements and five gaps; the start and stop letters come from the
    // data and none are added.
    EXPECT_EQ(upper->runs.size(), 6u * 7u + 5u);
}

TEST(ClassicEncoders, Code93ValuesChecksAndHri) {
    const auto test = encode(BarcodeSystem::Code93, "TEST");
    ASSERT_TRUE(test);
    // Start, four data characters, two check characters and stop are eight characters of nine
    // modules; one closing bar makes 73.
    EXPECT_EQ(module_string(*test).size(), 9u * (4u + 4u) + 1u);
    EXPECT_EQ(u8(test->hri_text), "\u25A1TEST\u25A1");
    const auto ab = encode(BarcodeSystem::Code93, "ab");
    ASSERT_TRUE(ab);
    // A lower-case letter takes two values, a shift and the capital, so "ab" shows a filled square
    // before A and before B. The hollow squares stand for start and stop.
    EXPECT_EQ(u8(ab->hri_text), "\u25A1\u25A0A\u25A0B\u25A1");

    // Every byte 0x00 to 0x7F maps to one or two values, and distinct bytes differ.
    std::set<std::string> seen;
    for (int b = 0; b < 128; ++b) {
        std::vector<std::uint8_t> values;
        code93_values(static_cast<std::uint8_t>(b), values);
        ASSERT_TRUE(values.size() == 1 || values.size() == 2) << b;
        if (values.size() == 2) {
            // The first of two values must be a shift. An ordinary character there would make the
            // pair read as two separate characters.
            EXPECT_GE(values[0], code93::kShiftDollar) << b;
        }
        // The value sequence serves as the key, and insert reports false for a repeat. Two bytes
        // sharing a sequence could not be told apart when read.
        EXPECT_TRUE(seen.insert(std::string(values.begin(), values.end())).second) << b;
    }
}

// The standards' tables: right sizes, no duplicate patterns, the fixed number of wide elements.
TEST(ClassicTables, PatternsAreWellFormed) {
    // A set drops repeats, so its size shows whether two characters share a pattern.
    std::set<unsigned> code39(code39::kPatterns.begin(), code39::kPatterns.end());
    EXPECT_EQ(code39.size(), 44u);
    for (unsigned p : code39::kPatterns) EXPECT_EQ(std::popcount(p), 3) << p;
    for (unsigned p : itf::kDigits) EXPECT_EQ(std::popcount(p), 2) << p;
    EXPECT_EQ(std::set<unsigned>(itf::kDigits.begin(), itf::kDigits.end()).size(), 10u);
    EXPECT_EQ(std::set<unsigned>(codabar::kPatterns.begin(), codabar::kPatterns.end()).size(), 20u);
    std::set<unsigned> code93(code93::kPatterns.begin(), code93::kPatterns.end());
    // The start/stop pattern is held apart from the value patterns; adding it checks that it
    // differs from them too.
    code93.insert(code93::kStartStop);
    EXPECT_EQ(code93.size(), 48u);
    for (unsigned p : code93::kPatterns) {
        // Nine modules, three bars and three spaces, first a bar and last a space.
        EXPECT_EQ(p >> 8, 1u) << p;
        // A final space keeps the last bar from merging with the first bar of the next character.
        EXPECT_EQ(p & 1, 0u) << p;
    }
    for (int d = 0; d < 10; ++d) {
        // Set C inverts set A within seven bits, and set B is set C mirrored. For 9, A is 0001011,
        // C is 1110100 and B is 0010111.
        EXPECT_EQ(ean_upc::kSetC[d], (~ean_upc::kSetA[d]) & 0x7F) << d;
        unsigned reversed = 0;
        for (int bit = 0; bit < 7; ++bit) reversed |= ((ean_upc::kSetC[d] >> bit) & 1u) << (6 - bit);
        EXPECT_EQ(ean_upc::kSetB[d], reversed) << d;
        // A leading 0 leaves the left half entirely in set A; other leading digits put three of
        // its six digits in set B.
        EXPECT_EQ(std::popcount(static_cast<unsigned>(ean_upc::kEan13Parity[d])), d == 0 ? 0 : 3) << d;
        EXPECT_EQ(std::popcount(static_cast<unsigned>(ean_upc::kUpcEParity[d])), 3) << d;
    }
}

// Long data is checked whole but never expanded into runs.
TEST(ClassicEncoders, LongDataCostsNoRuns) {
    std::string data(8u << 20, 'A');
    const auto code39 = encode(BarcodeSystem::Code39, data);
    ASSERT_TRUE(code39);
    EXPECT_TRUE(code39->oversized);
    EXPECT_TRUE(code39->runs.empty());
    // Each character costs nine runs and a gap, with two stars added and no gap after the last: 10
    // * 8388610 - 1 = 83886099. The count has to be kept by arithmetic because the run list is
    // empty.
    EXPECT_EQ(code39->extent.runs, 10u * (data.size() + 2) - 1);
    EXPECT_GT(symbol_width_dots(code39->extent, 2), 4096u * 1024u);
    // The fault sits in the very last byte, so a check that stopped once the symbol was known to
    // be oversized would miss it.
    data.back() = 'a';
    EXPECT_EQ(outcome(BarcodeSystem::Code39, data), "contains an unsupported character");
    std::string digits(8u << 20, '7');
    const auto itf = encode(BarcodeSystem::Itf, digits);
    ASSERT_TRUE(itf);
    EXPECT_TRUE(itf->oversized);
    std::string codabar = "A" + std::string(8u << 20, '1') + "B";
    const auto cb = encode(BarcodeSystem::Codabar, codabar);
    ASSERT_TRUE(cb);
    EXPECT_TRUE(cb->oversized);
}

// Symbols read back by zxing and zbar from a PNG of the modules with a quiet zone.
}  // namespace
}  // namespace kestrove::render

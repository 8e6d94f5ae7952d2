// GS k through the whole renderer: how far the data runs, what the symbol's block
// looks like on the sheet (widths, heights, HRI, justification), and the checks and their
// order (zxing reads the sheets back in outside_decoders_posix_test).
#include <gtest/gtest.h>

#include "render/command.h"
#include "render/render.h"
#include "tests/render/barcode/gs_k.h"

namespace kestrove::render {
namespace {

using namespace kestrove::render::testing;

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GsK, FormAUpcAConsumesThroughTheNul) {
    // UPC-A with 11 digits and a NUL is 15 bytes; the text after it prints below the bars.
    const auto sheets = sheets_of(bytes({GS, "k", 0, "01234567890", NUL, "A", LF}));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].height_dots(), 162u + 30u);
    EXPECT_EQ(ink_span(sheets[0], 0), std::make_pair(0, 95 * 3 - 1));
    EXPECT_EQ(ink_span(sheets[0], 161), std::make_pair(0, 95 * 3 - 1));
    EXPECT_NE(ink_span(sheets[0], 175).first, -1);  // the "A"
}

TEST(GsK, FormAItfDropsAnOddLastDigit) {
    const auto odd = sheets_of(bytes({GS, "k", 5, "12345", NUL}));
    const auto even = sheets_of(bytes({GS, "k", 5, "1234", NUL}));
    ASSERT_EQ(odd.size(), 1u);
    ASSERT_EQ(even.size(), 1u);
    EXPECT_EQ(odd[0].pixels(), even[0].pixels());
    // 18 narrow and 9 wide elements at module width 3 (narrow 3, wide 8).
    EXPECT_EQ(ink_span(odd[0], 0), std::make_pair(0, 18 * 3 + 9 * 8 - 1));
}

TEST(GsK, Code39DataEndsAtAnInnerStar) {
    // Form A: *AB* is the data; C and the NUL are read as further input.
    EXPECT_EQ(error_of(bytes({GS, "k", 4, "*AB*C", NUL})), "unsupported data byte 0x00 at byte offset 8");
    EXPECT_EQ(error_of(bytes({GS, "k", 4, "AB*CD", NUL})), "unsupported data byte 0x00 at byte offset 8");
    // Form B: n = 5 with *AB*C consumes 8 bytes; the C is text.
    const auto b = sheets_of(concat({form_b(69, "*AB*C"), bytes({LF})}));
    const auto a = sheets_of(bytes({GS, "k", 4, "*AB*", "C", LF}));
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].pixels(), b[0].pixels());
    EXPECT_EQ(b[0].height_dots(), 162u + 30u);
    // A lone '*' of form B is a symbol of one character.
    const auto lone = sheets_of(form_b(69, "*"));
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(ink_span(lone[0], 0), std::make_pair(0, 6 * 3 + 3 * 8 - 1));
}

TEST(GsK, EncoderReasonsBecomeInvalidBarcodeData) {
    EXPECT_EQ(error_of(form_b(73, "{X1")), "invalid Code 128 barcode data at byte offset 0: invalid Code 128 code-set data");
    EXPECT_EQ(error_of(form_b(74, "()")), "invalid GS1-128 barcode data at byte offset 0: expected 2 through 255 bytes");
    EXPECT_EQ(error_of(form_b(77, "2000000000000")),
              "invalid GS1 DataBar Limited barcode data at byte offset 0: expected a value between 0000000000000 and "
              "1999999999999");
    EXPECT_EQ(error_of(form_b(78, "#1")),
              "invalid GS1 DataBar Expanded barcode data at byte offset 0: contains a character outside the GS1 "
              "encodable set");
    EXPECT_EQ(error_of(concat({bytes({"AB", LF}), form_b(72, "\x80")})),
              "invalid Code 93 barcode data at byte offset 3: expected bytes 00h through 7Fh");
    EXPECT_EQ(error_of(bytes({GS, "k", 1, "11234500006", NUL})),
              "invalid UPC-E barcode data at byte offset 0: expected number system 0 and a compressible UPC-A value");
}

TEST(GsK, NeedsTheBeginningOfALineButChecksTheDataFirst) {
    EXPECT_EQ(error_of(concat({bytes({"A"}), form_b(73, "{BAB")})), "GS k requires the beginning of a line at byte offset 1");
    EXPECT_EQ(error_of(concat({bytes({"A"}), form_b(73, "{A")})),
              "invalid Code 128 barcode data at byte offset 1: expected an explicit {A, {B, or {C start sequence");
    EXPECT_EQ(sheets_of(concat({bytes({"A", LF}), form_b(73, "{BAB")})).size(), 1u);
}

TEST(GsK, SymbolWidthAgainstThePrintArea) {
    // {BABC: START B, A, B, C, check, STOP = 68 modules, 204 dots at module width 3.
    const auto fits = sheets_of(concat({bytes({GS, "W", 204, 0}), form_b(73, "{BABC")}));
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(ink_span(fits[0], 0), std::make_pair(0, 203));  // STOP ends in a bar
    EXPECT_EQ(error_of(concat({bytes({GS, "W", 203, 0}), form_b(73, "{BABC")})),
              "invalid one-dimensional barcode data at byte offset 4: symbol is wider than the active print area");
    // Module width 2: 136 dots.
    const auto narrow = sheets_of(concat({bytes({GS, "w", 2}), form_b(73, "{BABC")}));
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(ink_span(narrow[0], 0).second, 135);
}

TEST(GsK, HugeCode39DataFailsFastAsTooWide) {
    auto input = bytes({GS, "k", 4});
    input.insert(input.end(), 8u << 20, 'A');
    input.push_back(NUL);
    EXPECT_EQ(error_of(input),
              "invalid one-dimensional barcode data at byte offset 0: symbol is wider than the active print area");
    input[100] = 'a';
    EXPECT_EQ(error_of(input), "invalid Code 39 barcode data at byte offset 0: contains an unsupported character");
}

TEST(GsK, JustificationPlacesTheBlock) {
    // Code 93 of seven characters: 9 x 11 + 1 = 100 modules, 200 dots at module width 2.
    const auto left = sheets_of(concat({bytes({GS, "w", 2}), form_b(72, "ABCDEFG")}));
    const auto right = sheets_of(concat({bytes({GS, "w", 2, ESC, "a", 2}), form_b(72, "ABCDEFG")}));
    const auto centre = sheets_of(concat({bytes({GS, "w", 2, ESC, "a", 1}), form_b(72, "ABCDEFG")}));
    const auto margin = sheets_of(concat({bytes({GS, "w", 2, GS, "L", 10, 0}), form_b(72, "ABCDEFG")}));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ink_span(left[0], 0), std::make_pair(0, 199));
    EXPECT_EQ(ink_span(right[0], 0), std::make_pair(376, 575));
    EXPECT_EQ(ink_span(centre[0], 0), std::make_pair(188, 387));
    EXPECT_EQ(ink_span(margin[0], 0), std::make_pair(10, 209));
}

TEST(GsK, HeightsAndHriLayout) {
    // HRI above and below: bar height plus two font A cells (24 dots), y at the bottom.
    const auto both = sheets_of(concat({bytes({GS, "h", 50, GS, "H", 3}), form_b(73, "{BABC"), bytes({"A", LF})}));
    ASSERT_EQ(both.size(), 1u);
    const MonoSurface& s = both[0];
    EXPECT_EQ(s.height_dots(), 50u + 2u * 24u + 30u);
    // The HRI "ABC" (36 dots) centred over the 204-dot bars: from 84.
    const auto text_rows = [&](std::uint32_t from, std::uint32_t to) {
        int first = 1 << 30, last = -1;
        for (std::uint32_t y = from; y < to; ++y) {
            const auto span = ink_span(s, y);
            if (span.first >= 0) first = std::min(first, span.first), last = std::max(last, span.second);
        }
        return std::make_pair(first, last);
    };
    const auto above = text_rows(0, 24);
    EXPECT_GE(above.first, 84);
    EXPECT_LE(above.second, 84 + 36 - 1);
    EXPECT_EQ(text_rows(24, 74), std::make_pair(0, 203));
    const auto below = text_rows(74, 98);
    EXPECT_EQ(below, above);
    EXPECT_NE(text_rows(98, 128).first, 1 << 30);  // the "A" after the block

    // GS f 1: font B cells, 17 dots high and 9 wide.
    const auto font_b = sheets_of(concat({bytes({GS, "h", 50, GS, "H", 2, GS, "f", 1}), form_b(73, "{BABC")}));
    ASSERT_EQ(font_b.size(), 1u);
    EXPECT_EQ(font_b[0].height_dots(), 50u + 17u);

    // A minimum height in modules wins over GS h; GS h wins over a smaller minimum.
    const auto omni = sheets_of(concat({bytes({GS, "h", 1, GS, "w", 2}), form_b(75, "0001234567890")}));
    EXPECT_EQ(omni[0].height_dots(), 66u);
    const auto truncated = sheets_of(concat({bytes({GS, "h", 50, GS, "w", 2}), form_b(76, "0001234567890")}));
    EXPECT_EQ(truncated[0].height_dots(), 50u);
    const auto omni50 = sheets_of(concat({bytes({GS, "h", 50, GS, "w", 2}), form_b(75, "0001234567890")}));
    EXPECT_EQ(omni50[0].height_dots(), 66u);
    // The DataBar symbol starts with a one-module space.
    EXPECT_EQ(ink_span(omni[0], 0).first, 2);
}

TEST(GsK, HriWiderThanThePrintAreaIsNoError) {
    // A 2-character print area cannot hold the HRI of an EAN-13; the text runs past it.
    const auto sheets = sheets_of(concat({bytes({GS, "W", 0x20, 0x01, GS, "H", 2}), bytes({GS, "k", 2, "400638133393", NUL})}));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].height_dots(), 162u + 24u);
    // 13 cells of 12 dots = 156 < 285 bars: the bars set the block, the text is centred.
}

TEST(GsK, LimitsBeforeAnyDot) {
    RenderOptions tight = options();
    tight.limits.max_sheet_height_dots = 161;
    EXPECT_EQ(error_of(form_b(73, "{BABC"), test_profile(), tight), "render limit SheetHeightDots exceeded: value 162, limit 161");
    RenderOptions dots = options();
    dots.limits.max_total_dots = 576u * 161u;
    EXPECT_EQ(error_of(form_b(73, "{BABC"), test_profile(), dots),
              "render limit TotalDots exceeded: value " + std::to_string(576u * 162u) + ", limit " +
                  std::to_string(576u * 161u));
}

// Paint bounds for the trace: the HRI cells, nothing for the bars.
struct PaintRecorder : RenderObserver {
    std::vector<std::array<std::uint32_t, 4>> boxes;
    void command_begin(const PrinterState&, CommandClass, std::uint64_t) override {}
    void command_end(const PrinterState&, CommandClass, std::uint64_t, std::span<const std::uint8_t>) override {}
    void text_cell(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void line_placed(std::uint32_t, std::uint32_t) override {}
    void line_replaced() override {}
    void sheet_finished() override {}
    void paint_bounds(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
        boxes.push_back({x, y, w, h});
    }
};

TEST(GsK, TraceSeesTheHriCells) {
    PaintRecorder none;
    ASSERT_TRUE(render_with_observer(form_b(73, "{BABC"), test_profile(), options(), &none));
    EXPECT_TRUE(none.boxes.empty());
    PaintRecorder below;
    ASSERT_TRUE(render_with_observer(concat({bytes({GS, "h", 50, GS, "H", 2}), form_b(73, "{BABC")}), test_profile(),
                                     options(), &below));
    const std::vector<std::array<std::uint32_t, 4>> expected = {{84, 50, 12, 24}, {96, 50, 12, 24}, {108, 50, 12, 24}};
    EXPECT_EQ(below.boxes, expected);
}

TEST(GsK, StateAfterTheSymbol) {
    // No line feed follows: text printed next starts right under the block, and the
    // settings stay for the next symbol.
    const auto two = sheets_of(concat({bytes({GS, "h", 40}), form_b(73, "{BAB"), form_b(73, "{BAB")}));
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].height_dots(), 80u);
    // ESC @ restores height 162 and module width 3.
    const auto reset = sheets_of(concat({bytes({GS, "h", 40, GS, "w", 2, ESC, "@"}), form_b(73, "{BAB")}));
    EXPECT_EQ(reset[0].height_dots(), 162u);
}
}  // namespace
}  // namespace kestrove::render

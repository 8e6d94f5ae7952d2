// The printer state as the commands move it: tab stops, positions, print area, units, feeds,
// cuts, sheets, pulses and ESC @.
#include <gtest/gtest.h>

#include "render/command.h"
#include "render/state.h"
#include "tests/render/render_fixture.h"

namespace kestrove::render {
namespace {

using namespace testing;

// Runs a whole byte stream during construction and leaves the final state to be inspected. An
// empty error means the stream was accepted; after a failure the state still shows what earlier
// commands did.
struct Interp {
    PrinterProfile profile = test_profile();
    RenderOptions opts = options();
    PrinterState state;
    std::string error;

    Interp(std::initializer_list<Piece> pieces, PrinterProfile p = test_profile(), RenderOptions o = options())
        : Interp(bytes(pieces), std::move(p), o) {}
    // Members are initialized in declaration order, so profile and opts are ready before the state
    // is built from them, and input_ is filled before the body reads it. The state is built from
    // the member profile because p has already been moved from.
    explicit Interp(std::vector<std::uint8_t> input, PrinterProfile p = test_profile(), RenderOptions o = options())
        : profile(std::move(p)), opts(o), state(build_printer_state(profile, opts)), input_(std::move(input)) {
        auto r = interpret(input_, state);
        if (!r) error = r.error().message();
    }

private:
    std::vector<std::uint8_t> input_;
};

std::vector<std::uint32_t> multiples(std::uint32_t step, std::uint32_t count) {
    std::vector<std::uint32_t> v;
    // Counting starts at 1, so position 0 is not in the list: multiples(96, 31) runs 96, 192 and
    // so on up to 2976.
    for (std::uint32_t i = 1; i <= count; ++i) v.push_back(step * i);
    return v;
}

TEST(PrinterState, BuiltFromTheProfile) {
    Interp r({});
    const PrinterState& s = r.state;
    // A default stop falls every 8 characters of 12 dots. The list is not cut at the line width:
    // 31 x 96 = 2976 lies far beyond 576.
    EXPECT_EQ(s.tab_stops, multiples(96, 31));
    EXPECT_EQ(s.tab_stops.back(), 2976u);
    EXPECT_EQ(s.print_area_width_dots, 576u);
    EXPECT_EQ(s.line.width_dots(), 576u);
    EXPECT_EQ(s.line_spacing_dots, 30u);
    EXPECT_EQ(s.barcode_height, 162);
    EXPECT_EQ(s.barcode_module_width, 3);
    EXPECT_EQ(s.qr_module_size, 3u);
    EXPECT_EQ(s.hri_font, s.font_a);
    EXPECT_TRUE(s.at_line_start);
    EXPECT_FALSE(s.line_has_data);
}

TEST(PrinterState, HorizontalTabMovesToTheNextStopAndWrapsPastTheLine) {
    Interp first({HT});
    EXPECT_EQ(first.state.x_dots, 96u);
    EXPECT_EQ(first.state.line_extent_dots, 96u);
    EXPECT_FALSE(first.state.at_line_start);

    // Six tabs reach 576 (the line width); the seventh prints the line and lands on 96.
    Interp wrap({HT, HT, HT, HT, HT, HT, HT});
    EXPECT_EQ(wrap.error, "");
    EXPECT_EQ(wrap.state.x_dots, 96u);
    // The wrap fed one line at the default spacing of 30. Ending at 96 and not at 0 shows that the
    // tab was applied again on the new line.
    EXPECT_EQ(wrap.state.y_dots, 30u);
    EXPECT_FALSE(wrap.state.at_line_start);

    Interp none({ESC, "D", NUL, HT});  // no stops: nothing moves
    EXPECT_EQ(none.state.x_dots, 0u);
    EXPECT_FALSE(none.state.at_line_start);
}

TEST(PrinterState, TabStopsFromEscD) {
    // The parameters count character columns, not dots: 8 x 12 = 96 and 16 x 12 = 192.
    Interp r({ESC, "D", 8, 16, NUL});
    EXPECT_EQ(r.state.tab_stops, (std::vector<std::uint32_t>{96, 192}));
    // Step = (font in force + spacing) x width magnification.
    Interp wide({ESC, "!", 0x21, ESC, " ", 2, ESC, "D", 1, 2, NUL});
    EXPECT_EQ(wide.state.tab_stops, (std::vector<std::uint32_t>{22, 44}));  // (9 + 2) x 2
    // A value not above the previous one ends the list and is read again: byte 4 is no text.
    Interp back({ESC, "D", 8, 4});
    // Offsets count from the start of the input: ESC is 0, D is 1, the accepted 8 is 2 and the
    // rejected 4 is 3.
    EXPECT_EQ(back.error, "unsupported data byte 0x04 at byte offset 3");
    // A 33rd value ends the list too.
    std::vector<std::uint8_t> many = {ESC, 'D'};
    // The values rise from 0x21 to 0x41, so none ends the list by being too small and the count
    // alone has to end it. The shift by 0x20 also makes the leftover byte printable.
    for (int i = 1; i <= 33; ++i) many.push_back(static_cast<std::uint8_t>(i + 0x20));
    Interp full(many);
    EXPECT_EQ(full.error, "");
    EXPECT_EQ(full.state.tab_stops.size(), 32u);
    EXPECT_EQ(full.state.x_dots, 12u);  // the 33rd byte ('A') printed as text
}

TEST(PrinterState, AbsoluteAndRelativePositions) {
    EXPECT_EQ(Interp({"AB", ESC, "$", 0, 0}).state.x_dots, 0u);
    EXPECT_EQ(Interp({ESC, "$", 100, 0}).state.x_dots, 100u);
    // The low byte comes first: 0x40 + 2 x 256 = 576. One more, 0x41 with 0x02, is 577 and is
    // refused.
    EXPECT_EQ(Interp({ESC, "$", 0x40, 0x02}).state.x_dots, 576u);  // exactly the width
    EXPECT_EQ(Interp({"A", ESC, "$", 0x41, 0x02}).state.x_dots, 12u);  // beyond: stays
    // Even a move to the current position takes the line out of its beginning.
    EXPECT_FALSE(Interp({ESC, "$", 0, 0}).state.at_line_start);

    PrinterProfile no_dollar = test_profile();
    no_dollar.commands.esc_dollar_after_printable_data = ApplyBehavior::Ignored;
    EXPECT_EQ(Interp({"A", ESC, "$", 100, 0}, no_dollar).state.x_dots, 12u);
    EXPECT_EQ(Interp({HT, ESC, "$", 100, 0}, no_dollar).state.x_dots, 100u);  // a tab is no data

    EXPECT_EQ(Interp({ESC, "\\", 0xFF, 0xFF}).state.x_dots, 0u);  // -1 at 0: no move
    // The offset is a signed 16-bit value, low byte first, so 0xFE 0xFF is -2. Two characters end
    // at 24, and 24 - 2 = 22.
    EXPECT_EQ(Interp({"AB", ESC, "\\", 0xFE, 0xFF}).state.x_dots, 22u);
    EXPECT_EQ(Interp({"A", ESC, "\\", 10, 0}).state.x_dots, 22u);
    EXPECT_EQ(Interp({ESC, "\\", 0x41, 0x02}).state.x_dots, 0u);  // 577: beyond the line
    PrinterProfile no_back = test_profile();
    no_back.commands.esc_backslash_negative = ApplyBehavior::Ignored;
    EXPECT_EQ(Interp({"AB", ESC, "\\", 0xFE, 0xFF}, no_back).state.x_dots, 24u);
}

TEST(PrinterState, MotionUnitsConvertParameters) {
    // GS P 0 0 restores the profile's units; other units scale later parameters only.
    Interp r({GS, "P", 101, 0, ESC, " ", 10, ESC, "3", 20, GS, "P", 0, 0, ESC, "$", 50, 0});
    // The exact quotient is about 20.1, held as whole dots. It was converted when ESC SP was read,
    // so restoring the units later does not change it.
    EXPECT_EQ(r.state.right_side_character_spacing_dots, 20u);  // 10 x 203 / 101
    EXPECT_EQ(r.state.line_spacing_dots, 20u);                  // vertical units unchanged (0 restores 203)
    EXPECT_EQ(r.state.horizontal_units, 203u);
    // With the units restored, 50 stays 50 dots; under the earlier 101 it would have become about
    // 100.
    EXPECT_EQ(r.state.x_dots, 50u);
    EXPECT_EQ(Interp({ESC, "3", 7, ESC, "2"}).state.line_spacing_dots, 30u);
}

TEST(PrinterState, LeftMarginAndPrintArea) {
    Interp margin({GS, "L", 40, 0});
    EXPECT_EQ(margin.state.left_margin_dots, 40u);
    EXPECT_EQ(margin.state.print_area_width_dots, 536u);
    EXPECT_EQ(margin.state.line.width_dots(), 536u);

    // 0xFF 0xFF asks for 65535 dots, but the margin leaves 576 - 40 = 536.
    Interp area({GS, "L", 40, 0, GS, "W", 0xFF, 0xFF});  // cut down to sheet - margin
    EXPECT_EQ(area.state.print_area_width_dots, 536u);
    // After the margin 476 dots are free, yet the narrower 200 set earlier is kept.
    Interp narrow({GS, "W", 200, 0, GS, "L", 100, 0});  // GS L never widens
    EXPECT_EQ(narrow.state.print_area_width_dots, 200u);
    EXPECT_EQ(narrow.state.left_margin_dots, 100u);
    // The bytes give 0x1000 = 4096 dots. Holding the margin at 576 leaves an area of zero, not a
    // negative one.
    Interp past({GS, "L", 0x00, 0x10});  // margin beyond the sheet is held at its width
    EXPECT_EQ(past.state.left_margin_dots, 576u);
    EXPECT_EQ(past.state.print_area_width_dots, 0u);

    Interp inside({"A", GS, "L", 0, 0, GS, "W", 100, 0});  // not at a line start: ignored
    EXPECT_EQ(inside.state.print_area_width_dots, 576u);
    EXPECT_EQ(inside.state.x_dots, 12u);
}

TEST(PrinterState, EscJFeedsOneLineAtItsOwnSpacing) {
    Interp r({"A", ESC, "J", 100});
    EXPECT_EQ(r.state.y_dots, 100u);
    EXPECT_EQ(r.state.line_spacing_dots, 30u);
    EXPECT_TRUE(r.state.at_line_start);
    PrinterProfile ignored = test_profile();
    // An ignored ESC J does not print the line either: the character stays pending at x 12 and no
    // paper is fed.
    ignored.commands.esc_j = FeedBehavior::Ignored;
    Interp none({"A", ESC, "J", 100}, ignored);
    EXPECT_EQ(none.state.y_dots, 0u);
    EXPECT_EQ(none.state.x_dots, 12u);
}

TEST(PrinterState, CutsEndSheetsOnlyAtTheBeginningOfALine) {
    Interp after_text({"A", GS, "V", 0});
    EXPECT_EQ(after_text.state.finished_sheets.size(), 0u);
    Interp after_lf({"A", LF, GS, "V", 0});
    ASSERT_EQ(after_lf.state.finished_sheets.size(), 1u);
    EXPECT_EQ(after_lf.state.finished_sheets[0].height_dots(), 30u);
    EXPECT_EQ(after_lf.state.y_dots, 0u);
    EXPECT_EQ(after_lf.state.sheet.height_dots(), 0u);
    // Modes 48 and 49 are the ASCII digits for 0 and 1. The first cut leaves an empty sheet, so
    // the second adds neither a sheet nor a warning.
    Interp twice({"A", LF, GS, "V", 48, GS, "V", 49});  // the second cut has nothing to end
    EXPECT_EQ(twice.state.finished_sheets.size(), 1u);
    EXPECT_TRUE(twice.state.warnings.empty());
}

TEST(PrinterState, CutWithoutCutterWarnsAndStillSplits) {
    PrinterProfile p = test_profile();
    p.features.paper_full_cut = false;
    p.features.paper_part_cut = false;
    p.cutter.reset();
    // Three cuts give three warnings but one sheet, because only the middle cut follows printed
    // content. The commands start at bytes 0, 5 and 8, which are the offsets the warnings report.
    Interp r({GS, "V", 0, "A", LF, GS, "V", 1, GS, "V", 66, 0}, p);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.state.warnings.size(), 3u);
    EXPECT_EQ(r.state.warnings[0].command, "GS V full cut");
    EXPECT_EQ(r.state.warnings[0].offset, 0u);
    EXPECT_EQ(r.state.warnings[1].message(),
              "GS V partial cut is not physically performed by printer profile \"test-printer\" (no cutter): the "
              "preview splits here but the paper is not cut, at byte offset 5");
    EXPECT_EQ(r.state.warnings[2].offset, 8u);
    EXPECT_EQ(r.state.finished_sheets.size(), 1u);
}

TEST(PrinterState, FeedAndCutAddsTheCutterDistance) {
    // Nothing is printed here, yet the feed of 80 dots to the cutter gives the sheet a height, so
    // this cut has something to end, unlike a plain cut on an empty sheet.
    Interp r({GS, "V", 66, 0});
    ASSERT_EQ(r.state.finished_sheets.size(), 1u);
    EXPECT_EQ(r.state.finished_sheets[0].height_dots(), 80u);
    Interp fed({"A", LF, GS, "V", 65, 20});
    ASSERT_EQ(fed.state.finished_sheets.size(), 1u);
    EXPECT_EQ(fed.state.finished_sheets[0].height_dots(), 30u + 20u + 80u);
    EXPECT_EQ(fed.state.line_spacing_dots, 30u);

    PrinterProfile no_feed = test_profile();
    // Ignoring the command drops the cut along with the feed, although the line is at its
    // beginning.
    no_feed.commands.gs_v_function_b_partial = FeedBehavior::Ignored;
    EXPECT_EQ(Interp({"A", LF, GS, "V", 66, 20}, no_feed).state.finished_sheets.size(), 0u);

    PrinterProfile broken = test_profile();
    // Only the cutter description is removed and the cut features stay as the test profile has
    // them. The feed distance is then missing and the command fails, where a profile with those
    // features off merely warns.
    broken.cutter.reset();
    EXPECT_EQ(Interp({GS, "V", 65, 0}, broken).error, "unsupported GS V cut mode 65 at byte offset 0");
}

TEST(PrinterState, SheetLimitAtTheCut) {
    std::vector<std::uint8_t> input;
    for (int i = 0; i < 32; ++i) input.insert(input.end(), {'A', LF, GS, 'V', 0});
    Interp ok(input);
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.state.finished_sheets.size(), 32u);
    // Exactly 32 sheets are accepted; the 33rd fails when its cut would finish it.
    input.insert(input.end(), {'A', LF, GS, 'V', 0});
    EXPECT_EQ(Interp(input).error, "render limit Sheets exceeded: value 33, limit 32");
}

TEST(PrinterState, DrawerPulses) {
    Interp r({ESC, "p", 0, 25, 250, ESC, "p", 49, 1, 2});
    // The connector is recorded as sent: 49 is not turned into 1.
    EXPECT_EQ(r.state.drawer_pulses, (std::vector<DrawerPulse>{{0, 25, 250}, {49, 1, 2}}));
    PrinterProfile p = test_profile();
    p.features.pulse_standard = false;
    // The connector is checked before the profile's support: 2 is reported as a bad connector even
    // with pulses turned off, while a valid 0 gets the profile error.
    EXPECT_EQ(Interp({ESC, "p", 2, 0, 0}, p).error, "unsupported ESC p drawer connector 2 at byte offset 0");
    EXPECT_EQ(Interp({ESC, "p", 0, 0, 0}, p).error,
              "ESC p drawer pulse is not supported by printer profile \"test-printer\" at byte offset 0");
}

TEST(PrinterState, InitializeResetsModesButNotTheSheet) {
    // The first line is printed at the default spacing before any mode changes, so the sheet is 30
    // dots high. ESC a comes while the line is still at its beginning, otherwise it would have no
    // effect to reset. 0xB9 sets font B, emphasis, double height, double width and underline
    // together.
    Interp r({"A", LF, ESC, "3", 50, ESC, "!", 0xB9, GS, "B", 1, ESC, "a", 1, GS, "P", 50, 50, ESC, "D", 1, NUL,
           ESC, "t", 16, ESC, "R", 2, GS, "h", 50, GS, "w", 2, GS, "H", 2, GS, "f", 1, "BC", ESC, "@"});
    const PrinterState& s = r.state;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(s.y_dots, 30u);
    EXPECT_EQ(s.sheet.height_dots(), 30u);
    EXPECT_EQ(s.x_dots, 0u);
    EXPECT_EQ(s.line.height_dots(), 0u);  // the unprinted "BC" is dropped
    EXPECT_TRUE(s.at_line_start);
    EXPECT_EQ(s.line_spacing_dots, 30u);
    EXPECT_EQ(s.font, FontChoice::A);
    EXPECT_FALSE(s.emphasized);
    EXPECT_FALSE(s.reversed);
    EXPECT_EQ(s.underline_thickness, 0);
    EXPECT_EQ(s.width_magnification, 1);
    EXPECT_EQ(s.height_magnification, 1);
    EXPECT_EQ(s.justification, kJustifyLeft);
    EXPECT_EQ(s.horizontal_units, 203u);
    // The single stop set by ESC D is discarded and the defaults return at the normal 96-dot step,
    // free of the font, size and units in force before the reset.
    EXPECT_EQ(s.tab_stops, multiples(96, 31));
    EXPECT_EQ(s.code_page, 0);
    EXPECT_EQ(s.international_character_set, 0);
    EXPECT_EQ(s.barcode_height, 162);
    EXPECT_EQ(s.barcode_module_width, 3);
    EXPECT_EQ(s.hri_position, 0);
    EXPECT_EQ(s.hri_font, s.font_a);
}

TEST(PrinterState, PrintModesAndCharacterSize) {
    // ESC ! replaces the modes it covers as a group: 0x38 turns on emphasis, double height and
    // double width, and its clear underline bit cancels the underline set just before.
    Interp modes({ESC, "-", 2, ESC, "!", 0x38});
    EXPECT_TRUE(modes.state.emphasized);
    EXPECT_EQ(modes.state.height_magnification, 2);
    EXPECT_EQ(modes.state.width_magnification, 2);
    EXPECT_EQ(modes.state.font, FontChoice::A);
    EXPECT_EQ(modes.state.underline_thickness, 0);
    Interp cleared({ESC, "!", 0x38, ESC, "-", 50, ESC, "!", 0});
    EXPECT_FALSE(cleared.state.emphasized);
    EXPECT_EQ(cleared.state.width_magnification, 1);
    EXPECT_EQ(cleared.state.underline_thickness, 0);
    EXPECT_EQ(Interp({ESC, "-", 50}).state.underline_thickness, 2);
    // The high half of the byte sets width and the low half height, each as the factor minus one:
    // 0x11 gives 2 by 2 and 0x77 gives 8 by 8. With 0x88 the width remains 1.
    EXPECT_EQ(Interp({GS, "!", 0x11}).state.width_magnification, 2);
    EXPECT_EQ(Interp({GS, "!", 0x77}).state.height_magnification, 8);
    EXPECT_EQ(Interp({GS, "!", 0x88}).state.width_magnification, 1);
    EXPECT_EQ(Interp({ESC, "R", 17}).state.international_character_set, 17);
    EXPECT_EQ(Interp({GS, "H", 51}).state.hri_position, 3);
    EXPECT_EQ(Interp({GS, "f", 49}).state.hri_font, test_profile().fonts.b);
}

TEST(PrinterState, JustificationOnlyAtTheBeginningOfALine) {
    EXPECT_EQ(Interp({"A", ESC, "a", 1}).state.justification, kJustifyLeft);
    EXPECT_EQ(Interp({"A", LF, ESC, "a", 49}).state.justification, kJustifyCenter);
    // The value is checked even where the command would have no effect: mid-line, a valid 1 is
    // ignored but 3 is still an error.
    EXPECT_EQ(Interp({"A", ESC, "a", 3}).error, "unsupported justification 3 at byte offset 1");
}

TEST(PrinterState, CodeTableSelection) {
    Interp r({ESC, "t", 20});
    // A table the profile lists without a known encoding can still be selected; the name is then
    // set while the encoding stays empty.
    EXPECT_EQ(r.state.code_page, 20);
    ASSERT_NE(r.state.code_page_name, nullptr);
    EXPECT_EQ(*r.state.code_page_name, "Unknown");
    EXPECT_FALSE(r.state.code_page_encoding);
    Interp bad({ESC, "t", 16, ESC, "t", 99});
    EXPECT_EQ(bad.error, "unsupported code page 99 (<not present in printer profile>) at byte offset 3");
    // The failed selection leaves the earlier table 16 in force.
    EXPECT_EQ(bad.state.code_page, 16);
}

}  // namespace
}  // namespace kestrove::render

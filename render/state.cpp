/*
 * Holds the operations that change a render's PrinterState: setup, reset, positions, margins,
 * tabs, feeds, cuts and drawer pulses. build_printer_state copies the profile's settings once, and
 * the commands then work on that state, turning motion units into dots. Printed lines go through
 * print_line onto the sheet in progress; a cut or the end of the stream moves that sheet to the
 * finished ones and starts an empty one. The at_line_start flag links the functions: margins, area
 * width and cuts take effect only while it is set, and positioning or tabbing clears it.
 */
#include "render/state.h"

#include <algorithm>

#include "render/command.h"
#include "render/saturating.h"
#include "render/surface/png.h"
#include "render/text.h"

namespace kestrove::render {

namespace {

// One stop every 8 columns of font A: a 12-dot cell gives 96, 192, 288 and so on. Counting starts
// at 1 because a stop at 0 could never lie to the right of the position.
std::vector<std::uint32_t> make_default_tab_stops(const Font& font_a) {
    std::vector<std::uint32_t> stops;
    stops.reserve(kDefaultTabStopCount);
    for (std::uint32_t i = 1; i <= kDefaultTabStopCount; ++i) stops.push_back(sat_mul(sat_mul(8, i), font_a.cell_width_dots));
    return stops;
}

// Multiplies before dividing, so that the fraction is lost only once, rounding down: 10 units at
// 203 dpi and 180 units per inch give 2030 / 180 = 11 dots, where dividing first would give 0.
std::uint32_t convert(std::uint64_t n, std::uint32_t dpi, std::uint32_t units) {
    if (units == 0) return 0;  // never: the profile's units are positive and GS P never stores 0
    return sat_narrow(sat_mul64(n, dpi) / units);
}

// Replaces the line buffer by an empty one of the print area width (ESC @, GS L, GS W).
void replace_line_buffer(PrinterState& state) {
    empty_line_buffer(state);
    // A buffer that already has the right width is kept; a new surface is made only when the width
    // has changed.
    if (state.line.width_dots() != state.print_area_width_dots)
        state.line = MonoSurface(state.print_area_width_dots, state.scale, state.antialias);
    state.x_dots = 0;
    state.line_extent_dots = 0;
    state.line_has_data = false;
    if (state.observer) state.observer->line_replaced();
}

}  // namespace

std::uint32_t horizontal_units_to_dots(const PrinterState& state, std::uint64_t n) {
    return convert(n, state.dpi_x, state.horizontal_units);
}

std::uint32_t vertical_units_to_dots(const PrinterState& state, std::uint64_t n) {
    return convert(n, state.dpi_y, state.vertical_units);
}

PrinterState build_printer_state(const PrinterProfile& profile, const RenderOptions& options) {
    PrinterState s;
    const std::uint32_t width = profile.geometry.printable_width_dots;
    const std::uint32_t scale = options.scale.value();
    s.profile_id = profile.id;
    s.sheet = MonoSurface(width, scale, options.antialias);
    s.line = MonoSurface(width, scale, options.antialias);
    // Room for a line of text up front: no growth of these while the sheet grows.
    s.line_drawings.pending.reserve(256);
    s.line_drawings.printed.reserve(256);
    s.limits = options.limits;
    s.sheet_width_dots = width;
    s.dpi_x = profile.geometry.dpi_x;
    s.dpi_y = profile.geometry.dpi_y;
    // The defaults are kept beside the current values, so that ESC @ and a zero in GS P can
    // restore them without the profile.
    s.default_horizontal_units = s.horizontal_units = profile.motion.horizontal_units_per_inch;
    s.default_vertical_units = s.vertical_units = profile.motion.vertical_units_per_inch;
    s.eight_dot_vertical_pitch_dots = profile.column_bit_image.eight_dot_vertical_pitch_dots;
    if (profile.cutter) s.cutter_distance_dots = profile.cutter->print_head_to_cutter_dots;
    s.print_area_width_dots = width;
    s.line_spacing_dots = s.default_line_spacing_dots = profile.defaults.line_spacing_dots;
    s.font_a = profile.fonts.a;
    s.font_b = profile.fonts.b;
    s.default_tab_stops = make_default_tab_stops(s.font_a);
    s.tab_stops = s.default_tab_stops;
    // Points into the profile, which must therefore outlive the state. Set before
    // select_code_page, which looks the number up through it.
    s.code_pages = &profile.code_pages;
    s.default_code_page = profile.defaults.code_page;
    select_code_page(s, s.default_code_page);
    s.international_character_set = s.default_international_character_set =
        profile.defaults.international_character_set;
    s.hri_font = s.font_a;
    s.command_behavior = profile.commands;
    s.carriage_return = profile.defaults.carriage_return;
    s.profile_features = profile.features;
    s.scale = scale;
    s.antialias = options.antialias;
    return s;
}

// Puts settings back to their defaults and discards the unprinted line, stored graphics and QR
// data. The sheet in progress, its vertical position, the finished sheets, pulses and warnings
// stay, so a reset in mid-stream does not start a new sheet.
void initialize_printer(PrinterState& s) {
    s.left_margin_dots = 0;
    // Must come before replace_line_buffer, which sizes the new line from this width.
    s.print_area_width_dots = s.sheet_width_dots;
    replace_line_buffer(s);
    s.line_height_dots = 0;
    s.at_line_start = true;
    s.line_spacing_dots = s.default_line_spacing_dots;
    s.horizontal_units = s.default_horizontal_units;
    s.vertical_units = s.default_vertical_units;
    s.font = FontChoice::A;
    s.emphasized = false;
    s.reversed = false;
    s.underline_thickness = 0;
    s.width_magnification = s.height_magnification = 1;
    s.right_side_character_spacing_dots = 0;
    s.justification = kJustifyLeft;
    select_code_page(s, s.default_code_page);
    s.international_character_set = s.default_international_character_set;
    s.tab_stops = s.default_tab_stops;
    s.qr_error_correction = 0;
    s.hri_position = 0;
    s.qr_module_size = 3;
    s.barcode_height = 162;
    s.barcode_module_width = 3;
    s.hri_font = s.font_a;
    s.graphics_store.reset();
    s.qr_store.reset();
    s.after_raster_image = false;
}

// Turns columns into dots with the font, spacing and magnification of this moment; later style
// changes do not move the stops. With a 12-dot cell, no spacing and double width, column 8 lands
// at 8 * 24 = 192. An empty list clears all stops, after which a tab does not move. The columns
// must ascend, because move_to_next_tab searches the stops by bisection.
void set_tab_stops(PrinterState& state, std::span<const std::uint8_t> columns) {
    const std::uint32_t step = sat_mul(sat_add(state.font_in_force().cell_width_dots, state.right_side_character_spacing_dots),
                                       state.width_magnification);
    state.tab_stops.clear();
    for (std::uint8_t c : columns) state.tab_stops.push_back(sat_mul(c, step));
}

// Null when there is no table or the number is not in it; otherwise the name stays owned by the
// profile's map.
const std::string* find_code_page(const PrinterState& state, std::uint8_t number) {
    if (!state.code_pages) return nullptr;
    auto it = state.code_pages->find(number);
    return it == state.code_pages->end() ? nullptr : &it->second;
}

// Does not reject an unknown number: it is stored with a null name and no encoding.
void select_code_page(PrinterState& state, std::uint8_t number) {
    state.code_page = number;
    state.code_page_name = find_code_page(state, number);
    state.code_page_encoding = state.code_page_name ? find_encoding(*state.code_page_name) : std::nullopt;
}

// Feeds by lending print_line another line spacing for one line. The real spacing is put back
// before the result is returned, so a failure does not leave the borrowed one behind.
RenderResult<void> feed_motion_units(PrinterState& state, std::uint8_t n) {
    if (state.command_behavior.esc_j == FeedBehavior::Ignored) return {};
    const std::uint32_t kept = state.line_spacing_dots;
    state.line_spacing_dots = vertical_units_to_dots(state, n);
    auto printed = print_line(state, 1);
    state.line_spacing_dots = kept;
    return printed;
}

void set_absolute_position(PrinterState& state, std::uint16_t n) {
    // Cleared before any test, so even a move that is then ignored makes a following GS L, GS W or
    // cut do nothing.
    state.at_line_start = false;
    if (state.line_has_data && state.command_behavior.esc_dollar_after_printable_data == ApplyBehavior::Ignored) return;
    const std::uint32_t x = horizontal_units_to_dots(state, n);
    // A target past the print area leaves the position as it was instead of clamping it; the right
    // edge itself is allowed.
    if (x <= state.line.width_dots()) state.x_dots = x;
}

void set_relative_position(PrinterState& state, std::uint16_t n) {
    state.at_line_start = false;
    // The argument is a two's complement 16-bit number: 0xFFF6 means 10 units to the left.
    const auto signed_n = static_cast<std::int16_t>(n);
    std::uint32_t x = 0;
    if (signed_n < 0) {
        if (state.command_behavior.esc_backslash_negative == ApplyBehavior::Ignored) return;
        // Negated in 32 bits, since -32768 has no positive counterpart in 16. A move past the left
        // edge is dropped, not cut short at 0.
        const std::uint32_t d = horizontal_units_to_dots(state, static_cast<std::uint64_t>(-std::int32_t{signed_n}));
        if (state.x_dots < d) return;
        x = state.x_dots - d;
    } else {
        const std::uint64_t sum = std::uint64_t{state.x_dots} + horizontal_units_to_dots(state, n);
        if (sum > 0xFFFFFFFFULL) return;
        x = static_cast<std::uint32_t>(sum);
    }
    if (x <= state.line.width_dots()) state.x_dots = x;
}

// The print area shrinks to fit beside the margin but does not grow back: on a 576-dot sheet a
// margin of 100 leaves 476, and a later margin of 0 keeps 476 until GS W or ESC @ widens it.
void set_left_margin(PrinterState& state, std::uint16_t n) {
    if (!state.at_line_start) return;
    state.left_margin_dots = std::min(horizontal_units_to_dots(state, n), state.sheet_width_dots);
    state.print_area_width_dots =
        std::min(sat_sub(state.sheet_width_dots, state.left_margin_dots), state.print_area_width_dots);
    replace_line_buffer(state);
}

void set_print_area_width(PrinterState& state, std::uint16_t n) {
    if (!state.at_line_start) return;
    // Limited to what the margin leaves: at most 476 dots on a 576-dot sheet with a margin of 100.
    state.print_area_width_dots =
        std::min(horizontal_units_to_dots(state, n), sat_sub(state.sheet_width_dots, state.left_margin_dots));
    replace_line_buffer(state);
}

// Zero selects the default for that axis alone, which also keeps zero out of the divisor in
// convert.
void set_motion_units(PrinterState& state, std::uint8_t x, std::uint8_t y) {
    state.horizontal_units = x == 0 ? state.default_horizontal_units : x;
    state.vertical_units = y == 0 ? state.default_vertical_units : y;
}

namespace {

// Moves the sheet in progress to the finished ones, after the sheet-count limit test.
RenderResult<void> end_sheet(PrinterState& state) {
    // Tested before anything changes. With a limit of 32, the 33rd sheet fails and the error
    // reports 33.
    if (state.finished_sheets.size() >= state.limits.max_sheets)
        return fail(error::LimitExceeded{RenderLimitKind::Sheets, sat_add64(state.finished_sheets.size(), 1),
                                         state.limits.max_sheets});
    // Counted while the sheet still has its size; check_sheet_growth adds this sum to the sheet in
    // progress.
    state.finished_dots = sat_add64(state.finished_dots, sat_mul64(state.sheet.width_dots(), state.sheet.height_dots()));
    state.sheet.seal();
    state.finished_sheets.push_back(std::move(state.sheet));
    state.sheet = MonoSurface(state.sheet_width_dots, state.scale, state.antialias);
    // Needs both steps above: the finished count is now the new sheet's index, and state.sheet is
    // the new, empty surface.
    send_sheet_to_its_sink(state);
    forget_printed_line(state);
    state.y_dots = 0;
    if (state.observer) state.observer->sheet_finished();
    return {};
}

}  // namespace

// Connects the sheet in progress to its sink, numbered from 0 by the count of finished sheets.
// Without sinks, or when none is given for this sheet, the surface is left as it is.
void send_sheet_to_its_sink(PrinterState& state) {
    if (!state.sinks) return;
    if (PngSink* sink = state.sinks->sink_for(state.finished_sheets.size()))
        state.sheet.send_rows_to(png_file_writer(*sink, state.sheet.width_subpixels(), state.sheet.antialias()));
}

RenderResult<void> cut_sheet(PrinterState& state, bool partial, std::uint64_t offset) {
    if (!state.at_line_start) return {};
    const bool can_cut = partial ? state.profile_features.paper_part_cut : state.profile_features.paper_full_cut;
    // A profile that lacks this cut only adds a warning; the sheet still ends here, so the output
    // is divided where the stream asked for it.
    if (!can_cut)
        state.warnings.push_back(
            RenderWarning{state.profile_id, partial ? "GS V partial cut" : "GS V full cut", offset});
    // An empty sheet is not ended, so two cuts in a row produce one sheet.
    if (state.sheet.height_dots() == 0) return {};
    return end_sheet(state);
}

RenderResult<void> feed_and_cut(PrinterState& state, std::uint8_t m, std::uint8_t n, std::uint64_t offset) {
    if (!state.at_line_start) return {};
    const FeedBehavior behavior =
        m == 65 ? state.command_behavior.gs_v_function_b_full : state.command_behavior.gs_v_function_b_partial;
    if (behavior != FeedBehavior::Feed) return {};
    std::uint32_t feed = vertical_units_to_dots(state, n);
    // With a cutter, the paper must also travel from the print head to the blade, or the cut would
    // go through the last lines: a feed of 20 dots and a distance of 100 make 120. A profile that
    // can cut but gives no distance is an error.
    if (state.profile_features.paper_full_cut || state.profile_features.paper_part_cut) {
        if (!state.cutter_distance_dots) return fail(error::UnsupportedCutMode{m, offset});
        feed = sat_add(feed, *state.cutter_distance_dots);
    }
    const std::uint32_t kept = state.line_spacing_dots;
    state.line_spacing_dots = feed;
    auto printed = print_line(state, 1);
    // Restored before the failure test, so both outcomes leave the normal spacing in force.
    state.line_spacing_dots = kept;
    if (!printed) return printed;
    return cut_sheet(state, m == 66, offset);
}

RenderResult<void> pulse_drawer(PrinterState& state, std::uint8_t m, std::uint8_t t1, std::uint8_t t2,
                                std::uint64_t offset) {
    // The connector is tested before the profile, so a bad one is reported as such even where
    // pulses are unsupported. 48 and 49 are the ASCII digits 0 and 1; the pulse records m as
    // received.
    if (m != 0 && m != 1 && m != 48 && m != 49) return fail(error::UnsupportedDrawerConnector{m, offset});
    if (!state.profile_features.pulse_standard)
        return fail(error::CommandUnsupportedByProfile{"ESC p drawer pulse", state.profile_id, offset});
    state.drawer_pulses.push_back(DrawerPulse{m, t1, t2});
    return {};
}

RenderResult<void> move_to_next_tab(PrinterState& state) {
    state.at_line_start = false;
    const auto& stops = state.tab_stops;
    // Finds the first stop strictly to the right, so a tab at 96 goes on to 192 rather than
    // staying put. With none left the position is unchanged.
    auto next = std::upper_bound(stops.begin(), stops.end(), state.x_dots);
    if (next == stops.end()) return {};
    const std::uint32_t width = state.line.width_dots();
    if (*next <= width) {
        state.x_dots = *next;
        // The skipped space counts towards the line's extent even if nothing is printed after it.
        state.line_extent_dots = std::max(state.line_extent_dots, *next);
        return {};
    }
    // The next stop lies beyond the print area, so the line is printed and the tab continues on a
    // new one.
    KESTROVE_TRY(print_line(state, 1));
    state.at_line_start = false;
    // The stops are ascending, so the first one that fits is the first of the list, if any.
    if (!stops.empty() && stops.front() <= width) {
        state.x_dots = stops.front();
        state.line_extent_dots = stops.front();
    }
    return {};
}

// Ends the last sheet as a cut would, if it has any rows. Data still in the line buffer is
// dropped, not printed. The finished sheets are moved out, so this is the last call on a state.
RenderResult<std::vector<MonoSurface>> finish_render(PrinterState& state) {
    if (state.sheet.height_dots() > 0) KESTROVE_TRY(end_sheet(state));
    empty_line_buffer(state);
    return std::move(state.finished_sheets);
}

// Tests the height a sheet is about to reach, before it grows; a value equal to a limit passes.
// The total covers the finished sheets and this one at its full new height: 576000 finished dots
// plus 1000 rows of 576 make 1152000.
RenderResult<void> check_sheet_growth(const PrinterState& state, std::uint32_t bottom) {
    if (bottom > state.limits.max_sheet_height_dots)
        return fail(error::LimitExceeded{RenderLimitKind::SheetHeightDots, bottom, state.limits.max_sheet_height_dots});
    const std::uint64_t total = sat_add64(state.finished_dots, sat_mul64(bottom, state.sheet.width_dots()));
    if (total > state.limits.max_total_dots)
        return fail(error::LimitExceeded{RenderLimitKind::TotalDots, total, state.limits.max_total_dots});
    return {};
}

// Closes a paint made straight onto the sheet instead of through the line buffer. It leaves the
// position below the painted rows and at the beginning of a line, so a margin or cut may follow
// directly. It tests no limit itself.
void finish_direct_paint(PrinterState& state, std::uint32_t bottom) {
    state.sheet.grow_rows(bottom);
    state.y_dots = bottom;
    state.sheet.seal_rows_above(bottom);
    state.x_dots = 0;
    state.line_extent_dots = 0;
    state.line_has_data = false;
    state.at_line_start = true;
}

}  // namespace kestrove::render

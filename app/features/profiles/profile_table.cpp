/*
 * Renders profile summaries as plain text, either as an aligned table with one row per profile or
 * as a labelled sheet for a single one. The table is built in two passes: all cells are made first
 * and the widest of each column is found, then the rows are padded and joined. Both forms take the
 * summaries as they are and return a new string without a final line break.
 */
#include "app/features/profiles/profile_table.h"

#include "app/platform/utf8_text.h"
#include "app/core/value_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrove {
namespace {

// Rounds to one decimal and keeps it for whole values, so 79.96 and 80 both print as "80.0".
std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::string_view yes_no(bool value) { return value ? "yes" : "no"; }

std::string barcode_list(const BarcodeSystemSet& set) {
    if (set.empty()) return "none";
    std::string out;
    for (const BarcodeSystem system : set) {
        if (!out.empty()) out += ", ";
        out += barcode_system_name(system);
    }
    return out;
}

// Unicode white space at the end of a line is dropped.
void trim_trailing_whitespace(std::string& line) {
    // at counts the bytes passed so far, and end is the position just after the last character
    // worth keeping. For "ab  " end stays at 2, and a line of white space alone shrinks to
    // nothing. An invalid byte counts as visible and is kept.
    std::size_t end = 0, at = 0;
    for_each_utf8(
        line,
        [&](char32_t c, std::string_view bytes) {
            at += bytes.size();
            if (!is_unicode_white_space(c)) end = at;
        },
        [&](unsigned char) { end = ++at; });
    line.resize(end);
}

// The eleven cells of a table row: PROFILE VENDOR MODEL CAL PAPER PRINT DOTS DPI CUT BC QR.
std::array<std::string, 11> profile_table_cells(const ProfileSummary& s) {
    constexpr std::string_view kCheck = "\u2713";
    constexpr std::string_view kDash = "\u2013";
    std::string barcodes;
    if (!s.function_a.empty() && !s.function_b.empty()) {
        barcodes = "A\u00B7B";
    } else if (!s.function_a.empty()) {
        barcodes = "A";
    } else if (!s.function_b.empty()) {
        barcodes = "B";
    } else {
        barcodes = kDash;
    }
    // The order must match the header row in format_profile_table. DPI shows the horizontal figure
    // only, and CUT is ticked for either kind of cut.
    return {
        s.id,
        s.vendor,
        s.model,
        std::string(provenance_symbol(s.source)),
        one_decimal(s.paper_width_mm),
        one_decimal(s.printable_width_mm),
        std::to_string(s.printable_width_dots),
        std::to_string(s.dpi_x),
        std::string(s.paper_full_cut || s.paper_part_cut ? kCheck : kDash),
        barcodes,
        std::string(s.qr_code ? kCheck : kDash),
    };
}

}  // namespace

std::string format_profile_table(const std::vector<ProfileSummary>& summaries) {
    std::vector<std::array<std::string, 11>> rows;
    rows.push_back({"PROFILE", "VENDOR", "MODEL", "CAL", "PAPER", "PRINT", "DOTS", "DPI", "CUT", "BC", "QR"});
    for (const auto& s : summaries) rows.push_back(profile_table_cells(s));
        std::array<std::size_t, 11> widths{};
    for (const auto& row : rows) {
        // Width is counted in characters because the check mark takes three bytes in UTF-8 but one
        // place on screen. The header is among the rows, so a column is at least as wide as its
        // title.
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], text_width(row[i], WidthRule::Characters));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            line += row[i];
            // The subtraction cannot go below zero, since the column width is the maximum over
            // these same cells under the same rule.
            line.append(widths[i] - text_width(row[i], WidthRule::Characters), ' ');
        }
        // The last column is padded like the others: a check mark under "QR" gets one space, which
        // is removed here.
        trim_trailing_whitespace(line);
        out += line;
        out += '\n';
    }
    // The last row already ended its line, so the leading line break leaves an empty line before
    // the legend.
    out += "\nCAL: \u2713 calibrated \u00B7 ~ synthesized \u00B7 \u25CB virtual   PAPER/PRINT mm, DOTS printable";
    return out;
}

std::string format_profile_details(const ProfileSummary& s) {
    // Labels are padded by hand to 18 characters so the values line up; a new label must keep that
    // width. Empty entries become blank lines between the groups.
    std::vector<std::string> lines = {
        fmt::format("{} \u2014 {} {}", s.id, s.vendor, s.model),
        fmt::format("source:           {} {}", to_string(s.source), provenance_symbol(s.source)),
        fmt::format("sha256:           {}", s.canonical_profile_sha256),
        "",
        fmt::format("paper width:      {} mm", one_decimal(s.paper_width_mm)),
        fmt::format("printable width:  {} mm ({} dots)", one_decimal(s.printable_width_mm), s.printable_width_dots),
        fmt::format("resolution:       {} x {} dpi", s.dpi_x, s.dpi_y),
        "",
        fmt::format("font a:           {}x{} dots, baseline {}", s.font_a.cell_width_dots, s.font_a.cell_height_dots,
                    s.font_a.baseline_dots),
        fmt::format("font b:           {}x{} dots, baseline {}", s.font_b.cell_width_dots, s.font_b.cell_height_dots,
                    s.font_b.baseline_dots),
        "",
        fmt::format("code pages:       {}", s.code_page_count),
        "",
        fmt::format("graphics:         {}", yes_no(s.graphics)),
        fmt::format("cut:              full {} \u00B7 partial {}", yes_no(s.paper_full_cut), yes_no(s.paper_part_cut)),
        fmt::format("qr code:          {}", yes_no(s.qr_code)),
        fmt::format("drawer pulse:     {}", yes_no(s.pulse_standard)),
        fmt::format("barcodes (a):     {}", barcode_list(s.function_a)),
        fmt::format("barcodes (b):     {}", barcode_list(s.function_b)),
    };
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace kestrove

#pragma once
// The printer profile record: how one printer model prints. Plain values, no I/O.
//
// Records come only from the built-in catalog (app/features/profiles/), which validates them
// when it loads them, so readers may rely on:
//   - printable_width_dots, dpi_x, dpi_y, both motion units, eight_dot_vertical_pitch_dots and
//     the cell width and height of both fonts are greater than 0;
//   - cutter->print_head_to_cutter_dots > 0 when a cutter is present, and a profile with
//     paper_full_cut or paper_part_cut has a cutter;
//   - each font's baseline_dots < cell_height_dots;
//   - defaults.international_character_set <= 17 and defaults.code_page is a key of code_pages;
//   - features.barcodes.function_a holds only form A systems (UpcA .. Codabar).
// The catalog owns every record for the whole run; everyone else holds a const reference.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "render/barcode/barcode_system_table.h"

namespace kestrove {

// How a profile was obtained.
enum class ProfileSource : std::uint8_t {
    Upstream,         // "upstream": upstream capability data, calibrated
    UpstreamDefault,  // "upstream_default": upstream capability data, synthesized values
    Reference,        // "reference": the virtual reference printer
};

struct Geometry {
    std::uint32_t printable_width_dots = 0;  // width of the printable area
    std::uint32_t dpi_x = 0;
    std::uint32_t dpi_y = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct CutterGeometry {
    // Extra feed of GS V function B before the cut.
    std::uint32_t print_head_to_cutter_dots = 0;
    friend bool operator==(const CutterGeometry&, const CutterGeometry&) = default;
};

struct MotionUnits {
    // n horizontal units are n * dpi_x / horizontal_units_per_inch dots.
    std::uint32_t horizontal_units_per_inch = 0;
    // n vertical units are n * dpi_y / vertical_units_per_inch dots.
    std::uint32_t vertical_units_per_inch = 0;
    friend bool operator==(const MotionUnits&, const MotionUnits&) = default;
};

struct ColumnBitImage {
    // Printer dot rows per image dot in the 8-dot modes of ESC * (m 0 and 1).
    std::uint32_t eight_dot_vertical_pitch_dots = 0;
    friend bool operator==(const ColumnBitImage&, const ColumnBitImage&) = default;
};

enum class ApplyBehavior : std::uint8_t { Apply, Ignored };               // "apply", "ignored"
enum class FeedBehavior : std::uint8_t { Feed, Ignored };                 // "feed", "ignored"
enum class CarriageReturnBehavior : std::uint8_t { Ignored, LineFeed };   // "ignored", "line_feed"

// The six command behaviours in which printers differ.
struct CommandBehavior {
    ApplyBehavior esc_backslash_negative = ApplyBehavior::Apply;           // ESC \ with a negative amount
    ApplyBehavior esc_dollar_after_printable_data = ApplyBehavior::Apply;  // ESC $ once the line holds data
    FeedBehavior esc_j = FeedBehavior::Feed;                               // ESC J n
    FeedBehavior gs_v_0_following_lf = FeedBehavior::Feed;                 // LF right after GS v 0
    FeedBehavior gs_v_function_b_full = FeedBehavior::Feed;                // GS V 65
    FeedBehavior gs_v_function_b_partial = FeedBehavior::Feed;             // GS V 66
    friend bool operator==(const CommandBehavior&, const CommandBehavior&) = default;
};

// Settings in force at power-on and after ESC @.
struct PrinterDefaults {
    std::uint32_t line_spacing_dots = 0;
    std::uint8_t code_page = 0;                    // ESC t n; a key of PrinterProfile::code_pages
    std::uint8_t international_character_set = 0; // ESC R n; 0 to 17
    CarriageReturnBehavior carriage_return = CarriageReturnBehavior::Ignored;
    friend bool operator==(const PrinterDefaults&, const PrinterDefaults&) = default;
};

struct Font {
    std::uint32_t cell_width_dots = 0;
    std::uint32_t cell_height_dots = 0;
    std::uint32_t baseline_dots = 0;  // from the top of the cell; < cell_height_dots
    friend bool operator==(const Font&, const Font&) = default;
};

struct Fonts {
    Font a;  // selected at start
    Font b;  // ESC ! bit 0, ESC M
    friend bool operator==(const Fonts&, const Fonts&) = default;
};

// Ordered by BarcodeSystem value.
using BarcodeSystemSet = std::set<BarcodeSystem>;

struct BarcodeCapabilities {
    BarcodeSystemSet function_a;  // GS k m 0..6 (data ended by NUL)
    BarcodeSystemSet function_b;  // GS k m 65..79 (data preceded by its length)
    friend bool operator==(const BarcodeCapabilities&, const BarcodeCapabilities&) = default;
};

struct Features {
    BarcodeCapabilities barcodes;
    bool bit_image_column = false;  // ESC *
    bool bit_image_raster = false;  // GS v 0
    bool graphics = false;          // GS ( L and GS 8 L
    bool paper_full_cut = false;    // GS V full cut
    bool paper_part_cut = false;    // GS V partial cut
    bool pulse_standard = false;    // ESC p
    bool qr_code = false;           // GS ( k
    friend bool operator==(const Features&, const Features&) = default;
};

// Code-page number (ESC t n) -> encoding name, in ascending number order. Names may be ones the
// renderer cannot decode (for example "KATAKANA" or "Unknown").
using CodePageMap = std::map<std::uint8_t, std::string>;

// One catalog profile; fields in catalog (and canonical-form) order.
struct PrinterProfile {
    std::uint32_t schema_version = 1;
    std::string id;  // as passed to --profile, compared byte for byte
    ProfileSource source = ProfileSource::UpstreamDefault;
    Geometry geometry;
    std::optional<CutterGeometry> cutter;  // absent when the printer has no cutter
    MotionUnits motion;
    ColumnBitImage column_bit_image;
    CommandBehavior commands;
    PrinterDefaults defaults;
    Fonts fonts;
    Features features;
    CodePageMap code_pages;
    std::string vendor;
    std::string model;
    std::uint32_t paper_width_tenths_mm = 0;  // 800 is 80.0 mm
    std::string canonical_profile_sha256;     // 64 lower-case hex digits
    friend bool operator==(const PrinterProfile&, const PrinterProfile&) = default;
};

}  // namespace kestrove

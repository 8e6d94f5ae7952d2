#pragma once
// A printer profile and helpers for the renderer's own tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "render/profile.h"
#include "render/render.h"

namespace kestrove::render::testing {

// 576 dots at 203 dpi with motion units equal to the dpi (one unit is one dot), font A 12x24,
// font B 9x17, line spacing 30, every feature and barcode system, a cutter 80 dots away.
inline PrinterProfile test_profile() {
    PrinterProfile p;
    p.id = "test-printer";
    p.geometry = {576, 203, 203};
    p.cutter = CutterGeometry{80};
    p.motion = {203, 203};
    p.column_bit_image = {3};
    p.defaults.line_spacing_dots = 30;
    p.defaults.code_page = 0;
    p.defaults.international_character_set = 0;
    p.defaults.carriage_return = CarriageReturnBehavior::Ignored;
    p.fonts.a = {12, 24, 20};
    p.fonts.b = {9, 17, 14};
    p.features.bit_image_column = true;
    p.features.bit_image_raster = true;
    p.features.graphics = true;
    p.features.paper_full_cut = true;
    p.features.paper_part_cut = true;
    p.features.pulse_standard = true;
    p.features.qr_code = true;
    for (std::size_t i = 0; i < kBarcodeSystemCount; ++i) {
        if (i < kFormABarcodeSystemCount) p.features.barcodes.function_a.insert(static_cast<BarcodeSystem>(i));
        p.features.barcodes.function_b.insert(static_cast<BarcodeSystem>(i));
    }
    p.code_pages = {{0, "CP437"}, {16, "CP1252"}, {20, "Unknown"}};
    p.canonical_profile_sha256 = std::string(64, 'a');
    return p;
}

// The test profile with one feature switched off.
inline PrinterProfile test_profile_without(bool Features::*feature) {
    PrinterProfile p = test_profile();
    p.features.*feature = false;
    return p;
}

inline RenderScale scale_of(std::uint32_t value) { return validate_render_scale(value).value(); }

inline RenderOptions options(std::uint32_t scale = 1, bool antialias = false) {
    return standard_render_options(scale_of(scale), antialias);
}

// Bytes from a mix of text and numbers: bytes({"AB", 0x0A}) is 'A' 'B' LF.
struct Piece {
    std::string text;
    Piece(const char* s) : text(s) {}
    Piece(std::string_view s) : text(s) {}
    Piece(int byte) : text(1, static_cast<char>(byte)) {}
};
inline std::vector<std::uint8_t> bytes(std::initializer_list<Piece> pieces) {
    std::vector<std::uint8_t> out;
    for (const Piece& p : pieces) out.insert(out.end(), p.text.begin(), p.text.end());
    return out;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline constexpr int ESC = 0x1B, GS = 0x1D, LF = 0x0A, CR = 0x0D, HT = 0x09, NUL = 0x00;

// A stream that must fail: its name in the report, and what the test expects of the error (its
// name, or a part of its message), under the test profile unless the case names another.
struct FailingStream {
    const char* name;
    std::vector<std::uint8_t> input;
    std::string expected;
    PrinterProfile profile = test_profile();
};

// Rendering that must succeed; the error message is kept for the failure report.
struct Rendered {
    bool ok = false;
    std::string error;
    RenderOutput output;
};
inline Rendered run(const std::vector<std::uint8_t>& input, const PrinterProfile& profile = test_profile(),
                    const RenderOptions& opts = options()) {
    auto result = render(input, profile, opts);
    Rendered r;
    r.ok = result.has_value();
    if (r.ok) r.output = std::move(result).value();
    else r.error = result.error().message();
    return r;
}

// The message of a render that must fail ("" when it succeeded).
inline std::string error_of(const std::vector<std::uint8_t>& input, const PrinterProfile& profile = test_profile(),
                            const RenderOptions& opts = options()) {
    auto result = render(input, profile, opts);
    return result ? std::string() : result.error().message();
}

// Rows of a surface as text, one character per dot ('#' ink, '.' white), sampled at each dot's
// top left subpixel; for geometry checks.
inline std::string ascii_rows(const MonoSurface& s, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                              std::uint32_t h) {
    std::string out;
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
        for (std::uint32_t x = x0; x < x0 + w; ++x)
            out += s.subpixel(x * s.scale(), std::uint64_t{y} * s.scale()) ? '#' : '.';
        out += '\n';
    }
    return out;
}

// The ink columns [first, last] of dot row y, or {-1, -1} for a blank row.
inline std::pair<int, int> ink_span(const MonoSurface& s, std::uint32_t y) {
    int first = -1, last = -1;
    for (std::uint32_t x = 0; x < s.width_dots(); ++x)
        if (s.subpixel(x * s.scale(), std::uint64_t{y} * s.scale())) {
            if (first < 0) first = static_cast<int>(x);
            last = static_cast<int>(x);
        }
    return {first, last};
}

}  // namespace kestrove::render::testing

#pragma once
// PrinterState: everything the interpreter knows while it walks one byte stream. Built once per
// render from the profile and the options, changed only by the commands, dropped at the end.
// Positions and sizes are printer dots, unsigned 32-bit, saturating.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/codepage.h"
#include "render/glyph_cache.h"
#include "render/png_sink.h"
#include "render/profile.h"
#include "render/render.h"
#include "render/surface/mono.h"
#include "render/symbols/qr_matrix.h"

namespace kestrove::render {

class RenderObserver;

enum class FontChoice : std::uint8_t { A, B };

// Justification values as ESC a stores them.
inline constexpr std::uint8_t kJustifyLeft = 0;
inline constexpr std::uint8_t kJustifyCenter = 1;
inline constexpr std::uint8_t kJustifyRight = 2;

// A raster picture's size and scaling, for data of height_dots rows of width_bytes, MSB
// leftmost, 1 = ink.
struct RasterShape {
    std::uint64_t width_bytes = 0;
    std::uint32_t width_dots = 0;
    std::uint32_t height_dots = 0;
    std::uint32_t scale_x = 1;
    std::uint32_t scale_y = 1;
};

// The picture kept by GS ( L / GS 8 L function 112 (also what a raster image is drawn from).
struct GraphicsBuffer : RasterShape {
    std::vector<std::uint8_t> data;
};

// The image GS v 0 hands over; it borrows the command's bytes instead of copying them.
struct RasterImage : RasterShape {
    std::span<const std::uint8_t> data;
};

inline constexpr std::size_t kDefaultTabStopCount = 31;

// One drawing of text into the line buffer: a glyph cell or a full-ink rectangle.
struct LineDrawing {
    enum class Kind : std::uint8_t { Glyph, Rect };
    Kind kind = Kind::Glyph;
    MonoSurface::Ink ink = MonoSurface::Ink::Darken;  // glyphs
    char32_t character = 0;                            // glyphs
    GlyphCellSize size;                                // glyphs
    // Glyph: x and limit in subpixels (y, h unused); rectangle: x, y, width, height in dots.
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const LineDrawing&, const LineDrawing&) = default;
};
struct LineDrawingHash {
    std::size_t operator()(const LineDrawing& d) const;
};

// Text is kept as a list of drawings and drawn into the line buffer only when the line is
// printed. Ink combines by maximum, so drawing what is already there changes nothing: a glyph
// drawn again at the same place of the same line, or a line printed again exactly as the one
// before it at the same place of the same sheet, costs no drawing.
struct LineDrawings {
    std::vector<LineDrawing> pending;  // the whole line buffer while `deferred`
    // Pending, for repeats; filled only once a drawing starts left of one before it (plain
    // text only moves right and never needs it).
    std::unordered_set<LineDrawing, LineDrawingHash> seen;
    bool seen_filled = false;
    std::uint32_t right_x = 0;         // largest start column of the pending drawings, subpixels
    bool lightened = false;            // a pending drawing removes ink: repeats are drawn again
    bool deferred = true;              // false once the pixels were needed before the print
    bool drawn = false;                // the line buffer's pixels hold ink since it was emptied
    std::uint32_t rows = 0;            // dot rows the pending drawings grow the line buffer to
    // The last line printed, when `printed_valid`, and where it went.
    std::vector<LineDrawing> printed;
    bool printed_valid = false;
    std::uint32_t printed_x = 0, printed_y = 0;
};

struct PrinterState {
    // Output being built.
    std::string profile_id;
    std::vector<DrawerPulse> drawer_pulses;
    std::vector<RenderWarning> warnings;
    std::vector<MonoSurface> finished_sheets;
    std::uint64_t finished_dots = 0;  // sum of width x height of finished_sheets, saturating
    MonoSurface sheet;
    // Where each sheet's PNG file goes as it is printed; null: every file is kept in memory.
    SheetSinks* sinks = nullptr;
    MonoSurface line;  // with line_drawings not yet drawn into it
    LineDrawings line_drawings;
    RenderLimits limits;

    // Geometry, motion and positions.
    std::uint32_t sheet_width_dots = 0;
    std::uint32_t dpi_x = 0, dpi_y = 0;
    std::uint32_t default_horizontal_units = 0, horizontal_units = 0;
    std::uint32_t default_vertical_units = 0, vertical_units = 0;
    std::uint32_t eight_dot_vertical_pitch_dots = 1;
    std::optional<std::uint32_t> cutter_distance_dots;
    std::uint32_t left_margin_dots = 0;
    std::uint32_t print_area_width_dots = 0;
    std::uint32_t y_dots = 0;
    std::uint32_t x_dots = 0;
    std::uint32_t line_extent_dots = 0;
    std::uint32_t line_height_dots = 0;
    std::uint32_t line_spacing_dots = 0, default_line_spacing_dots = 0;
    std::vector<std::uint32_t> tab_stops;
    std::vector<std::uint32_t> default_tab_stops;

    // Text style.
    FontChoice font = FontChoice::A;
    bool emphasized = false;
    std::uint8_t underline_thickness = 0;
    std::uint8_t width_magnification = 1, height_magnification = 1;
    bool reversed = false;
    std::uint32_t right_side_character_spacing_dots = 0;
    std::uint8_t justification = kJustifyLeft;
    std::uint8_t code_page = 0, default_code_page = 0;
    std::uint8_t international_character_set = 0, default_international_character_set = 0;
    Font font_a, font_b;
    // The code page in force resolved once per ESC t: its name in the profile (absent when the
    // number is not a key) and the decoder (absent when the name is unsupported).
    const std::string* code_page_name = nullptr;
    std::optional<Encoding> code_page_encoding;

    // Barcode and symbol settings.
    std::uint8_t hri_position = 0;
    Font hri_font;
    std::uint8_t barcode_height = 162;
    std::uint8_t barcode_module_width = 3;
    std::uint32_t qr_module_size = 3;
    std::uint8_t qr_error_correction = 0;
    std::optional<std::vector<std::uint8_t>> qr_store;
    // The last QR symbol encoded and what it was encoded from: reprinting the stored data is
    // common, and encoding (the mask choice above all) costs more than drawing.
    struct EncodedQr {
        std::vector<std::uint8_t> data;
        std::uint8_t level = 0;
        std::optional<QrMatrix> matrix;
    };
    std::optional<EncodedQr> last_qr;
    std::optional<GraphicsBuffer> graphics_store;

    // Flags of the line.
    bool at_line_start = true;
    bool line_has_data = false;
    bool after_raster_image = false;

    // Copies of profile values that commands consult.
    CommandBehavior command_behavior;
    CarriageReturnBehavior carriage_return = CarriageReturnBehavior::Ignored;
    Features profile_features;  // also holds the two barcode sets
    const CodePageMap* code_pages = nullptr;
    std::uint32_t scale = 1;
    bool antialias = false;

    // This render's glyph cells, in front of the process-wide cache.
    GlyphCache glyphs;

    // The trace's hooks; null in a plain render.
    RenderObserver* observer = nullptr;

    const Font& font_in_force() const { return font == FontChoice::A ? font_a : font_b; }
};

// The state right after building: the profile's defaults, an empty sheet and line buffer of the
// printable width. The profile must be valid and its width within the limits.
PrinterState build_printer_state(const PrinterProfile& profile, const RenderOptions& options);

// ESC @: resets modes, margins, units, tab stops and stores; drops the line buffer's contents.
// Leaves the sheet, y_dots, finished sheets, pulses and warnings alone.
void initialize_printer(PrinterState& state);

// ESC D with its accepted column numbers (1..255, ascending, at most 32).
void set_tab_stops(PrinterState& state, std::span<const std::uint8_t> columns);

// The encoding name the profile maps a code page number to, or null.
const std::string* find_code_page(const PrinterState& state, std::uint8_t number);

// ESC t with a number the profile knows: stores it and resolves its decoder.
void select_code_page(PrinterState& state, std::uint8_t number);

// ESC J n: one line of feed at n vertical units (when the profile feeds on ESC J).
RenderResult<void> feed_motion_units(PrinterState& state, std::uint8_t n);

// ESC $ and ESC \ with their 16-bit parameter.
void set_absolute_position(PrinterState& state, std::uint16_t n);
void set_relative_position(PrinterState& state, std::uint16_t n);

// GS L and GS W (each acts only at the beginning of a line).
void set_left_margin(PrinterState& state, std::uint16_t n);
void set_print_area_width(PrinterState& state, std::uint16_t n);

// GS P x y (0 restores the profile's unit).
void set_motion_units(PrinterState& state, std::uint8_t x, std::uint8_t y);

// Gives the sheet in progress, fresh, the sink its PNG file goes to, when the render has sinks.
void send_sheet_to_its_sink(PrinterState& state);

// GS V m (m 0/48 full, 1/49 partial) at `offset`.
RenderResult<void> cut_sheet(PrinterState& state, bool partial, std::uint64_t offset);
// GS V 65/66 n at `offset`.
RenderResult<void> feed_and_cut(PrinterState& state, std::uint8_t m, std::uint8_t n, std::uint64_t offset);

// ESC p m t1 t2 at `offset`.
RenderResult<void> pulse_drawer(PrinterState& state, std::uint8_t m, std::uint8_t t1, std::uint8_t t2,
                                std::uint64_t offset);

// HT.
RenderResult<void> move_to_next_tab(PrinterState& state);

// End of the input: ends the sheet in progress when it holds a row; the line buffer is dropped.
RenderResult<std::vector<MonoSurface>> finish_render(PrinterState& state);

// Unit conversions: n motion units in dots (64-bit product, truncating quotient, saturating).
std::uint32_t horizontal_units_to_dots(const PrinterState& state, std::uint64_t n);
std::uint32_t vertical_units_to_dots(const PrinterState& state, std::uint64_t n);

// The height and total-dot tests made before anything grows the sheet to `bottom` rows.
RenderResult<void> check_sheet_growth(const PrinterState& state, std::uint32_t bottom);

// Puts the state at the beginning of a new line at row `bottom` after something was drawn
// straight onto the sheet (raster image, stored graphics, QR or 1-D symbol): grows the sheet to
// `bottom` rows, y = bottom, x = 0, line flags reset.
void finish_direct_paint(PrinterState& state, std::uint32_t bottom);

}  // namespace kestrove::render

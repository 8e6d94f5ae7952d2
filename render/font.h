#pragma once
// The built-in font (Noto Sans Mono Regular, embedded whole) and the glyph cells drawn with it.
//
// Every text character is drawn with this one font, fitted into the character cell that the
// profile gives: the font size makes the tallest and deepest ASCII glyphs fill the cell height,
// and each glyph is stretched across so that the font's advance fills the cell width. A glyph
// reaching past the ASCII glyphs (the accents of capitals sit up to 0.995 em high, the ASCII
// glyphs 0.766 em) has its part above the baseline squeezed until it lies in the cell, as
// thermal printer fonts draw accented capitals; what lies below the baseline is drawn as the
// bare letter's. See render/README.md.
//
// The parsed font and its two measurements are built once per process on first use (safe when
// several renders start at once) and then only read. The cells that text draws come from
// render/glyph_cache.h, which keeps what is rasterised here.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrove::render {

// Size of the embedded font file; the build checks it (cmake/areas/font.cmake).
inline constexpr std::size_t kBuiltinFontSize = 510612;

// True when the font's character map gives `character` a glyph. A character without one is
// the MissingGlyph error of the text path.
bool has_glyph(char32_t character);

// The vertical extent of the ASCII glyphs "!" to "~", in ems: the highest top above the
// baseline and the deepest bottom below it.
struct AsciiExtent {
    float ascent = 0.0F;
    float descent = 0.0F;
};
AsciiExtent measure_ascii_extent();

// The advance width of "M", in ems.
float measure_m_advance();

// Where and how large a glyph sits in a cell.
struct GlyphCellGeometry {
    float pixels_per_em = 0.0F;     // dots per em
    float horizontal_scale = 1.0F;  // stretch across, so the advance fills the cell width
    std::uint32_t baseline_row = 0; // dots from the top of the cell
    friend bool operator==(const GlyphCellGeometry&, const GlyphCellGeometry&) = default;
};

// The geometry of a cell of the given width, height and baseline in dots (already magnified).
GlyphCellGeometry glyph_cell_geometry(std::uint32_t cell_width_dots, std::uint32_t cell_height_dots,
                                      std::uint32_t cell_baseline_dots);

// The integer pixel box of a glyph's outline at `pixels_per_em`, y upward from the baseline,
// extended outward to whole pixels (glyph 0 when the font has none). At 1000 pixels per em it is
// the glyph's box in font units.
struct GlyphBox {
    int xmin = 0;
    int ymin = 0;
    int width = 0;
    int height = 0;
    int top() const { return ymin + height; }
    int bottom() const { return -ymin; }  // depth below the baseline
};
GlyphBox glyph_box(char32_t character, float pixels_per_em);

// How much of a glyph is squeezed toward the baseline to fit its cell; 1 is drawn as the cell
// geometry says. The part above the baseline and the part below it are squeezed each on its own,
// so an accented capital keeps the rows of its bare letter below the baseline.
struct VerticalFit {
    float above = 1.0F;   // everything above the baseline but the letter under a mark
    float letter = 1.0F;  // the letter under marks standing apart above it (else as `above`)
    float below = 1.0F;   // everything below the baseline
    bool flat() const { return above == 1.0F && letter == 1.0F && below == 1.0F; }
    friend bool operator==(const VerticalFit&, const VerticalFit&) = default;
};

// A glyph's outline drawn at `pixels_per_em` (no stretch across) and squeezed by `fit`: 8-bit
// coverage of its box, extended outward to whole pixels, y upward from the baseline; row 0 is
// the top. Empty coverage for a glyph without a box or one too large to draw.
struct GlyphOutlineBitmap {
    int xmin = 0;
    int ymin = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // width x height
};
GlyphOutlineBitmap glyph_outline_bitmap(char32_t character, float pixels_per_em, const VerticalFit& fit = {});

// Largest coverage cell rasterised, in bytes; a larger cell (impossible with catalog fonts
// and magnification up to 8) stays blank rather than exhausting memory.
inline constexpr std::uint64_t kMaxGlyphCellBytes = 64ULL << 20;

// How `character` is squeezed to fit its cell. Flat for every glyph inside the vertical extent
// of the ASCII glyphs (the cell geometry is made for them, and they are drawn exactly as it
// says), for box drawing, block elements and the integral halves (cut at the cell's edges so
// that they join across lines) and for a glyph whose box lies inside the cell at this size
// anyway. Any other glyph (accented capitals, superscripts, marks reaching past the ASCII
// extent) has each side of the baseline that would leave the cell squeezed by the largest
// scale at which it lies inside the cell's sample rows; the other side stays as it is. Where
// marks stand apart above a letter and the squeeze leaves no blank dot row between them, the
// letter is lowered to leave one (when that keeps at least half of its squeezed height). The
// horizontal geometry stays as it is.
VerticalFit glyph_vertical_fit(char32_t character, std::uint32_t cell_height_dots, const GlyphCellGeometry& geometry,
                               std::uint32_t scale);

// The coverage cell of `character` (glyph 0 when the font has none): (width × scale) bytes per
// row, (height × scale) rows, top row first, 0 no ink to 255 full ink. The glyph is sampled at
// twice the output resolution and reduced 2 × 2, its baseline on geometry.baseline_row, its
// inked box centred across, squeezed toward the baseline as glyph_vertical_fit says (a squeezed
// letter keeps the darkest ink of each column of its bare form); what still falls outside the
// cell (the pieces that join across lines) is cut off.
// `drawn` says which samples of the glyph's bitmap are rasterised: only those the reduction reads
// (the default), or all of them, the reference the default gives the same bytes as.
enum class GlyphSamples : std::uint8_t { Read, All };
std::vector<std::uint8_t> rasterize_glyph(char32_t character, std::uint32_t cell_width_dots,
                                          std::uint32_t cell_height_dots,
                                          const GlyphCellGeometry& geometry, std::uint32_t scale,
                                          GlyphSamples drawn = GlyphSamples::Read);

}  // namespace kestrove::render

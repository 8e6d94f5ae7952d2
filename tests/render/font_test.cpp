// The built-in font: its character map, the one-time measurements, the geometry of glyph cells
// and the coverage rasterised into them (the embedded file's digest, the build's font check and
// the pinned cells' digest are in font_posix_test).
#include "render/font.h"
#include "render/glyph_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/charset.h"
#include "render/codepage.h"
#include "render/embed.h"
#include "tests/render/font_fixture.h"

KESTROVE_DECLARE_EMBED(kestrove_builtin_font)

namespace kestrove::render {
namespace {

using testing::reachable_characters;

struct Glyphs {
    const char* what;
    std::vector<char32_t> characters;
    bool present;
};

TEST(BuiltinFont, CharacterMap) {
    std::vector<char32_t> ascii;
    for (char32_t c = 0x20; c <= 0x7E; ++c) ascii.push_back(c);
    std::vector<char32_t> c1;
    for (char32_t c = 0x80; c <= 0x9F; ++c) c1.push_back(c);
    const std::vector<Glyphs> cases = {
        {"printable ASCII", ascii, true},
        {"C1 controls", c1, false},
        {"Hebrew", {U'\u05D0', U'\u05EA', U'\u05BA'}, false},
        {"Arabic", {U'\u0627', U'\u0621', U'\u066A', U'\u0660', U'\uFE80'}, false},
        {"Thai", {U'\u0E01', U'\u0E3F', U'\u0E50'}, false},
        {"Latin", {U'\u00C7', U'\u00E9', U'\u00DF', U'\u0131', U'\u0160', U'\u01A1', U'\u00A0'}, true},
        {"Greek", {U'\u0391', U'\u03C9', U'\u0386'}, true},
        {"Cyrillic", {U'\u0410', U'\u0401', U'\u0452'}, true},
        {"box drawing and shades",
         {U'\u2500', U'\u2502', U'\u253C', U'\u2550', U'\u256C', U'\u2591', U'\u2592', U'\u2593',
          U'\u2588'},
         true},
        {"currency", {U'\u20AC', U'\u00A3', U'\u00A5', U'\u20A7', U'\u20A9', U'\u20AB'}, true},
    };
    for (const auto& group : cases) {
        for (const char32_t c : group.characters) {
            EXPECT_EQ(has_glyph(c), group.present)
                << group.what << " U+" << std::hex << static_cast<std::uint32_t>(c);
        }
    }
}

TEST(BuiltinFont, Measurements) {
    const AsciiExtent extent = measure_ascii_extent();
    // Measured at 1000 pixels per em on a 1000-unit font: whole font units.
    EXPECT_FLOAT_EQ(extent.ascent, 0.766F);
    EXPECT_FLOAT_EQ(extent.descent, 0.245F);
    EXPECT_GT(extent.ascent + extent.descent, 1.0F);
    EXPECT_FLOAT_EQ(measure_m_advance(), 0.6F);  // the font's one advance width
}

TEST(GlyphCellGeometry, FontSizeFillsTheCellHeight) {
    const float em = 0.766F + 0.245F;
    struct Case {
        std::uint32_t width, height, baseline;
        std::uint32_t baseline_row;
    };
    // The profile's baseline has no effect: the ASCII extent already fills the cell.
    for (const Case c : std::vector<Case>{{12, 24, 0, 18}, {12, 24, 20, 18}, {12, 24, 23, 18},
                                          {9, 17, 14, 13}, {9, 17, 0, 13}, {24, 48, 40, 36},
                                          {12, 48, 40, 36}, {96, 192, 160, 145}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const GlyphCellGeometry g = glyph_cell_geometry(c.width, c.height, c.baseline);
        const float ppem = static_cast<float>(c.height) / em;
        EXPECT_NEAR(g.pixels_per_em, ppem, 1e-4F * ppem);
        EXPECT_NEAR(g.horizontal_scale, static_cast<float>(c.width) / (0.6F * ppem), 1e-5F);
        EXPECT_EQ(g.baseline_row, c.baseline_row);
        EXPECT_EQ(g.baseline_row, static_cast<std::uint32_t>(std::lround(0.766F * ppem)));
    }
}

TEST(GlyphCellGeometry, MagnificationScalesTheRightQuantity) {
    const GlyphCellGeometry base = glyph_cell_geometry(12, 24, 20);
    const GlyphCellGeometry taller = glyph_cell_geometry(12, 48, 40);
    const GlyphCellGeometry wider = glyph_cell_geometry(24, 24, 20);
    EXPECT_FLOAT_EQ(taller.pixels_per_em, 2 * base.pixels_per_em);
    EXPECT_FLOAT_EQ(wider.pixels_per_em, base.pixels_per_em);
    EXPECT_FLOAT_EQ(wider.horizontal_scale, 2 * base.horizontal_scale);
}

TEST(GlyphCellGeometry, EmptyCell) {
    const GlyphCellGeometry g = glyph_cell_geometry(12, 0, 0);
    EXPECT_EQ(g.pixels_per_em, 0.0F);
    EXPECT_EQ(g.horizontal_scale, 1.0F);  // no advance to fit
    EXPECT_EQ(g.baseline_row, 0U);
}

struct InkBox {
    bool any = false;
    std::uint32_t top = 0, bottom = 0, left = 0, right = 0;  // bottom and right one past
};

InkBox ink_box(const std::vector<std::uint8_t>& cell, std::uint32_t width) {
    InkBox box;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] < kInkThreshold) continue;
        const auto row = static_cast<std::uint32_t>(i / width);
        const auto col = static_cast<std::uint32_t>(i % width);
        if (!box.any) box = {true, row, row + 1, col, col + 1};
        box.top = std::min(box.top, row);
        box.bottom = std::max(box.bottom, row + 1);
        box.left = std::min(box.left, col);
        box.right = std::max(box.right, col + 1);
    }
    return box;
}

struct CellCase {
    std::uint32_t width, height, baseline, scale;
};
const std::vector<CellCase> kCells = {
    {12, 24, 20, 1}, {12, 24, 20, 2}, {12, 24, 20, 3}, {9, 17, 14, 1},   {9, 17, 14, 2},
    {9, 17, 14, 3},  {24, 24, 20, 2}, {12, 48, 40, 2}, {24, 48, 40, 3},  {10, 22, 18, 1},
};

std::string name_of(const CellCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " +
           std::to_string(c.scale);
}

TEST(RasterizeGlyph, CellSizeAndBlankSpace) {
    for (const CellCase& c : kCells) {
        SCOPED_TRACE(name_of(c));
        const GlyphCellGeometry g = glyph_cell_geometry(c.width, c.height, c.baseline);
        for (const char32_t ch : {U' ', U'A', U'\u00A0'}) {
            const auto cell = rasterize_glyph(ch, c.width, c.height, g, c.scale);
            EXPECT_EQ(cell.size(), std::size_t{c.width} * c.scale * c.height * c.scale);
            const bool blank = std::all_of(cell.begin(), cell.end(), [](auto v) { return v == 0; });
            EXPECT_EQ(blank, ch != U'A');
        }
    }
    // 12 × 24 dots at scale 2: 24 × 48 bytes.
    EXPECT_EQ(rasterize_glyph(U'M', 12, 24, glyph_cell_geometry(12, 24, 20), 2).size(), 24U * 48U);
    EXPECT_TRUE(rasterize_glyph(U'A', 0, 24, glyph_cell_geometry(0, 24, 20), 2).empty());
    EXPECT_TRUE(rasterize_glyph(U'A', 12, 0, glyph_cell_geometry(12, 0, 0), 2).empty());
}

TEST(RasterizeGlyph, GlyphSitsOnTheBaselineCentredAcross) {
    for (const CellCase& c : kCells) {
        SCOPED_TRACE(name_of(c));
        const GlyphCellGeometry g = glyph_cell_geometry(c.width, c.height, c.baseline);
        const std::uint32_t width = c.width * c.scale;
        const std::uint32_t baseline = g.baseline_row * c.scale;
        const auto tolerance = static_cast<int>(c.scale);  // one dot
        for (const char32_t ch : {U'H', U'E', U'x', U'0'}) {
            SCOPED_TRACE(static_cast<char>(ch));
            const InkBox box = ink_box(rasterize_glyph(ch, c.width, c.height, g, c.scale), width);
            ASSERT_TRUE(box.any);
            EXPECT_NEAR(static_cast<int>(box.bottom), static_cast<int>(baseline), tolerance);
            EXPECT_NEAR(static_cast<int>(box.left), static_cast<int>(width - box.right), tolerance);
        }
        // Descenders go below the baseline, capitals reach up to about the cap height.
        const InkBox g_box =
            ink_box(rasterize_glyph(U'g', c.width, c.height, g, c.scale), width);
        EXPECT_GT(g_box.bottom, baseline + c.scale);
        const InkBox h_box = ink_box(rasterize_glyph(U'H', c.width, c.height, g, c.scale), width);
        const float cap_height = 0.714F * g.pixels_per_em * static_cast<float>(c.scale);
        EXPECT_NEAR(static_cast<float>(h_box.bottom - h_box.top), cap_height, 1.5F * c.scale);
    }
}

TEST(RasterizeGlyph, FullBlockFillsTheCellWidth) {
    for (const CellCase& c : kCells) {
        SCOPED_TRACE(name_of(c));
        const GlyphCellGeometry g = glyph_cell_geometry(c.width, c.height, c.baseline);
        const std::uint32_t width = c.width * c.scale;
        const auto cell = rasterize_glyph(U'\u2588', c.width, c.height, g, c.scale);
        const std::uint32_t row = (c.height * c.scale) / 2;
        // Every subpixel but the last column is full; the last one is partly covered.
        for (std::uint32_t j = 0; j + 1 < width; ++j) EXPECT_EQ(cell[row * width + j], 255) << j;
        EXPECT_GT(cell[row * width + width - 1], 0);
    }
}

TEST(RasterizeGlyph, MagnificationWidensOrHeightensTheInk) {
    const auto box_of = [](std::uint32_t w, std::uint32_t h) {
        const auto cell = rasterize_glyph(U'H', w, h, glyph_cell_geometry(w, h, 0), 2);
        return ink_box(cell, w * 2);
    };
    const InkBox base = box_of(12, 24);
    const InkBox wide = box_of(24, 24);
    const InkBox tall = box_of(12, 48);
    EXPECT_NEAR(wide.right - wide.left, 2.0 * (base.right - base.left), 2.0);
    EXPECT_EQ(wide.bottom - wide.top, base.bottom - base.top);
    EXPECT_NEAR(tall.bottom - tall.top, 2.0 * (base.bottom - base.top), 2.0);
    EXPECT_NEAR(tall.right - tall.left, base.right - base.left, 1.0);
}

TEST(RasterizeGlyph, SameInputsGiveIdenticalCoverage) {
    const GlyphCellGeometry g = glyph_cell_geometry(12, 24, 20);
    for (const char32_t ch : {U'A', U'g', U'\u2591', U'\u00E9'}) {
        EXPECT_EQ(rasterize_glyph(ch, 12, 24, g, 3), rasterize_glyph(ch, 12, 24, g, 3));
    }
}

struct CoverageExtent {
    int left = -1, top = -1, right = -1, bottom = -1;  // right and bottom one past
};
CoverageExtent coverage_extent(const GlyphOutlineBitmap& b) {
    CoverageExtent e;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            if (b.coverage[static_cast<std::size_t>(y) * b.width + x] == 0) continue;
            if (e.left < 0) e = {x, y, x + 1, y + 1};
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x + 1);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y + 1);
        }
    return e;
}

// The box is the glyph's own (from its header), so the outline drawn flat into it reaches every
// edge. Composite glyphs are where this can go wrong: a component drawn at the wrong scale inks
// only a corner of the box (the superscript n, 'n' scaled 0.65 x 0.60, was drawn at about
// 0.42 x 0.36).
TEST(GlyphOutline, InkReachesEveryEdgeOfTheBoxForEveryReachableCharacter) {
    const std::vector<char32_t> characters = reachable_characters();
    ASSERT_GT(characters.size(), 500U);
    for (const float size : {40.0F, 200.0F}) {
        // Curves reach their box only at their extremes; allow a little over the rounding.
        const int tolerance = 1 + static_cast<int>(size / 100.0F);
        std::size_t drawn = 0;
        for (const char32_t ch : characters) {
            const GlyphOutlineBitmap b = glyph_outline_bitmap(ch, size);
            if (b.coverage.empty()) continue;
            ++drawn;
            SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(ch)
                                            << std::dec << " at " << size << " px/em");
            const CoverageExtent e = coverage_extent(b);
            ASSERT_GE(e.left, 0);
            EXPECT_LE(e.left, tolerance);
            EXPECT_LE(e.top, tolerance);
            EXPECT_GE(e.right, b.width - tolerance);
            EXPECT_GE(e.bottom, b.height - tolerance);
        }
        EXPECT_GT(drawn, 400U);
    }
}

// The superscript n in a cell: its ink is the box of 'n' scaled 0.65 across and 0.60 up,
// raised off the baseline.
TEST(RasterizeGlyph, SuperscriptNIsAScaledN) {
    for (const CellCase& c : kCells) {
        SCOPED_TRACE(name_of(c));
        const GlyphCellGeometry g = glyph_cell_geometry(c.width, c.height, c.baseline);
        const std::uint32_t width = c.width * c.scale;
        const InkBox n = ink_box(rasterize_glyph(U'n', c.width, c.height, g, c.scale), width);
        const InkBox sup = ink_box(rasterize_glyph(U'\u207F', c.width, c.height, g, c.scale), width);
        ASSERT_TRUE(n.any && sup.any);
        const double tolerance = 1.5 * c.scale;
        EXPECT_NEAR(sup.right - sup.left, 0.65 * (n.right - n.left), tolerance);
        EXPECT_NEAR(sup.bottom - sup.top, 0.60 * (n.bottom - n.top), tolerance);
        EXPECT_LT(sup.bottom + c.scale, n.bottom);  // above the baseline
        EXPECT_LE(sup.top, n.top);                  // up to the x-height or higher
    }
}

// The cell as the sampling rule gives it from the whole outline bitmap, drawn as the geometry says:
// the reference for the cells of narrow, tall sizes, whose bitmaps are rasterised only where the
// reduction reads them.
std::vector<std::uint8_t> reduce_whole_bitmap(char32_t c, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t scale) {
    const GlyphCellGeometry g = glyph_cell_geometry(width, height, 0);
    const float k = 2.0F * static_cast<float>(scale);
    const GlyphOutlineBitmap b = glyph_outline_bitmap(c, g.pixels_per_em * k);
    std::vector<std::uint8_t> cell(std::size_t{width} * scale * height * scale, 0);
    if (b.coverage.empty()) return cell;
    const float s = static_cast<float>(scale);
    const float u = static_cast<float>(b.ymin + b.height) / k - static_cast<float>(g.baseline_row);
    const float v = (static_cast<float>(width) - (static_cast<float>(b.width) / k) * g.horizontal_scale) / 2.0F;
    const auto sample = [&](float r, float col) -> unsigned {
        const int ri = static_cast<int>(r);
        const int ci = static_cast<int>(col);
        if (r <= -1.0F || col <= -1.0F || ri >= b.height || ci >= b.width) return 0;
        return b.coverage[static_cast<std::size_t>(ri) * b.width + ci];
    };
    for (std::uint32_t i = 0; i < height * scale; ++i)
        for (std::uint32_t j = 0; j < width * scale; ++j) {
            const float r1 = ((static_cast<float>(i) + 0.25F) / s + u) * k;
            const float r2 = ((static_cast<float>(i) + 0.75F) / s + u) * k;
            const float c1 = ((static_cast<float>(j) + 0.25F) / s - v) / g.horizontal_scale * k;
            const float c2 = ((static_cast<float>(j) + 0.75F) / s - v) / g.horizontal_scale * k;
            const unsigned sum = sample(r1, c1) + sample(r1, c2) + sample(r2, c1) + sample(r2, c2);
            cell[std::size_t{i} * width * scale + j] = static_cast<std::uint8_t>(sum / 4);
        }
    return cell;
}

struct CellShape {
    std::uint32_t width, height, scale, baseline;
};

// Draws every reachable glyph into a cell of `shape`, checks that the cell drawn from the samples
// the reduction reads equals the one drawn from the whole bitmap, and hands it to `check`.
template <typename Check>
void for_every_cell(const CellShape& shape, Check check) {
    const GlyphCellGeometry g = glyph_cell_geometry(shape.width, shape.height, shape.baseline);
    for (const char32_t c : reachable_characters()) {
        if (!has_glyph(c)) continue;
        SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " scale " << shape.scale << " U+"
                                        << std::hex << static_cast<std::uint32_t>(c));
        const auto cell = rasterize_glyph(c, shape.width, shape.height, g, shape.scale);
        ASSERT_EQ(cell, rasterize_glyph(c, shape.width, shape.height, g, shape.scale, GlyphSamples::All));
        check(c, g, cell);
        if (::testing::Test::HasFatalFailure()) return;  // one failing glyph, not every one after it
    }
}

// Every cell equals the one drawn from whole bitmaps; a glyph drawn as the geometry says also
// equals the sampling rule applied to its whole outline bitmap. (A squeezed letter also keeps
// the darkest ink of each of its bare letter's columns, which the plain reduction lacks.)
TEST(RasterizeGlyph, NarrowTallCellsMatchTheWholeBitmap) {
    for (const CellShape shape : {CellShape{12, 192, 1, 0}, CellShape{12, 96, 2, 0}, CellShape{24, 192, 1, 0},
                                  CellShape{9, 136, 2, 0}}) {
        std::size_t compared = 0;
        std::size_t squeezed = 0;
        for_every_cell(shape, [&](char32_t c, const GlyphCellGeometry& g, const std::vector<std::uint8_t>& cell) {
            if (glyph_vertical_fit(c, shape.height, g, shape.scale).flat()) {
                ASSERT_EQ(cell, reduce_whole_bitmap(c, shape.width, shape.height, shape.scale));
                ++compared;
            } else {
                ++squeezed;
            }
        });
        EXPECT_GT(compared, 400U);
        EXPECT_GT(squeezed, 50U);
    }
}

// Cells read from their samples alone equal those of the whole bitmap in every other shape too:
// wide cells, whose columns are read several times, large ones, where whole rows of vertical
// stems repeat, and scale 3.
TEST(RasterizeGlyph, WideAndLargeCellsMatchTheWholeBitmap) {
    for (const CellShape shape : {CellShape{96, 24, 1, 20}, CellShape{72, 17, 2, 14}, CellShape{96, 192, 1, 160},
                                  CellShape{36, 48, 3, 40}, CellShape{12, 24, 3, 20}}) {
        std::size_t inked = 0;
        for_every_cell(shape, [&](char32_t, const GlyphCellGeometry&, const std::vector<std::uint8_t>& cell) {
            inked += std::any_of(cell.begin(), cell.end(), [](std::uint8_t v) { return v != 0; }) ? 1 : 0;
        });
        EXPECT_GT(inked, 400U);
    }
}

// Capitals with marks that any code page reaches, each beside its bare letter: every accented
// capital of CP1252, CP850, CP852, CP866 and the national sets, then those of the other pages.
constexpr std::u32string_view kAccented =
    U"ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝĂĄĆČĎĘĚĹĽŃŇŐŔŘŚŞŠŢŤŮŰŸŹŻŽЁЇЎЙ"
    U"ĀĒĖĞĢĪĮİĶĻŅŌŖŪŲƠƯΆΈΉΊΌΎΏΪΫЃЌ";
constexpr std::u32string_view kBare =
    U"AAAAAACEEEEIIIINOOOOOUUUUYAACCDEELLNNORRSSSTTUUYZZZЕІУИ"
    U"AEEGGIIIKLNORUUOUΑΕΗΙΟΥΩΙΥГК";

struct CellDifference {
    std::size_t subpixels = 0;  // subpixels whose ink differs visibly (by the one-bit threshold)
    std::size_t rows = 0;       // rows holding such subpixels
};
CellDifference difference(const GlyphCell& a, const GlyphCell& b) {
    CellDifference d;
    for (std::uint32_t row = 0; row < a.height_px; ++row) {
        std::size_t here = 0;
        for (std::uint32_t x = 0; x < a.width_px; ++x) {
            const std::size_t i = std::size_t{row} * a.width_px + x;
            here += std::abs(int{a.ink[i]} - int{b.ink[i]}) >= kInkThreshold ? 1 : 0;
        }
        d.subpixels += here;
        d.rows += here != 0 ? 1 : 0;
    }
    return d;
}

// Separate blots of ink (eight-connected): a letter and each of its marks.
int ink_blots(const GlyphCell& cell) {
    std::vector<int> seen(cell.ink.size(), 0);
    int blots = 0;
    const auto w = static_cast<int>(cell.width_px);
    const auto h = static_cast<int>(cell.height_px);
    for (int start = 0; start < w * h; ++start) {
        if (cell.ink[start] == 0 || seen[start]) continue;
        ++blots;
        std::vector<int> stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = at % w + dx;
                    const int y = at / w + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const int next = y * w + x;
                    if (cell.ink[next] == 0 || seen[next]) continue;
                    seen[next] = 1;
                    stack.push_back(next);
                }
        }
    }
    return blots;
}

// Cut at the cell's top, "Ä" printed as "A" and "É" kept a sliver of one row of its accent: each
// accented capital now differs from its bare letter over several rows, in fonts A and B, at
// scales 1 and 3, with and without anti-aliasing.
TEST(RasterizeGlyph, AccentedCapitalsStandApartFromTheirBareLetters) {
    ASSERT_EQ(kAccented.size(), kBare.size());
    for (const GlyphCellSize font : {GlyphCellSize{12, 24, 20}, GlyphCellSize{9, 17, 14}})
        for (const std::uint32_t scale : {1U, 3U})
            for (const InkMode ink : {InkMode::OneBit, InkMode::Antialiased}) {
                GlyphCellSize size = font;
                size.scale = scale;
                size.ink = ink;
                for (std::size_t i = 0; i < kAccented.size(); ++i) {
                    SCOPED_TRACE(::testing::Message() << font.width_dots << "x" << font.height_dots << " scale " << scale
                                                    << (ink == InkMode::OneBit ? " one-bit" : " anti-aliased") << " U+"
                                                    << std::hex << static_cast<std::uint32_t>(kAccented[i]));
                    const auto accented = shared_glyph_cell(kAccented[i], size);
                    const auto bare = shared_glyph_cell(kBare[i], size);
                    ASSERT_TRUE(accented && bare);
                    const CellDifference d = difference(*accented, *bare);
                    // A comma below at 9 x 17 dots, the smallest mark, is 3 dots over 3 rows; a
                    // sliver is one row.
                    EXPECT_GE(d.rows, 2 * scale);
                    EXPECT_GE(d.subpixels, 3 * scale * scale);
                }
            }
}

// The marks of the letters receipts print most stand as blots of their own above the letter,
// at scale 1 without anti-aliasing, where there is least room. The ring of "Å" touched the apex
// of its A at 9 x 17 dots.
TEST(RasterizeGlyph, MarksAboveCapitalsStandApartAtDotResolution) {
    struct Marked {
        char32_t character;
        int blots;  // the letter and each mark
    };
    const std::vector<Marked> letters = {{U'Ä', 3}, {U'Ö', 3}, {U'Ü', 3}, {U'Ë', 3}, {U'Ё', 3}, {U'É', 2},
                                         {U'Á', 2}, {U'Ñ', 2}, {U'Й', 2}, {U'Š', 2}, {U'Å', 2}, {U'Ů', 2}};
    for (const GlyphCellSize size : {GlyphCellSize{12, 24, 20}, GlyphCellSize{9, 17, 14}})
        for (const Marked& letter : letters) {
            SCOPED_TRACE(::testing::Message() << size.width_dots << "x" << size.height_dots << " U+" << std::hex
                                            << static_cast<std::uint32_t>(letter.character));
            const auto cell = shared_glyph_cell(letter.character, size);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(ink_blots(*cell), letter.blots);
        }
}

// The dot rows of a cell above its baseline that hold no coverage at all, counted down from the
// cell's top; and whether ink lies both above and below such a row.
bool blank_dot_row_between_ink(const GlyphCell& cell, std::uint32_t scale, std::uint32_t baseline_row) {
    std::vector<bool> inked;
    for (std::uint32_t dot = 0; dot < baseline_row; ++dot) {
        bool any = false;
        for (std::uint32_t row = dot * scale; row < (dot + 1) * scale; ++row)
            for (std::uint32_t x = 0; x < cell.width_px; ++x) any = any || cell.ink[std::size_t{row} * cell.width_px + x] != 0;
        inked.push_back(any);
    }
    const auto first = std::find(inked.begin(), inked.end(), true);
    const auto last = std::find(inked.rbegin(), inked.rend(), true).base();
    return first != inked.end() && std::find(first, last, false) != last;
}

// A mark squeezed with its letter toward the baseline keeps a dot row free of ink between the
// two: "Å" in font B read as one blot with its ring on the apex.
TEST(RasterizeGlyph, MarksAboveCapitalsKeepABlankDotRowAboveTheLetter) {
    for (const GlyphCellSize font : {GlyphCellSize{12, 24, 20}, GlyphCellSize{9, 17, 14}})
        for (const std::uint32_t magnification : {1U, 2U})
            for (std::uint32_t scale = 1; scale <= 3; ++scale)
                for (const InkMode ink : {InkMode::OneBit, InkMode::Antialiased})
                    for (const char32_t c : std::u32string_view(U"ÅÄÖÜÉÈÂÑŮİŻЁЙ")) {
                        const GlyphCellSize size{font.width_dots * magnification, font.height_dots * magnification,
                                                 font.baseline_dots * magnification, scale, ink};
                        SCOPED_TRACE(::testing::Message() << size.width_dots << "x" << size.height_dots << " scale "
                                                        << scale << (ink == InkMode::OneBit ? " one-bit" : " anti-aliased")
                                                        << " U+" << std::hex << static_cast<std::uint32_t>(c));
                        const auto cell = shared_glyph_cell(c, size);
                        ASSERT_NE(cell, nullptr);
                        const GlyphCellGeometry g = glyph_cell_geometry(size.width_dots, size.height_dots, 0);
                        EXPECT_TRUE(blank_dot_row_between_ink(*cell, scale, g.baseline_row));
                    }
}

// Accented capitals whose marks lie above their bare letter and within its width: Latin and
// Cyrillic letters of kAccented drawn as deep and as wide as their bare letters.
std::vector<std::pair<char32_t, char32_t>> marked_above_bare_letters() {
    std::vector<std::pair<char32_t, char32_t>> pairs;
    for (std::size_t i = 0; i < kAccented.size(); ++i) {
        const char32_t c = kAccented[i];
        if (c >= 0x0370 && c < 0x0400) continue;  // the Greek tonos stands beside the letter, not above it
        const GlyphBox marked = glyph_box(c, 1000.0F);
        const GlyphBox bare = glyph_box(kBare[i], 1000.0F);
        if (marked.ymin == bare.ymin && marked.xmin == bare.xmin && marked.width == bare.width)
            pairs.emplace_back(c, kBare[i]);
    }
    return pairs;
}

// Squeezed to fit the cell, an accented capital is drawn below the baseline exactly as its bare
// letter: "Ö" ended a subpixel higher than "O" beside it. Across, it loses no column of the bare
// letter's ink: at 5 x 1 the right edge of "Ö" lost 2 dots.
TEST(RasterizeGlyph, AccentedCapitalsKeepTheirBareLetterBelowTheBaselineAndAcross) {
    const auto pairs = marked_above_bare_letters();
    ASSERT_GT(pairs.size(), 50U);
    struct Magnification {
        std::uint32_t width, height;
        std::uint32_t max_scale;  // the largest cells only at dot resolution, to keep the test quick
    };
    const std::vector<Magnification> magnifications = {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3},
                                                       {5, 1, 3}, {3, 3, 3}, {1, 8, 1}, {8, 8, 1}};
    std::size_t squeezed = 0;
    for (const GlyphCellSize font : {GlyphCellSize{12, 24, 20}, GlyphCellSize{9, 17, 14}})
        for (const Magnification m : magnifications)
            for (std::uint32_t scale = 1; scale <= m.max_scale; ++scale)
                for (const InkMode ink : {InkMode::OneBit, InkMode::Antialiased}) {
                    const GlyphCellSize size{font.width_dots * m.width, font.height_dots * m.height,
                                             font.baseline_dots * m.height, scale, ink};
                    const GlyphCellGeometry g = glyph_cell_geometry(size.width_dots, size.height_dots, 0);
                    const std::uint32_t width = size.width_dots * scale;
                    const std::uint32_t below = g.baseline_row * scale;  // the first subpixel row below the baseline
                    for (const auto& [accented, bare_letter] : pairs) {
                        SCOPED_TRACE(::testing::Message() << size.width_dots << "x" << size.height_dots << " scale "
                                                        << scale << (ink == InkMode::OneBit ? " one-bit" : " anti-aliased")
                                                        << " U+" << std::hex << static_cast<std::uint32_t>(accented));
                        const auto marked = shared_glyph_cell(accented, size);
                        const auto bare = shared_glyph_cell(bare_letter, size);
                        ASSERT_TRUE(marked && bare);
                        squeezed += glyph_vertical_fit(accented, size.height_dots, g, scale).flat() ? 0 : 1;
                        ASSERT_TRUE(std::equal(marked->ink.begin() + std::ptrdiff_t{below} * width, marked->ink.end(),
                                               bare->ink.begin() + std::ptrdiff_t{below} * width))
                            << "rows below the baseline differ";
                        for (std::uint32_t x = 0; x < width; ++x) {
                            bool bare_ink = false;
                            bool marked_ink = false;
                            for (std::uint32_t row = 0; row < bare->height_px; ++row) {
                                bare_ink = bare_ink || bare->ink[std::size_t{row} * width + x] != 0;
                                marked_ink = marked_ink || marked->ink[std::size_t{row} * width + x] != 0;
                            }
                            ASSERT_TRUE(marked_ink || !bare_ink) << "column " << x << " lost";
                        }
                    }
                }
    EXPECT_GT(squeezed, 0U);
}

// A glyph squeezed into its cell keeps its width and its baseline: only its part above the
// baseline is squeezed.
TEST(RasterizeGlyph, SqueezedGlyphsKeepTheirWidthAndBaseline) {
    for (const CellCase& c : kCells) {
        SCOPED_TRACE(name_of(c));
        const GlyphCellGeometry g = glyph_cell_geometry(c.width, c.height, c.baseline);
        const VerticalFit ring = glyph_vertical_fit(U'Å', c.height, g, c.scale);
        EXPECT_LT(ring.above, 1.0F);
        EXPECT_LE(ring.letter, ring.above);
        EXPECT_EQ(ring.below, 1.0F);
        EXPECT_TRUE(glyph_vertical_fit(U'A', c.height, g, c.scale).flat());
        EXPECT_TRUE(glyph_vertical_fit(U'\u2502', c.height, g, c.scale).flat());  // joins across lines
        const std::uint32_t width = c.width * c.scale;
        const InkBox bare = ink_box(rasterize_glyph(U'O', c.width, c.height, g, c.scale), width);
        const InkBox marked = ink_box(rasterize_glyph(U'Ö', c.width, c.height, g, c.scale), width);
        EXPECT_EQ(marked.left, bare.left);
        EXPECT_EQ(marked.right, bare.right);
        EXPECT_EQ(marked.bottom, bare.bottom);
        EXPECT_EQ(marked.top, 0U);  // up to the cell's top row, not beyond
    }
}

TEST(InkValue, ThresholdWithoutAntialiasing) {
    EXPECT_EQ(ink_value(0, InkMode::OneBit), 0);
    EXPECT_EQ(ink_value(79, InkMode::OneBit), 0);
    EXPECT_EQ(ink_value(80, InkMode::OneBit), 255);
    EXPECT_EQ(ink_value(255, InkMode::OneBit), 255);
    EXPECT_EQ(ink_value(0, InkMode::Antialiased), 0);
    EXPECT_EQ(ink_value(1, InkMode::Antialiased), 1);
    EXPECT_EQ(ink_value(79, InkMode::Antialiased), 79);
    EXPECT_EQ(ink_mode(true), InkMode::Antialiased);
    EXPECT_EQ(ink_mode(false), InkMode::OneBit);
}

}  // namespace
}  // namespace kestrove::render

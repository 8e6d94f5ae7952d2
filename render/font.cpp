#include "render/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "render/embed.h"
#include "render/saturating.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#pragma GCC diagnostic pop

KESTROVE_DECLARE_EMBED(kestrove_builtin_font)

namespace kestrove::render {
namespace {

// The parsed font with its one-time measurements. stb_truetype only reads the font data and
// the fontinfo after initialisation, so one instance serves every thread without locking.
struct BuiltinFont {
    stbtt_fontinfo info{};
    AsciiExtent ascii_extent;
    // The same extent in whole pixels at kMeasureSize (font units for this font).
    int ascii_top = 0;
    int ascii_bottom = 0;
    float m_advance = 0.0F;
};

constexpr float kMeasureSize = 1000.0F;

GlyphBox glyph_box_at(const stbtt_fontinfo& info, int glyph, float font_scale, float font_scale_y) {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    stbtt_GetGlyphBitmapBox(&info, glyph, font_scale, font_scale_y, &x0, &y0, &x1, &y1);
    // stb_truetype counts y downward: y0 is the top edge, y1 the bottom.
    return {x0, -y1, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

[[noreturn]] void invalid_font() {
    std::fputs("the bundled Noto Sans Mono font must remain valid\n", stderr);
    std::abort();
}

const BuiltinFont& builtin_font() {
    // A function-local static: concurrent first uses build it exactly once.
    static const BuiltinFont font = [] {
        BuiltinFont built;
        const unsigned char* data = kestrove_builtin_font;
        if (kestrove_builtin_font_size != kBuiltinFontSize) invalid_font();
        const int offset = stbtt_GetFontOffsetForIndex(data, 0);
        if (offset < 0 || stbtt_InitFont(&built.info, data, offset) == 0) invalid_font();

        // Both measurements at 1000 pixels per em, in whole pixels, then back to ems.
        const float font_scale = stbtt_ScaleForMappingEmToPixels(&built.info, kMeasureSize);
        int top = 0;
        int bottom = 0;
        for (int c = 0x21; c <= 0x7E; ++c) {
            const int glyph = stbtt_FindGlyphIndex(&built.info, c);
            const GlyphBox box = glyph_box_at(built.info, glyph, font_scale, font_scale);
            top = std::max(top, box.ymin + box.height);
            bottom = std::max(bottom, -box.ymin);
        }
        built.ascii_top = top;
        built.ascii_bottom = bottom;
        built.ascii_extent = {static_cast<float>(top) / kMeasureSize,
                              static_cast<float>(bottom) / kMeasureSize};

        int advance = 0;
        int left_bearing = 0;
        stbtt_GetGlyphHMetrics(&built.info, stbtt_FindGlyphIndex(&built.info, 'M'), &advance,
                               &left_bearing);
        built.m_advance = static_cast<float>(advance) * font_scale / kMeasureSize;
        return built;
    }();
    return font;
}

// Float to int as the sampling rule wants it: truncation toward zero, NaN to 0, out-of-range
// values clamped to the 32-bit signed range.
int to_sample_index(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0F) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0F) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Largest bitmap rasterised for one glyph; glyphs that large come only from cells past
// kMaxGlyphCellBytes' spirit, and stay blank.
constexpr std::uint64_t kMaxBitmapBytes = 64ULL << 20;
constexpr std::uint64_t kMaxCellSide = 1U << 16;

// Appends the outline of `glyph` in font units. Composite glyphs are assembled here rather
// than by stb_truetype, which multiplies each component's transform by its own length once
// more: a component scaled 0.65 x 0.60 came out at 0.42 x 0.36, off its box. Components
// with a scale of +-1 give the same vertices either way.
void append_glyph_outline(const stbtt_fontinfo& info, int glyph, int depth,
                          std::vector<stbtt_vertex>& out) {
    const int g = stbtt__GetGlyfOffset(&info, glyph);
    if (g < 0) return;
    if (ttSHORT(info.data + g) >= 0) {
        stbtt_vertex* vertices = nullptr;
        const int count = stbtt_GetGlyphShape(&info, glyph, &vertices);
        if (count > 0) out.insert(out.end(), vertices, vertices + count);
        stbtt_FreeShape(&info, vertices);
        return;
    }
    constexpr int kMaxCompositeDepth = 8;  // a font whose components loop stays finite
    if (depth >= kMaxCompositeDepth) return;
    stbtt_uint8* comp = info.data + g + 10;
    bool more = true;
    while (more) {
        const stbtt_uint16 flags = ttUSHORT(comp);
        const stbtt_uint16 component = ttUSHORT(comp + 2);
        comp += 4;
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        if ((flags & 1) != 0) {  // offsets (or point numbers) as 16-bit words
            if ((flags & 2) != 0) {
                mtx[4] = ttSHORT(comp);
                mtx[5] = ttSHORT(comp + 2);
            }
            comp += 4;
        } else {
            if ((flags & 2) != 0) {
                mtx[4] = ttCHAR(comp);
                mtx[5] = ttCHAR(comp + 1);
            }
            comp += 2;
        }
        if ((flags & (1 << 3)) != 0) {  // one scale
            mtx[0] = mtx[3] = ttSHORT(comp) / 16384.0F;
            comp += 2;
        } else if ((flags & (1 << 6)) != 0) {  // x and y scales
            mtx[0] = ttSHORT(comp) / 16384.0F;
            mtx[3] = ttSHORT(comp + 2) / 16384.0F;
            comp += 4;
        } else if ((flags & (1 << 7)) != 0) {  // two by two
            mtx[0] = ttSHORT(comp) / 16384.0F;
            mtx[1] = ttSHORT(comp + 2) / 16384.0F;
            mtx[2] = ttSHORT(comp + 4) / 16384.0F;
            mtx[3] = ttSHORT(comp + 6) / 16384.0F;
            comp += 8;
        }
        const std::size_t first = out.size();
        append_glyph_outline(info, component, depth + 1, out);
        for (std::size_t i = first; i < out.size(); ++i) {
            stbtt_vertex& v = out[i];
            const auto map = [&mtx](stbtt_vertex_type& x, stbtt_vertex_type& y) {
                const stbtt_vertex_type x0 = x;
                const stbtt_vertex_type y0 = y;
                x = static_cast<stbtt_vertex_type>(mtx[0] * x0 + mtx[2] * y0 + mtx[4]);
                y = static_cast<stbtt_vertex_type>(mtx[1] * x0 + mtx[3] * y0 + mtx[5]);
            };
            map(v.x, v.y);
            map(v.cx, v.cy);
        }
        more = (flags & (1 << 5)) != 0;
    }
}

// Box drawing, block elements and the integral halves reach past the ASCII extent on purpose:
// cut at the cell's edges they join the lines above and below.
bool joins_across_lines(char32_t character) {
    return (character >= 0x2500 && character <= 0x259F) || character == 0x2320 || character == 0x2321;
}

// The vertical scale that fits a glyph drawn at `font_scale` into the sample rows of its cell:
// `rows_above` above the baseline and `rows_below` below it. 1 (drawn as the cell geometry
// says) for a glyph inside the ASCII extent, which that geometry is made for, for one that
// joins across lines, and for one whose box lies in the cell anyway; otherwise the largest
// scale at which the whole box lies in the cell, squeezed toward the baseline.
float vertical_fit(const BuiltinFont& font, char32_t character, int glyph, float font_scale, int rows_above,
                   int rows_below) {
    if (joins_across_lines(character)) return 1.0F;
    const float measure_scale = stbtt_ScaleForMappingEmToPixels(&font.info, kMeasureSize);
    const GlyphBox extent = glyph_box_at(font.info, glyph, measure_scale, measure_scale);
    if (extent.width == 0 || extent.height == 0) return 1.0F;
    if (extent.top() <= font.ascii_top && extent.bottom() <= font.ascii_bottom) return 1.0F;
    const auto fits = [&](float scale_y) {
        const GlyphBox box = glyph_box_at(font.info, glyph, font_scale, scale_y);
        return box.top() <= rows_above && box.bottom() <= rows_below;
    };
    if (fits(font_scale)) return 1.0F;

    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    if (stbtt_GetGlyphBox(&font.info, glyph, &x0, &y0, &x1, &y1) == 0) return 1.0F;
    float fit = 1.0F;
    if (y1 > 0) fit = std::min(fit, static_cast<float>(rows_above) / (static_cast<float>(y1) * font_scale));
    if (y0 < 0) fit = std::min(fit, static_cast<float>(rows_below) / (static_cast<float>(-y0) * font_scale));
    // The box is rounded outward: step down past the rounding of the edge that binds.
    for (int step = 0; step < 16 && fit > 0.0F; ++step) {
        if (fits(font_scale * fit)) return fit;
        fit *= 1.0F - 1.0F / 65536.0F;
    }
    return 1.0F;  // no room at all (a baseline on the cell's edge): cut as the geometry says
}

// The bitmap rows and columns a reduction reads: one flag per row and column, and the wanted
// columns.
struct WantedSamples {
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> columns;
    std::vector<int> column_list;
};

// stbtt__rasterize_sorted_edges, writing only the rows `wanted` asks for. The edges and the two
// accumulation buffers are stb_truetype's own routines; the last pass over each scanline differs.
// stb_truetype turns every column into coverage, adding each fill entry to a running sum; here
// only the columns near an active edge are walked (nothing else in the buffers is written), zero
// fill entries are skipped (adding a zero changes at most the sign of a zero sum, which the
// absolute value drops) and each run between them, where the sum stands still, is set at once.
// Every byte written is the one stb_truetype writes; in a large bitmap that pass was most of the
// rasteriser's time.
void rasterize_sorted_edges(stbtt__bitmap* result, stbtt__edge* e, int n, int off_x, int off_y,
                            const WantedSamples& wanted, void* userdata) {
    stbtt__hheap hh = {nullptr, nullptr, 0};
    stbtt__active_edge* active = nullptr;
    const int w = result->w;
    std::vector<float> buffer(static_cast<std::size_t>(w) * 2 + 1, 0.0F);
    float* scanline = buffer.data();
    float* scanline2 = scanline + w;
    struct Span {
        int begin;
        int end;  // one past, at most w + 1 (the fill buffer's length)
    };
    std::vector<Span> spans;
    const auto to_coverage = [](float k) {
        k = static_cast<float>(STBTT_fabs(k)) * 255 + 0.5F;
        const int m = static_cast<int>(k);
        return static_cast<unsigned char>(m > 255 ? 255 : m);
    };
    const auto coverage_at = [&](int i, float sum) { return to_coverage(scanline[i] + sum); };
    const auto flat_at = [&](float sum) { return to_coverage(0.0F + sum); };  // a column no edge wrote

    int y = off_y;
    e[n].y0 = static_cast<float>(off_y + result->h) + 1;
    for (int j = 0; j < result->h; ++j, ++y) {
        const float scan_y_top = static_cast<float>(y) + 0.0F;
        const float scan_y_bottom = static_cast<float>(y) + 1.0F;

        // Drop the edges that end above this scanline, take in those that start in it.
        for (stbtt__active_edge** step = &active; *step != nullptr;) {
            stbtt__active_edge* z = *step;
            if (z->ey <= scan_y_top) {
                *step = z->next;
                z->direction = 0;
                stbtt__hheap_free(&hh, z);
            } else {
                step = &z->next;
            }
        }
        while (e->y0 <= scan_y_bottom) {
            if (e->y0 != e->y1) {
                stbtt__active_edge* z = stbtt__new_active(&hh, e, off_x, scan_y_top, userdata);
                if (z != nullptr) {
                    if (j == 0 && off_y != 0 && z->ey < scan_y_top) z->ey = scan_y_top;
                    z->next = active;
                    active = z;
                }
            }
            ++e;
        }

        // The columns each edge can write in this scanline: those its span across the scanline
        // touches, a column either side, and the fill entry right of it. An edge reaching past
        // the bitmap is drawn column by column over the whole width.
        spans.clear();
        bool whole = false;
        for (stbtt__active_edge* z = active; z != nullptr && !whole; z = z->next) {
            const float a = z->fx;
            const float b = z->fx + z->fdx;
            const float lo = std::min(a, b);
            const float hi = std::max(a, b);
            // stb_truetype clips an edge whose ends in the scanline leave [0, w); those ends lie
            // within rounding of [lo, hi].
            constexpr float kMargin = 1.0F / 1024.0F;
            if (!(lo > kMargin && hi < static_cast<float>(w) - kMargin)) {
                whole = true;
                break;
            }
            spans.push_back({std::max(static_cast<int>(lo) - 1, 0), std::min(static_cast<int>(hi) + 3, w + 1)});
        }
        if (whole) {
            spans.assign(1, Span{0, w + 1});
        } else {
            std::sort(spans.begin(), spans.end(), [](const Span& l, const Span& r) { return l.begin < r.begin; });
            std::size_t merged = 0;
            for (const Span& span : spans) {
                if (merged != 0 && span.begin <= spans[merged - 1].end) {
                    spans[merged - 1].end = std::max(spans[merged - 1].end, span.end);
                } else {
                    spans[merged++] = span;
                }
            }
            spans.resize(merged);
        }

        if (active != nullptr) stbtt__fill_active_edges_new(scanline, scanline2 + 1, w, active, scan_y_top);

        const bool row_wanted = wanted.rows[static_cast<std::size_t>(j)] != 0;
        unsigned char* out = result->pixels + static_cast<std::ptrdiff_t>(j) * result->stride;
        // Between the spans no edge wrote: each run there is one coverage value, the running
        // sum's, set at once (columns nobody reads included: cheaper than picking the read ones).
        float sum = 0;
        int done = 0;
        for (const Span& span : spans) {
            const int end = std::min(span.end, w);
            if (row_wanted) {
                if (done < span.begin)
                    std::memset(out + done, flat_at(sum), static_cast<std::size_t>(span.begin - done));
                for (int i = span.begin; i < end; ++i) {
                    const float fill = scanline2[i];
                    if (fill != 0.0F) sum += fill;
                    out[i] = coverage_at(i, sum);
                }
                done = end;
            }
            std::fill(scanline + span.begin, scanline + end, 0.0F);
            std::fill(scanline2 + span.begin, scanline2 + span.end, 0.0F);
        }
        if (row_wanted && done < w) std::memset(out + done, flat_at(sum), static_cast<std::size_t>(w - done));

        for (stbtt__active_edge* z = active; z != nullptr; z = z->next) z->fx += z->fdx;
    }
    stbtt__hheap_cleanup(&hh, userdata);
}

// stbtt_Rasterize as stbtt_MakeGlyphBitmap calls it (no shift, y flipped, flatness 0.35 pixels),
// with the edges drawn by rasterize_sorted_edges above: its edge list, built as stbtt__rasterize
// builds it.
void rasterize_outline(stbtt__bitmap* result, std::vector<stbtt_vertex>& vertices, float scale_x, float scale_y,
                       int off_x, int off_y, const WantedSamples& wanted, void* userdata) {
    const float scale = scale_x > scale_y ? scale_y : scale_x;
    int winding_count = 0;
    int* winding_lengths = nullptr;
    stbtt__point* windings = stbtt_FlattenCurves(vertices.data(), static_cast<int>(vertices.size()), 0.35F / scale,
                                                 &winding_lengths, &winding_count, userdata);
    if (windings == nullptr) return;
    int n = 0;
    for (int i = 0; i < winding_count; ++i) n += winding_lengths[i];
    std::vector<stbtt__edge> edges(static_cast<std::size_t>(n) + 1);  // and a sentinel
    const float y_scale_inv = -scale_y;
    const int vsubsample = 1;
    n = 0;
    int m = 0;
    for (int i = 0; i < winding_count; ++i) {
        const stbtt__point* p = windings + m;
        m += winding_lengths[i];
        int j = winding_lengths[i] - 1;
        for (int k = 0; k < winding_lengths[i]; j = k++) {
            int a = k;
            int b = j;
            if (p[j].y == p[k].y) continue;  // horizontal
            stbtt__edge& edge = edges[static_cast<std::size_t>(n)];
            edge.invert = 0;
            if (p[j].y > p[k].y) {
                edge.invert = 1;
                a = j;
                b = k;
            }
            edge.x0 = p[a].x * scale_x + 0.0F;
            edge.y0 = (p[a].y * y_scale_inv + 0.0F) * vsubsample;
            edge.x1 = p[b].x * scale_x + 0.0F;
            edge.y1 = (p[b].y * y_scale_inv + 0.0F) * vsubsample;
            ++n;
        }
    }
    stbtt__sort_edges(edges.data(), n);
    rasterize_sorted_edges(result, edges.data(), n, off_x, off_y, wanted, userdata);
    STBTT_free(winding_lengths, userdata);
    STBTT_free(windings, userdata);
}

// The outline of `glyph` drawn into `box` (from glyph_box_at at the same scales): all of it when
// `wanted` is null, else at least the samples it asks for (0 where nothing is drawn).
std::vector<std::uint8_t> draw_outline(const BuiltinFont& font, int glyph, float font_scale, float font_scale_y,
                                       const GlyphBox& box, const WantedSamples* wanted) {
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(box.width) * box.height, 0);
    std::vector<stbtt_vertex> outline;
    append_glyph_outline(font.info, glyph, 0, outline);
    if (outline.empty()) return coverage;
    stbtt__bitmap bitmap{box.width, box.height, box.width, coverage.data()};
    // stb_truetype's own pass over every column is the cheaper one for narrow bitmaps where most
    // columns are read; elsewhere rasterize_sorted_edges walks only the columns near an edge.
    constexpr int kNarrow = 96;  // columns; 1x1 cells up to scale 3 stay on stb_truetype's pass
    if (wanted == nullptr ||
        (box.width <= kNarrow && wanted->column_list.size() * 2 > static_cast<std::size_t>(box.width))) {
        stbtt_Rasterize(&bitmap, 0.35F, outline.data(), static_cast<int>(outline.size()), font_scale, font_scale_y,
                        0.0F, 0.0F, box.xmin, -(box.ymin + box.height), 1, font.info.userdata);
    } else {
        rasterize_outline(&bitmap, outline, font_scale, font_scale_y, box.xmin, -(box.ymin + box.height), *wanted,
                          font.info.userdata);
    }
    return coverage;
}

// A glyph drawn at a size, squeezed toward the baseline by `vertical_scale`: its index, its two
// scales and its box. Nothing when there is nothing to draw: no size, no box, or a box past
// kMaxBitmapBytes.
struct GlyphPlacement {
    int glyph = 0;
    float font_scale = 0.0F;
    float font_scale_y = 0.0F;
    GlyphBox box;
};
std::optional<GlyphPlacement> place_glyph(const BuiltinFont& font, char32_t character, float pixels_per_em,
                                          float vertical_scale) {
    if (!(pixels_per_em > 0.0F) || !std::isfinite(pixels_per_em)) return std::nullopt;
    if (!(vertical_scale > 0.0F) || !(vertical_scale <= 1.0F)) return std::nullopt;
    GlyphPlacement placed;
    placed.glyph = stbtt_FindGlyphIndex(&font.info, static_cast<int>(character));
    placed.font_scale = stbtt_ScaleForMappingEmToPixels(&font.info, pixels_per_em);
    placed.font_scale_y = placed.font_scale * vertical_scale;
    placed.box = glyph_box_at(font.info, placed.glyph, placed.font_scale, placed.font_scale_y);
    const GlyphBox& box = placed.box;
    if (box.width == 0 || box.height == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(box.width) * static_cast<std::uint64_t>(box.height) > kMaxBitmapBytes)
        return std::nullopt;
    return placed;
}

}  // namespace

GlyphOutlineBitmap glyph_outline_bitmap(char32_t character, float pixels_per_em, float vertical_scale) {
    GlyphOutlineBitmap result;
    const BuiltinFont& font = builtin_font();
    const auto placed = place_glyph(font, character, pixels_per_em, vertical_scale);
    if (!placed) return result;
    const GlyphBox& box = placed->box;
    result.xmin = box.xmin;
    result.ymin = box.ymin;
    result.width = box.width;
    result.height = box.height;
    result.coverage = draw_outline(font, placed->glyph, placed->font_scale, placed->font_scale_y, box, nullptr);
    return result;
}

GlyphBox glyph_box(char32_t character, float pixels_per_em) {
    const BuiltinFont& font = builtin_font();
    const int glyph = stbtt_FindGlyphIndex(&font.info, static_cast<int>(character));
    const float font_scale = stbtt_ScaleForMappingEmToPixels(&font.info, pixels_per_em);
    return glyph_box_at(font.info, glyph, font_scale, font_scale);
}

bool has_glyph(char32_t character) {
    return stbtt_FindGlyphIndex(&builtin_font().info, static_cast<int>(character)) != 0;
}

AsciiExtent measure_ascii_extent() { return builtin_font().ascii_extent; }

float measure_m_advance() { return builtin_font().m_advance; }

GlyphCellGeometry glyph_cell_geometry(std::uint32_t cell_width_dots, std::uint32_t cell_height_dots,
                                      std::uint32_t cell_baseline_dots) {
    const BuiltinFont& font = builtin_font();
    const auto width = static_cast<float>(cell_width_dots);
    const auto height = static_cast<float>(cell_height_dots);
    const auto wanted_baseline = static_cast<float>(cell_baseline_dots);

    // The tallest and deepest ASCII glyphs together fill the cell height.
    const float em = std::max(font.ascii_extent.ascent + font.ascii_extent.descent, 1.0F);
    const float pixels_per_em = height / em;
    const float above = font.ascii_extent.ascent * pixels_per_em;
    const float below = font.ascii_extent.descent * pixels_per_em;
    float baseline = 0.0F;
    if (height - below >= above) {
        baseline = std::min(height - below, std::max(above, wanted_baseline));
    } else {
        baseline = above * height / (below + above);
    }
    const float row = std::clamp(std::round(baseline), 0.0F, height);

    const float advance = font.m_advance * pixels_per_em;
    const float horizontal_scale =
        advance > std::numeric_limits<float>::epsilon() ? width / advance : 1.0F;
    return {pixels_per_em, horizontal_scale, static_cast<std::uint32_t>(row)};
}

float glyph_vertical_fit(char32_t character, std::uint32_t cell_height_dots, const GlyphCellGeometry& geometry,
                         std::uint32_t scale) {
    const float pixels_per_em = geometry.pixels_per_em * 2.0F * static_cast<float>(scale);
    if (!(pixels_per_em > 0.0F) || !std::isfinite(pixels_per_em)) return 1.0F;
    const std::uint64_t samples = 2ULL * scale;
    const std::uint64_t height = std::uint64_t{cell_height_dots} * samples;
    const std::uint64_t above = std::min<std::uint64_t>(geometry.baseline_row, cell_height_dots) * samples;
    if (height > kMaxCellSide * 2) return 1.0F;
    const BuiltinFont& font = builtin_font();
    const int glyph = stbtt_FindGlyphIndex(&font.info, static_cast<int>(character));
    return vertical_fit(font, character, glyph, stbtt_ScaleForMappingEmToPixels(&font.info, pixels_per_em),
                        static_cast<int>(above), static_cast<int>(height - above));
}

std::vector<std::uint8_t> rasterize_glyph(char32_t character, std::uint32_t cell_width_dots,
                                          std::uint32_t cell_height_dots,
                                          const GlyphCellGeometry& geometry, std::uint32_t scale) {
    const std::uint64_t cell_width = static_cast<std::uint64_t>(cell_width_dots) * scale;
    const std::uint64_t cell_height = static_cast<std::uint64_t>(cell_height_dots) * scale;
    if (cell_width == 0 || cell_height == 0) return {};
    if (cell_width > kMaxCellSide || cell_height > kMaxCellSide ||
        cell_width * cell_height > kMaxGlyphCellBytes) {
        return {};
    }
    std::vector<std::uint8_t> cell(cell_width * cell_height, 0);

    const float samples = 2.0F * static_cast<float>(scale);  // k: samples per dot each way
    const BuiltinFont& font = builtin_font();
    const auto placed = place_glyph(font, character, geometry.pixels_per_em * samples,
                                    glyph_vertical_fit(character, cell_height_dots, geometry, scale));
    if (!placed) return cell;
    const GlyphBox& box = placed->box;

    const float s = static_cast<float>(scale);
    const float hs = geometry.horizontal_scale;
    // The bitmap's top edge relative to the cell baseline, and the left margin that centres the
    // inked box across the cell, both in dots.
    const float u = static_cast<float>(box.ymin + box.height) / samples -
                    static_cast<float>(geometry.baseline_row);
    const float v = (static_cast<float>(cell_width_dots) -
                     (static_cast<float>(box.width) / samples) * hs) /
                    2.0F;

    // Two sample columns per subpixel column, the same on every row, and two sample rows per
    // subpixel row; a column outside the bitmap reads column 0 under a zero mask, a row outside
    // it a row of zeros, so the sums below take no branch. Only these samples are rasterised.
    WantedSamples wanted;
    wanted.columns.assign(static_cast<std::size_t>(box.width), 0);
    wanted.rows.assign(static_cast<std::size_t>(box.height), 0);
    struct SampleColumn {
        int index;
        unsigned mask;  // ~0 inside the bitmap, 0 outside
    };
    const auto sample_column = [&](std::uint64_t j, float quarter) {
        const int c = to_sample_index(((static_cast<float>(j) + quarter) / s - v) / hs * samples);
        if (c < 0 || c >= box.width) return SampleColumn{0, 0U};
        if (wanted.columns[static_cast<std::size_t>(c)] == 0) wanted.column_list.push_back(c);
        wanted.columns[static_cast<std::size_t>(c)] = 1;
        return SampleColumn{c, ~0U};
    };
    std::vector<SampleColumn> columns(cell_width * 2);
    for (std::uint64_t j = 0; j < cell_width; ++j) {
        columns[2 * j] = sample_column(j, 0.25F);
        columns[2 * j + 1] = sample_column(j, 0.75F);
    }
    std::vector<int> rows(cell_height * 2);
    for (std::uint64_t i = 0; i < cell_height; ++i) {
        for (int k = 0; k < 2; ++k) {
            const float quarter = k == 0 ? 0.25F : 0.75F;
            const int r = to_sample_index(((static_cast<float>(i) + quarter) / s + u) * samples);
            const bool inside = r >= 0 && r < box.height;
            rows[2 * i + k] = inside ? r : -1;
            if (inside) wanted.rows[static_cast<std::size_t>(r)] = 1;
        }
    }
    const std::vector<std::uint8_t> bitmap =
        draw_outline(font, placed->glyph, placed->font_scale, placed->font_scale_y, box, &wanted);
    const std::vector<std::uint8_t> blank(static_cast<std::size_t>(box.width), 0);
    const auto row_at = [&](int r) {
        return r < 0 ? blank.data() : bitmap.data() + static_cast<std::size_t>(r) * box.width;
    };
    for (std::uint64_t i = 0; i < cell_height; ++i) {
        if (rows[2 * i] < 0 && rows[2 * i + 1] < 0) continue;
        const unsigned char* row1 = row_at(rows[2 * i]);
        const unsigned char* row2 = row_at(rows[2 * i + 1]);
        std::uint8_t* out = cell.data() + i * cell_width;
        const SampleColumn* column = columns.data();
        for (std::uint64_t j = 0; j < cell_width; ++j, column += 2) {
            const SampleColumn a = column[0];
            const SampleColumn b = column[1];
            const unsigned sum = ((unsigned{row1[a.index]} + row2[a.index]) & a.mask) +
                                 ((unsigned{row1[b.index]} + row2[b.index]) & b.mask);
            out[j] = static_cast<std::uint8_t>(sum / 4);
        }
    }
    return cell;
}

namespace {

struct CellKey {
    char32_t character;
    GlyphCellSize size;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
    std::size_t operator()(const CellKey& key) const {
        std::uint64_t h = key.character;
        const auto mix = [&h](std::uint64_t value) {
            h ^= value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        };
        mix(key.size.width_dots);
        mix(key.size.height_dots);
        mix(key.size.baseline_dots);
        mix(key.size.scale);
        mix(static_cast<std::uint64_t>(key.size.ink));
        return static_cast<std::size_t>(h);
    }
};

std::shared_ptr<const GlyphCell> build_cell(char32_t character, const GlyphCellSize& size) {
    auto cell = std::make_shared<GlyphCell>();
    cell->width_px = sat_mul(size.width_dots, size.scale);
    cell->height_px = sat_mul(size.height_dots, size.scale);
    const GlyphCellGeometry geometry =
        glyph_cell_geometry(size.width_dots, size.height_dots, size.baseline_dots);
    cell->ink = rasterize_glyph(character, size.width_dots, size.height_dots, geometry, size.scale);
    bool any = false;
    for (std::uint32_t row = 0; row < cell->height_px && !cell->ink.empty(); ++row) {
        std::uint8_t* begin = cell->ink.data() + static_cast<std::size_t>(row) * cell->width_px;
        bool row_ink = false;
        for (std::uint8_t* p = begin; p != begin + cell->width_px; ++p) {
            *p = ink_value(*p, size.ink);
            row_ink = row_ink || *p != 0;
        }
        if (row_ink) {
            if (!any) cell->ink_top_row = row;
            cell->ink_bottom_row = row + 1;
            any = true;
        }
    }
    cell->has_ink = any;
    if (any && size.ink == InkMode::OneBit) {
        cell->bits_row_bytes = (cell->width_px + 7) / 8;
        cell->bits.assign(std::size_t{cell->bits_row_bytes} * cell->height_px, 0);
        for (std::uint32_t row = cell->ink_top_row; row < cell->ink_bottom_row; ++row) {
            const std::uint8_t* from = cell->ink.data() + static_cast<std::size_t>(row) * cell->width_px;
            std::uint8_t* to = cell->bits.data() + static_cast<std::size_t>(row) * cell->bits_row_bytes;
            for (std::uint32_t x = 0; x < cell->width_px; ++x)
                if (from[x]) to[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    }
    return cell;
}

std::uint64_t cell_bytes(const GlyphCell& cell) { return cell.ink.size() + cell.bits.size() + sizeof(GlyphCell); }

// The process-wide cache. Readers share the lock; a miss rasterises outside it.
class SharedCellCache {
public:
    static constexpr std::uint64_t kBudgetBytes = 64ULL << 20;

    std::shared_ptr<const GlyphCell> get(char32_t character, const GlyphCellSize& size) {
        const CellKey key{character, size};
        {
            std::shared_lock lock(mutex_);
            if (const auto it = cells_.find(key); it != cells_.end()) return it->second;
        }
        auto cell = build_cell(character, size);
        std::unique_lock lock(mutex_);
        if (const auto it = cells_.find(key); it != cells_.end()) return it->second;
        const std::uint64_t bytes = cell_bytes(*cell);
        if (bytes > kBudgetBytes) return cell;
        // Starting afresh when full keeps the bound without bookkeeping per entry; renders
        // keep their own references to the cells they use.
        if (held_bytes_ + bytes > kBudgetBytes) {
            cells_.clear();
            held_bytes_ = 0;
        }
        cells_.emplace(key, cell);
        held_bytes_ += bytes;
        return cell;
    }

private:
    std::shared_mutex mutex_;
    std::unordered_map<CellKey, std::shared_ptr<const GlyphCell>, CellKeyHash> cells_;
    std::uint64_t held_bytes_ = 0;
};

SharedCellCache& shared_cache() {
    static SharedCellCache cache;
    return cache;
}

constexpr char32_t kLowCharacters = 512;

}  // namespace

std::shared_ptr<const GlyphCell> shared_glyph_cell(char32_t character, const GlyphCellSize& size) {
    if (!has_glyph(character)) return nullptr;
    return shared_cache().get(character, size);
}

GlyphCache::SizeGroup& GlyphCache::group_for(const GlyphCellSize& size) {
    if (last_group_ != nullptr && last_group_->size == size) return *last_group_;
    for (const auto& group : groups_) {
        if (group->size == size) {
            last_group_ = group.get();
            return *group;
        }
    }
    auto group = std::make_unique<SizeGroup>();
    group->size = size;
    group->low.resize(kLowCharacters);
    last_group_ = group.get();
    groups_.push_back(std::move(group));
    return *last_group_;
}

void GlyphCache::clear() {
    groups_.clear();
    last_group_ = nullptr;
    held_bytes_ = 0;
}

const GlyphCell* GlyphCache::find(char32_t character, const GlyphCellSize& size) {
    {
        SizeGroup& group = group_for(size);
        if (character < kLowCharacters) {
            if (const auto& cell = group.low[character]) return cell.get();
        } else if (const auto it = group.high.find(character); it != group.high.end()) {
            return it->second.get();
        }
    }
    auto cell = shared_glyph_cell(character, size);
    if (!cell) return nullptr;
    const std::uint64_t bytes = cell_bytes(*cell);
    if (held_bytes_ + bytes > kLocalBudgetBytes) clear();
    held_bytes_ += bytes;
    SizeGroup& group = group_for(size);
    const GlyphCell* result = cell.get();
    if (character < kLowCharacters) {
        group.low[character] = std::move(cell);
    } else {
        group.high.emplace(character, std::move(cell));
    }
    return result;
}

}  // namespace kestrove::render

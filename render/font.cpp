#include "render/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "render/embed.h"
#include "render/invariant.h"
#include "render/spare_pool.h"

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
    broken_invariant("the bundled Noto Sans Mono font must remain valid");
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

// A glyph's outline in font units, contour by contour, with each contour's vertical extent
// (control points included, as the glyph's box counts them).
struct Contour {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past
    int ymin = 0;
    int ymax = 0;
};
struct Outline {
    std::vector<stbtt_vertex> vertices;
    std::vector<Contour> contours;
};

Outline glyph_outline(const stbtt_fontinfo& info, int glyph) {
    Outline outline;
    append_glyph_outline(info, glyph, 0, outline.vertices);
    for (std::size_t i = 0; i < outline.vertices.size(); ++i) {
        const stbtt_vertex& v = outline.vertices[i];
        if (v.type == STBTT_vmove || outline.contours.empty()) outline.contours.push_back({i, i, v.y, v.y});
        Contour& contour = outline.contours.back();
        contour.end = i + 1;
        const auto reach = [&contour](int y) {
            contour.ymin = std::min(contour.ymin, y);
            contour.ymax = std::max(contour.ymax, y);
        };
        reach(v.y);
        if (v.type == STBTT_vcurve || v.type == STBTT_vcubic) reach(v.cy);
        if (v.type == STBTT_vcubic) reach(v.cy1);
    }
    return outline;
}

// The first band of height free of outline above the baseline, between a letter and the marks
// standing apart above it ("Ö": the O up to 726, the dots from 800), in font units.
struct MarkGap {
    int letter_top = 0;
    int mark_bottom = 0;
};
std::optional<MarkGap> mark_gap(const Outline& outline) {
    std::vector<Contour> contours = outline.contours;
    std::sort(contours.begin(), contours.end(), [](const Contour& l, const Contour& r) { return l.ymin < r.ymin; });
    std::optional<int> reach;
    for (const Contour& contour : contours) {
        if (reach && *reach > 0 && contour.ymin > *reach) return MarkGap{*reach, contour.ymin};
        reach = std::max(reach.value_or(contour.ymax), contour.ymax);
    }
    return std::nullopt;
}

// The box edges of font-unit heights drawn at `scale_y`, rounded outward to whole pixels as
// stb_truetype rounds a glyph's box: pixels above the baseline to `top`, below it to `bottom`.
int top_pixels(int top, float scale_y) { return -static_cast<int>(std::floor(static_cast<float>(-top) * scale_y)); }
int bottom_pixels(int bottom, float scale_y) {
    return static_cast<int>(std::ceil(static_cast<float>(-bottom) * scale_y));
}

// The largest scale (at most 1) at which `height` font units above the baseline, drawn at
// `font_scale`, take at most `room` pixels; nothing when no scale does (no room at all).
std::optional<float> fit_height(int height, float font_scale, int room) {
    if (top_pixels(height, font_scale) <= room) return 1.0F;
    if (room <= 0) return std::nullopt;
    float fit = static_cast<float>(room) / (static_cast<float>(height) * font_scale);
    // The box is rounded outward: step down past the rounding.
    for (int step = 0; step < 16 && fit > 0.0F; ++step) {
        if (top_pixels(height, font_scale * fit) <= room) return fit;
        fit *= 1.0F - 1.0F / 65536.0F;
    }
    return std::nullopt;
}

// The squeeze that fits a glyph drawn at `font_scale` into the sample rows of its cell:
// `rows_above` above the baseline and `rows_below` below it, `samples` rows to a dot. Flat for a
// glyph inside the ASCII extent, which that geometry is made for, for one that joins across
// lines, and for one whose box lies in the cell anyway. Otherwise each side that would leave
// the cell gets the largest scale at which it lies inside; a side that has no room at all stays
// cut as the geometry says.
VerticalFit vertical_fit(const BuiltinFont& font, char32_t character, int glyph, float font_scale, int rows_above,
                         int rows_below, int samples) {
    if (joins_across_lines(character)) return {};
    const float measure_scale = stbtt_ScaleForMappingEmToPixels(&font.info, kMeasureSize);
    const GlyphBox extent = glyph_box_at(font.info, glyph, measure_scale, measure_scale);
    if (extent.width == 0 || extent.height == 0) return {};
    if (extent.top() <= font.ascii_top && extent.bottom() <= font.ascii_bottom) return {};
    const GlyphBox box = glyph_box_at(font.info, glyph, font_scale, font_scale);
    if (box.top() <= rows_above && box.bottom() <= rows_below) return {};

    const Outline outline = glyph_outline(font.info, glyph);
    if (outline.contours.empty()) return {};
    int top = 0;
    int bottom = 0;
    for (const Contour& contour : outline.contours) {
        top = std::max(top, contour.ymax);
        bottom = std::max(bottom, -contour.ymin);
    }
    VerticalFit fit;
    fit.above = fit_height(top, font_scale, rows_above).value_or(1.0F);
    fit.below = fit_height(bottom, font_scale, rows_below).value_or(1.0F);
    fit.letter = fit.above;

    // A mark squeezed onto its letter reads as one blot ("Å" at 9 x 17 dots): where no dot row
    // free of outline is left between them, lower the letter under the marks by up to two rows.
    const auto gap = mark_gap(outline);
    if (fit.above == 1.0F || !gap) return fit;
    const float squeezed = font_scale * fit.above;
    const int letter_dots = (top_pixels(gap->letter_top, squeezed) + samples - 1) / samples;
    const int mark_dots = -bottom_pixels(gap->mark_bottom, squeezed) / samples;
    if (mark_dots - letter_dots >= 1) return fit;
    const int room = (mark_dots - 1) * samples;
    if (room * 2 < top_pixels(gap->letter_top, squeezed)) return fit;  // the cell has no room for a blank row
    if (const auto lowered = fit_height(gap->letter_top, font_scale, room)) fit.letter = std::min(*lowered, fit.above);
    return fit;
}

// The samples a reduction reads, in the order it reads them: one flag per bitmap row, and the
// bitmap column of each sample across (a column read twice is there twice, in order). They are
// drawn as a compact bitmap, a byte per sample across. `rank[c]`, for each column of the bitmap
// and one past it, counts the samples across left of column c.
struct WantedSamples {
    std::vector<std::uint8_t> rows;
    std::vector<int> column_list;
    std::vector<int> rank;
};

// One sample column of a reduction: index ~0 inside the bitmap, 0 outside (reads column 0).
struct SampleColumn {
    int index;
    unsigned mask;
};

// What one edge wrote in a scanline: coverage in the columns from `from` up to `fill` (none when
// equal), and the fill entry `fill` (an index into the fill buffer, one right of its last column).
struct EdgeWrite {
    int from;
    int fill;
};

// Buffers that rasterisations reuse: after the first large glyph no glyph allocates (nor touches
// fresh pages) for them.
struct Scratch {
    std::vector<float> accumulation;   // stb_truetype's two scanline buffers
    std::vector<EdgeWrite> edge_writes;  // where a scanline's edges wrote
    std::vector<stbtt__edge> edges;
    WantedSamples wanted;
    WantedSamples band_wanted;
    std::vector<SampleColumn> columns;
    std::vector<int> rows;
    std::vector<std::uint8_t> blank;
};

// The scratch of the rasterisation running on this thread, set by its ScratchLease. A plain
// pointer: the buffers themselves come from a shared pool (render/spare_pool.h says why).
thread_local Scratch* current_scratch = nullptr;

Scratch& scratch() { return *current_scratch; }

// A glyph far larger than text draws leaves no large buffers behind.
void release_large(Scratch& buffers) {
    constexpr std::size_t kKeepBytes = 4U << 20;
    const auto trim = [](auto& v) {
        if (v.capacity() * sizeof(v[0]) > kKeepBytes) std::decay_t<decltype(v)>().swap(v);
    };
    trim(buffers.accumulation);
    trim(buffers.edge_writes);
    trim(buffers.edges);
    trim(buffers.wanted.rows);
    trim(buffers.wanted.column_list);
    trim(buffers.wanted.rank);
    trim(buffers.band_wanted.rows);
    trim(buffers.band_wanted.column_list);
    trim(buffers.band_wanted.rank);
    trim(buffers.columns);
    trim(buffers.rows);
    trim(buffers.blank);
}

// Holds a scratch from the pool for one rasterisation; a lease inside another one uses the outer's.
class ScratchLease {
public:
    ScratchLease() : owner_(current_scratch == nullptr) {
        if (!owner_) return;
        held_ = lasting_pool<Scratch>().take();
        current_scratch = &held_;
    }
    ~ScratchLease() {
        if (!owner_) return;
        current_scratch = nullptr;
        release_large(held_);
        lasting_pool<Scratch>().give_back(std::move(held_));
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

private:
    bool owner_;
    Scratch held_;
};

// Where one scanline's edges wrote: the coverage buffer from `lo` to `hi` (one past), each edge's
// columns, in the order drawn, and whether an edge left the bitmap (coverage anywhere, no fill).
struct ScanlineWrites {
    int lo = 0;
    int hi = 0;
    EdgeWrite* edges = nullptr;
    int count = 0;
    bool every_column = false;
    void edge(int from, int fill) {
        edges[count++] = {from, fill};
        lo = std::min(lo, from);
        hi = std::max(hi, fill);
    }
};

// stbtt__handle_clipped_edge, writing scanline[x] only.
inline void clipped_edge(float* scanline, int x, const stbtt__active_edge* e, float x0, float y0, float x1, float y1) {
    if (y0 == y1) return;
    if (y0 > e->ey) return;
    if (y1 < e->sy) return;
    if (y0 < e->sy) {
        x0 += (x1 - x0) * (e->sy - y0) / (y1 - y0);
        y0 = e->sy;
    }
    if (y1 > e->ey) {
        x1 += (x1 - x0) * (e->ey - y1) / (y1 - y0);
        y1 = e->ey;
    }
    if (x0 <= x && x1 <= x)
        scanline[x] += e->direction * (y1 - y0);
    else if (x0 >= x + 1 && x1 >= x + 1)
        ;
    else
        scanline[x] += e->direction * (y1 - y0) * (1 - ((x0 - x) + (x1 - x)) / 2);  // coverage = 1 - average x position
}

// stbtt__fill_active_edges_new, operation for operation (the same floats come out), noting in
// `writes` where it writes. `scanline_fill` is the fill buffer plus one, as stb_truetype passes it.
void fill_active_edges_noting(float* scanline, float* scanline_fill, int len, stbtt__active_edge* e, float y_top,
                              ScanlineWrites& writes) {
    const float y_bottom = y_top + 1;
    while (e != nullptr) {
        if (e->fdx == 0) {
            const float x0 = e->fx;
            if (x0 < len) {
                if (x0 >= 0) {
                    clipped_edge(scanline, static_cast<int>(x0), e, x0, y_top, x0, y_bottom);
                    clipped_edge(scanline_fill - 1, static_cast<int>(x0) + 1, e, x0, y_top, x0, y_bottom);
                    writes.edge(static_cast<int>(x0), static_cast<int>(x0) + 1);
                } else {
                    clipped_edge(scanline_fill - 1, 0, e, x0, y_top, x0, y_bottom);
                    writes.edge(0, 0);
                }
            }
        } else {
            float x0 = e->fx;
            float dx = e->fdx;
            float xb = x0 + dx;
            float x_top;
            float x_bottom;
            float sy0;
            float sy1;
            float dy = e->fdy;
            if (e->sy > y_top) {
                x_top = x0 + dx * (e->sy - y_top);
                sy0 = e->sy;
            } else {
                x_top = x0;
                sy0 = y_top;
            }
            if (e->ey < y_bottom) {
                x_bottom = x0 + dx * (e->ey - y_top);
                sy1 = e->ey;
            } else {
                x_bottom = xb;
                sy1 = y_bottom;
            }
            if (x_top >= 0 && x_bottom >= 0 && x_top < len && x_bottom < len) {
                if (static_cast<int>(x_top) == static_cast<int>(x_bottom)) {
                    // one pixel
                    const int x = static_cast<int>(x_top);
                    const float height = (sy1 - sy0) * e->direction;
                    scanline[x] += stbtt__position_trapezoid_area(height, x_top, x + 1.0F, x_bottom, x + 1.0F);
                    scanline_fill[x] += height;
                    writes.edge(x, x + 1);
                } else {
                    // two pixels or more
                    if (x_top > x_bottom) {
                        // flipped vertically: the signed area is the same
                        sy0 = y_bottom - (sy0 - y_top);
                        sy1 = y_bottom - (sy1 - y_top);
                        float t = sy0;
                        sy0 = sy1;
                        sy1 = t;
                        t = x_bottom;
                        x_bottom = x_top;
                        x_top = t;
                        dx = -dx;
                        dy = -dy;
                        t = x0;
                        x0 = xb;
                        xb = t;
                    }
                    const int x1 = static_cast<int>(x_top);
                    const int x2 = static_cast<int>(x_bottom);
                    float y_crossing = y_top + dy * (x1 + 1 - x0);
                    float y_final = y_top + dy * (x2 - x0);
                    if (y_crossing > y_bottom) y_crossing = y_bottom;
                    const float sign = e->direction;
                    float area = sign * (y_crossing - sy0);
                    scanline[x1] += stbtt__sized_triangle_area(area, x1 + 1 - x_top);
                    if (y_final > y_bottom) {
                        y_final = y_bottom;
                        dy = (y_final - y_crossing) / (x2 - (x1 + 1));
                    }
                    const float step = sign * dy * 1;
                    for (int x = x1 + 1; x < x2; ++x) {
                        scanline[x] += area + step / 2;
                        area += step;
                    }
                    scanline[x2] += area + sign * stbtt__position_trapezoid_area(sy1 - y_final, static_cast<float>(x2),
                                                                                 x2 + 1.0F, x_bottom, x2 + 1.0F);
                    scanline_fill[x2] += sign * (sy1 - sy0);
                    writes.edge(x1, x2 + 1);
                }
            } else {
                // The edge leaves the bitmap: every column, by its clipped segments.
                writes.every_column = true;
                writes.lo = 0;
                writes.hi = len;
                for (int x = 0; x < len; ++x) {
                    const float y0 = y_top;
                    const auto x1 = static_cast<float>(x);
                    const auto x2 = static_cast<float>(x + 1);
                    const float x3 = xb;
                    const float y3 = y_bottom;
                    const float y1 = (x - x0) / dx + y_top;
                    const float y2 = (x + 1 - x0) / dx + y_top;
                    if (x0 < x1 && x3 > x2) {  // three segments descending down-right
                        clipped_edge(scanline, x, e, x0, y0, x1, y1);
                        clipped_edge(scanline, x, e, x1, y1, x2, y2);
                        clipped_edge(scanline, x, e, x2, y2, x3, y3);
                    } else if (x3 < x1 && x0 > x2) {  // three segments descending down-left
                        clipped_edge(scanline, x, e, x0, y0, x2, y2);
                        clipped_edge(scanline, x, e, x2, y2, x1, y1);
                        clipped_edge(scanline, x, e, x1, y1, x3, y3);
                    } else if (x0 < x1 && x3 > x1) {  // two segments across x, down-right
                        clipped_edge(scanline, x, e, x0, y0, x1, y1);
                        clipped_edge(scanline, x, e, x1, y1, x3, y3);
                    } else if (x3 < x1 && x0 > x1) {  // two segments across x, down-left
                        clipped_edge(scanline, x, e, x0, y0, x1, y1);
                        clipped_edge(scanline, x, e, x1, y1, x3, y3);
                    } else if (x0 < x2 && x3 > x2) {  // two segments across x+1, down-right
                        clipped_edge(scanline, x, e, x0, y0, x2, y2);
                        clipped_edge(scanline, x, e, x2, y2, x3, y3);
                    } else if (x3 < x2 && x0 > x2) {  // two segments across x+1, down-left
                        clipped_edge(scanline, x, e, x0, y0, x2, y2);
                        clipped_edge(scanline, x, e, x2, y2, x3, y3);
                    } else {  // one segment
                        clipped_edge(scanline, x, e, x0, y0, x3, y3);
                    }
                }
            }
        }
        e = e->next;
    }
}

// stbtt__rasterize_sorted_edges, writing only the samples `wanted` asks for: of each row it asks
// for, a byte per sample across (result->stride bytes a row). The edges and the two accumulation
// buffers are stb_truetype's; the last pass over each scanline differs. stb_truetype turns every
// column into coverage, adding each fill entry to a running sum. Here the fill notes where it
// wrote, the sum is taken over the fill entries written, in column order, and each run of
// samples no edge wrote, where the sum stands still, is set at once. A scanline crossed whole by
// the same vertical edges as the one above gives the same coverage, and is copied.
// Every byte written is the one stb_truetype writes.
void rasterize_sorted_edges(stbtt__bitmap* result, stbtt__edge* e, int n, int off_x, int off_y,
                            const WantedSamples& wanted, void* userdata) {
    stbtt__hheap hh = {nullptr, nullptr, 0};
    stbtt__active_edge* active = nullptr;
    const int w = result->w;
    Scratch& buffers = scratch();
    buffers.accumulation.assign(static_cast<std::size_t>(w) * 2 + 1, 0.0F);
    float* scanline = buffers.accumulation.data();
    float* scanline2 = scanline + w;
    buffers.edge_writes.resize(static_cast<std::size_t>(n) + 1);
    const int* const columns = wanted.column_list.data();
    const int column_count = static_cast<int>(wanted.column_list.size());
    const int* const rank = wanted.rank.data();
    const auto to_coverage = [](float k) {
        k = static_cast<float>(STBTT_fabs(k)) * 255 + 0.5F;
        const int m = static_cast<int>(k);
        return static_cast<unsigned char>(m > 255 ? 255 : m);
    };
    const auto flat_at = [&](float sum) { return to_coverage(0.0F + sum); };  // a column no edge wrote

    // One scanline's samples from the active edges.
    const auto draw_row = [&](unsigned char* out, stbtt__active_edge* active, float scan_y_top) {
        ScanlineWrites writes{w, 0, buffers.edge_writes.data()};
        if (active != nullptr) fill_active_edges_noting(scanline, scanline2 + 1, w, active, scan_y_top, writes);
        EdgeWrite* const edges = writes.edges;
        const int count = writes.count;
        // A few edges a scanline: insertion sort by fill entry.
        for (int i = 1; i < count; ++i) {
            const EdgeWrite edge = edges[i];
            int k = i;
            for (; k > 0 && edges[k - 1].fill > edge.fill; --k) edges[k] = edges[k - 1];
            edges[k] = edge;
        }
        // The sum changes only at the fill entries written: the samples left of each one take the
        // sum before it. Coverage was written only left of an edge's own fill entry, so from the
        // first column any edge filling there or later wrote up to that entry; left of it each
        // column holds 0, and the sum's coverage (flat_at).
        for (int i = count - 1, from = w; i >= 0; --i) {
            from = std::min(from, edges[i].from);
            edges[i].from = from;
        }
        float sum = 0;
        int k = 0;
        int previous = 0;
        for (int i = 0; i < count; ++i) {
            const int fill = edges[i].fill;
            if (i != 0 && fill == edges[i - 1].fill) continue;
            const int written = rank[std::max(previous, writes.every_column ? 0 : edges[i].from)];
            if (k < written) {
                std::memset(out + k, flat_at(sum), static_cast<std::size_t>(written - k));
                k = written;
            }
            for (const int before = rank[fill]; k < before; ++k) out[k] = to_coverage(scanline[columns[k]] + sum);
            sum += scanline2[fill];
            previous = fill;
        }
        if (writes.every_column) {
            for (; k < column_count; ++k) out[k] = to_coverage(scanline[columns[k]] + sum);
        } else if (k < column_count) {
            std::memset(out + k, flat_at(sum), static_cast<std::size_t>(column_count - k));
        }
        if (writes.lo < writes.hi) std::fill(scanline + writes.lo, scanline + writes.hi, 0.0F);
        for (int i = 0; i < count; ++i) scanline2[edges[i].fill] = 0.0F;
    };

    const unsigned char* repeatable = nullptr;  // the row above, when a row like it may copy it
    int y = off_y;
    e[n].y0 = static_cast<float>(off_y + result->h) + 1;
    for (int j = 0; j < result->h; ++j, ++y) {
        const float scan_y_top = static_cast<float>(y) + 0.0F;
        const float scan_y_bottom = static_cast<float>(y) + 1.0F;

        // Drop the edges that end above this scanline, take in those that start in it.
        bool changed = false;
        for (stbtt__active_edge** step = &active; *step != nullptr;) {
            stbtt__active_edge* z = *step;
            if (z->ey <= scan_y_top) {
                *step = z->next;
                z->direction = 0;
                stbtt__hheap_free(&hh, z);
                changed = true;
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
                    changed = true;
                }
            }
            ++e;
        }
        const bool row_wanted = wanted.rows[static_cast<std::size_t>(j)] != 0;
        unsigned char* out = result->pixels + static_cast<std::ptrdiff_t>(j) * result->stride;

        // Vertical edges across the whole scanline write the same values on every such scanline
        // (nothing of them depends on its height), and they do not move.
        bool uniform = true;
        for (const stbtt__active_edge* z = active; z != nullptr && uniform; z = z->next)
            uniform = z->fdx == 0 && z->sy <= scan_y_top && z->ey >= scan_y_bottom;
        if (!row_wanted) {
            repeatable = nullptr;
        } else if (uniform && !changed && repeatable != nullptr) {
            std::memcpy(out, repeatable, static_cast<std::size_t>(column_count));
            repeatable = out;
        } else {
            repeatable = uniform ? out : nullptr;
            draw_row(out, active, scan_y_top);
        }
        for (stbtt__active_edge* z = active; z != nullptr; z = z->next) z->fx += z->fdx;
    }
    stbtt__hheap_cleanup(&hh, userdata);
}

// stbtt_Rasterize as stbtt_MakeGlyphBitmap calls it (no shift, y flipped, flatness 0.35 pixels),
// with the edges drawn by rasterize_sorted_edges above: its edge list, built as stbtt__rasterize
// builds it. False when the outline has no contour (nothing written).
bool rasterize_outline(stbtt__bitmap* result, const std::vector<stbtt_vertex>& vertices, float scale_x,
                       float scale_y, int off_x, int off_y, const WantedSamples& wanted, void* userdata) {
    const float scale = scale_x > scale_y ? scale_y : scale_x;
    int winding_count = 0;
    int* winding_lengths = nullptr;
    // stb_truetype's vertex type is not const, but flattening only reads the vertices.
    auto* points = const_cast<stbtt_vertex*>(vertices.data());
    stbtt__point* windings = stbtt_FlattenCurves(points, static_cast<int>(vertices.size()), 0.35F / scale,
                                                 &winding_lengths, &winding_count, userdata);
    if (windings == nullptr) return false;
    int n = 0;
    for (int i = 0; i < winding_count; ++i) n += winding_lengths[i];
    std::vector<stbtt__edge>& edges = scratch().edges;
    edges.resize(static_cast<std::size_t>(n) + 1);  // and a sentinel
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
    return true;
}

// Bytes in a row of the bitmap drawn for `wanted`: one a sample across, or every column.
int bitmap_stride(const GlyphBox& box, const WantedSamples* wanted) {
    return wanted != nullptr ? static_cast<int>(wanted->column_list.size()) : box.width;
}

// `vertices` drawn into `box` at `scale_x` and `scale_y`, into `coverage` (bitmap_stride bytes a
// row, box.height rows): all of the box when `wanted` is null, by stb_truetype itself; else the
// samples of the rows it asks for (0 where nothing is drawn). Other rows are left as they were.
void draw_vertices(const BuiltinFont& font, const std::vector<stbtt_vertex>& vertices, float scale_x, float scale_y,
                   const GlyphBox& box, const WantedSamples* wanted, std::uint8_t* coverage) {
    const int stride = bitmap_stride(box, wanted);
    const std::size_t bytes = static_cast<std::size_t>(stride) * box.height;
    if (vertices.empty()) {
        std::memset(coverage, 0, bytes);
        return;
    }
    stbtt__bitmap bitmap{box.width, box.height, stride, coverage};
    if (wanted == nullptr) {
        // stb_truetype writes every byte, unless it runs out of memory.
        std::memset(coverage, 0, bytes);
        auto* points = const_cast<stbtt_vertex*>(vertices.data());  // only read
        stbtt_Rasterize(&bitmap, 0.35F, points, static_cast<int>(vertices.size()), scale_x, scale_y, 0.0F, 0.0F,
                        box.xmin, -(box.ymin + box.height), 1, font.info.userdata);
    } else if (!rasterize_outline(&bitmap, vertices, scale_x, scale_y, box.xmin, -(box.ymin + box.height), *wanted,
                                  font.info.userdata)) {
        std::memset(coverage, 0, bytes);
    }
}

// One part of a squeezed glyph: some of its contours at one vertical scale, supplying either the
// rows above the baseline or those below it. `top` and `bottom` bound its box in pixel rows
// counted downward from the baseline (bottom one past).
struct GlyphBand {
    std::vector<stbtt_vertex> vertices;
    float scale_y = 0.0F;
    bool above = true;
    int top = 0;
    int bottom = 0;
};

// A glyph drawn at a size and squeezed: its index, its scale across, the box of its sample
// bitmap and, when squeezed, the bands that bitmap is drawn from (none: the whole outline at
// one scale into the glyph's own box).
struct GlyphLayout {
    int glyph = 0;
    float font_scale = 0.0F;
    GlyphBox box;
    std::vector<GlyphBand> bands;
    float letter_scale = 1.0F;  // the squeeze of the letter above the baseline
    int letter_top = 0;         // the top row of that letter's band, counted down from the baseline
};

// Which part of a glyph a layout draws.
enum class GlyphPart : std::uint8_t {
    Whole,       // the glyph, squeezed as its fit says
    BareLetter,  // the letter above the baseline as the cell geometry draws it, without its marks
};

// The layout of `character` at `pixels_per_em` squeezed by `fit`. Nothing when there is nothing
// to draw: no size, no box, or a box past kMaxBitmapBytes.
std::optional<GlyphLayout> lay_out_glyph(const BuiltinFont& font, char32_t character, float pixels_per_em,
                                         const VerticalFit& fit, GlyphPart part = GlyphPart::Whole) {
    if (!(pixels_per_em > 0.0F) || !std::isfinite(pixels_per_em)) return std::nullopt;
    for (const float scale : {fit.above, fit.letter, fit.below})
        if (!(scale > 0.0F) || !(scale <= 1.0F)) return std::nullopt;
    GlyphLayout layout;
    layout.glyph = stbtt_FindGlyphIndex(&font.info, static_cast<int>(character));
    layout.font_scale = stbtt_ScaleForMappingEmToPixels(&font.info, pixels_per_em);
    layout.box = glyph_box_at(font.info, layout.glyph, layout.font_scale, layout.font_scale);
    if ((!fit.flat() || part == GlyphPart::BareLetter) && layout.box.width != 0) {
        // Below the baseline the contours reaching there, as the bare letter draws them unless
        // that side is squeezed; above it the letter and the marks standing apart above it, each
        // at its own scale. The letter's and the marks' rows meet only where the cell has no
        // room between them: the two are drawn apart and added.
        const Outline outline = glyph_outline(font.info, layout.glyph);
        const std::optional<MarkGap> gap = mark_gap(outline);
        const int letter_top = gap ? gap->letter_top : std::numeric_limits<int>::max();
        const auto add_band = [&](bool above, float scale, const auto& takes) {
            GlyphBand band;
            band.above = above;
            band.scale_y = layout.font_scale * scale;
            std::optional<std::pair<int, int>> extent;
            for (const Contour& contour : outline.contours) {
                if (!takes(contour)) continue;
                band.vertices.insert(band.vertices.end(),
                                     outline.vertices.begin() + static_cast<std::ptrdiff_t>(contour.begin),
                                     outline.vertices.begin() + static_cast<std::ptrdiff_t>(contour.end));
                extent = extent ? std::pair{std::min(extent->first, contour.ymin), std::max(extent->second, contour.ymax)}
                                : std::pair{contour.ymin, contour.ymax};
            }
            if (!extent) return false;
            band.top = -top_pixels(extent->second, band.scale_y);
            band.bottom = bottom_pixels(extent->first, band.scale_y);
            if (band.top >= band.bottom) return false;
            layout.bands.push_back(std::move(band));
            return true;
        };
        const auto in_letter = [letter_top](const Contour& c) { return c.ymax > 0 && c.ymax <= letter_top; };
        if (part == GlyphPart::BareLetter) {
            if (add_band(true, 1.0F, in_letter)) layout.letter_top = layout.bands.back().top;
        } else {
            add_band(false, fit.below, [](const Contour& c) { return c.ymin < 0; });
            layout.letter_scale = fit.letter;
            if (add_band(true, fit.letter, in_letter)) layout.letter_top = layout.bands.back().top;
            add_band(true, fit.above, [letter_top](const Contour& c) { return c.ymax > letter_top; });
        }
        int top = 0;
        int bottom = 0;
        for (const GlyphBand& band : layout.bands) {
            if (band.above) top = std::min(top, band.top);
            else bottom = std::max(bottom, band.bottom);
        }
        layout.box.ymin = -bottom;
        layout.box.height = bottom - top;
    }
    const GlyphBox& box = layout.box;
    if (box.width == 0 || box.height == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(box.width) * static_cast<std::uint64_t>(box.height) > kMaxBitmapBytes)
        return std::nullopt;
    return layout;
}

// The sample bitmap of a layout into `coverage` (bitmap_stride bytes a row, box.height rows): all
// of it when `wanted` is null, else the samples of the rows it asks for (0 where nothing is drawn).
void draw_layout(const BuiltinFont& font, const GlyphLayout& layout, const WantedSamples* wanted,
                 std::uint8_t* coverage) {
    const GlyphBox& box = layout.box;
    const int stride = bitmap_stride(box, wanted);
    const std::size_t bytes = static_cast<std::size_t>(stride) * box.height;
    if (layout.bands.empty()) {
        std::vector<stbtt_vertex> outline;
        append_glyph_outline(font.info, layout.glyph, 0, outline);
        draw_vertices(font, outline, layout.font_scale, layout.font_scale, box, wanted, coverage);
        return;
    }
    std::memset(coverage, 0, bytes);
    Scratch& buffers = scratch();
    const int box_top = -(box.ymin + box.height);  // the bitmap's first row, counted down from the baseline
    for (const GlyphBand& band : layout.bands) {
        // The band's rows that the bitmap takes, counted down from the baseline.
        const int first = band.above ? std::max(band.top, box_top) : std::max(band.top, 0);
        const int last = band.above ? std::min(band.bottom, 0) : std::min(band.bottom, -box.ymin);
        if (first >= last) continue;
        // The band is drawn in its whole box, so that every edge starts where it starts in the
        // bare letter's bitmap, and the same bytes come out.
        const GlyphBox band_box{box.xmin, -band.bottom, box.width, band.bottom - band.top};
        WantedSamples& band_wanted = buffers.band_wanted;
        if (wanted != nullptr) {
            band_wanted.column_list = wanted->column_list;
            band_wanted.rank = wanted->rank;
            band_wanted.rows.assign(static_cast<std::size_t>(band_box.height), 0);
            bool any = false;
            for (int row = first; row < last; ++row) {
                const std::uint8_t wants = wanted->rows[static_cast<std::size_t>(row - box_top)];
                band_wanted.rows[static_cast<std::size_t>(row - band.top)] = wants;
                any = any || wants != 0;
            }
            if (!any) continue;
        }
        // Not cleared: every row read below is drawn.
        const auto band_bitmap =
            std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(stride) * band_box.height);
        std::uint8_t* const drawn = band_bitmap.get();
        draw_vertices(font, band.vertices, layout.font_scale, band.scale_y, band_box,
                      wanted != nullptr ? &band_wanted : nullptr, drawn);
        for (int row = first; row < last; ++row) {
            // Rows nobody reads may not be drawn.
            if (wanted != nullptr && band_wanted.rows[static_cast<std::size_t>(row - band.top)] == 0) continue;
            const std::uint8_t* from = drawn + static_cast<std::size_t>(row - band.top) * stride;
            std::uint8_t* to = coverage + static_cast<std::size_t>(row - box_top) * stride;
            for (int x = 0; x < stride; ++x) to[x] = static_cast<std::uint8_t>(std::min(255, to[x] + from[x]));
        }
    }
}

// Samples `layout` into `cell` (cell_width x cell_height subpixels, all 0): the 2 x 2 samples of
// each subpixel averaged, the baseline on geometry.baseline_row, the inked box centred across.
void sample_layout(const BuiltinFont& font, const GlyphLayout& layout, std::uint32_t cell_width_dots,
                   const GlyphCellGeometry& geometry, std::uint32_t scale, GlyphSamples drawn,
                   std::vector<std::uint8_t>& cell) {
    const std::uint64_t cell_width = static_cast<std::uint64_t>(cell_width_dots) * scale;
    const std::uint64_t cell_height = cell.size() / cell_width;
    const float samples = 2.0F * static_cast<float>(scale);  // k: samples per dot each way
    const GlyphBox& box = layout.box;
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
    // it a row of zeros. Only these samples are rasterised.
    Scratch& buffers = scratch();
    WantedSamples& wanted = buffers.wanted;
    wanted.rows.assign(static_cast<std::size_t>(box.height), 0);
    const auto sample_column = [&](std::uint64_t j, float quarter) {
        const int c = to_sample_index(((static_cast<float>(j) + quarter) / s - v) / hs * samples);
        if (c < 0 || c >= box.width) return SampleColumn{0, 0U};
        return SampleColumn{c, ~0U};
    };
    std::vector<SampleColumn>& columns = buffers.columns;
    columns.resize(cell_width * 2);
    // The subpixel columns with a sample in the bitmap (the others stay 0), and among them those
    // whose both samples lie in it (their sums need no mask).
    std::uint64_t outer_begin = cell_width;
    std::uint64_t outer_end = 0;
    std::uint64_t inner_begin = cell_width;
    std::uint64_t inner_end = 0;
    for (std::uint64_t j = 0; j < cell_width; ++j) {
        columns[2 * j] = sample_column(j, 0.25F);
        columns[2 * j + 1] = sample_column(j, 0.75F);
        if ((columns[2 * j].mask | columns[2 * j + 1].mask) != 0) {
            outer_begin = std::min(outer_begin, j);
            outer_end = j + 1;
        }
        if ((columns[2 * j].mask & columns[2 * j + 1].mask) != 0) {
            inner_begin = std::min(inner_begin, j);
            inner_end = j + 1;
        }
    }
    std::vector<int>& rows = buffers.rows;
    rows.resize(cell_height * 2);
    for (std::uint64_t i = 0; i < cell_height; ++i) {
        for (int k = 0; k < 2; ++k) {
            const float quarter = k == 0 ? 0.25F : 0.75F;
            const int r = to_sample_index(((static_cast<float>(i) + quarter) / s + u) * samples);
            const bool inside = r >= 0 && r < box.height;
            rows[2 * i + k] = inside ? r : -1;
            if (inside) wanted.rows[static_cast<std::size_t>(r)] = 1;
        }
    }
    if (outer_begin >= outer_end) return;  // no sample column in the bitmap: the cell stays 0
    if (inner_begin >= inner_end) inner_begin = inner_end = outer_end;

    // The samples across that lie in the bitmap follow one another from the first subpixel column
    // with one (the sample columns only grow): drawn, they are a row of the compact bitmap, and
    // each sample's index becomes its place there. A bitmap this narrow (ordinary cells at
    // scale 1) is drawn whole by stb_truetype's own pass, the cheaper one there, as is the whole
    // bitmap (GlyphSamples::All); they keep the bitmap's columns.
    constexpr int kNarrow = 40;  // columns
    const bool compact = drawn == GlyphSamples::Read && box.width > kNarrow;
    std::size_t first = 0;  // the first sample in the bitmap, counted from outer_begin's first
    if (compact) {
        wanted.column_list.clear();
        wanted.rank.assign(static_cast<std::size_t>(box.width) + 1, 0);
        first = columns[2 * outer_begin].mask != 0 ? 0 : 1;
        for (std::uint64_t e = 2 * outer_begin; e < 2 * outer_end; ++e) {
            SampleColumn& column = columns[e];
            if (column.mask == 0) continue;
            ++wanted.rank[static_cast<std::size_t>(column.index) + 1];
            wanted.column_list.push_back(column.index);
            column.index = static_cast<int>(e - 2 * outer_begin - first);
        }
        for (std::size_t c = 1; c < wanted.rank.size(); ++c) wanted.rank[c] += wanted.rank[c - 1];
    }
    const WantedSamples* const asked = compact ? &wanted : nullptr;
    const int stride = bitmap_stride(box, asked);
    // Not cleared: the reduction reads only rows drawn (a freed bitmap's pages serve the next one).
    const auto bitmap_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(stride) * box.height);
    std::uint8_t* const bitmap = bitmap_bytes.get();
    draw_layout(font, layout, asked, bitmap);
    buffers.blank.assign(static_cast<std::size_t>(stride), 0);
    const auto row_at = [&](int r) {
        return r < 0 ? buffers.blank.data() : bitmap + static_cast<std::size_t>(r) * stride;
    };
    for (std::uint64_t i = 0; i < cell_height; ++i) {
        if (rows[2 * i] < 0 && rows[2 * i + 1] < 0) continue;
        const unsigned char* row1 = row_at(rows[2 * i]);
        const unsigned char* row2 = row_at(rows[2 * i + 1]);
        std::uint8_t* out = cell.data() + i * cell_width;
        const SampleColumn* column = columns.data();
        const auto masked = [&](std::uint64_t j) {
            const SampleColumn a = column[2 * j];
            const SampleColumn b = column[2 * j + 1];
            const unsigned sum = ((unsigned{row1[a.index]} + row2[a.index]) & a.mask) +
                                 ((unsigned{row1[b.index]} + row2[b.index]) & b.mask);
            out[j] = static_cast<std::uint8_t>(sum / 4);
        };
        for (std::uint64_t j = outer_begin; j < inner_begin; ++j) masked(j);
        if (asked != nullptr) {
            // Each subpixel's two samples are side by side.
            const std::size_t from = 2 * (inner_begin - outer_begin) - first;
            const unsigned char* a = row1 + from;
            const unsigned char* b = row2 + from;
            std::uint8_t* to = out + inner_begin;
            const std::size_t n = inner_end - inner_begin;
            for (std::size_t t = 0; t < n; ++t) {
                const unsigned sum = unsigned{a[2 * t]} + a[2 * t + 1] + b[2 * t] + b[2 * t + 1];
                to[t] = static_cast<std::uint8_t>(sum / 4);
            }
        } else {
            for (std::uint64_t j = inner_begin; j < inner_end; ++j) {
                const int a = column[2 * j].index;
                const int b = column[2 * j + 1].index;
                const unsigned sum = unsigned{row1[a]} + row2[a] + row1[b] + row2[b];
                out[j] = static_cast<std::uint8_t>(sum / 4);
            }
        }
        for (std::uint64_t j = inner_end; j < outer_end; ++j) masked(j);
    }
}

// A letter squeezed toward the baseline is thinner where its outline turns (the sides of "O",
// the feet of "A"), and at a wide cell the outermost columns of ink fell below the one-bit
// threshold. Each column keeps the darkest ink the bare letter gives it above the baseline,
// at the squeezed height of the row that ink is on: the letter loses no column.
void keep_letter_columns(std::vector<std::uint8_t>& cell, const std::vector<std::uint8_t>& bare,
                         std::uint64_t cell_width, std::uint64_t baseline_row, std::uint64_t letter_top_row,
                         float letter_scale) {
    for (std::uint64_t x = 0; x < cell_width; ++x) {
        std::uint8_t darkest = 0;
        std::uint64_t darkest_row = 0;
        for (std::uint64_t row = 0; row < baseline_row; ++row) {
            const std::uint8_t value = bare[row * cell_width + x];
            if (value > darkest) {
                darkest = value;
                darkest_row = row;
            }
        }
        if (darkest == 0) continue;
        std::uint8_t squeezed = 0;
        for (std::uint64_t row = letter_top_row; row < baseline_row; ++row)
            squeezed = std::max(squeezed, cell[row * cell_width + x]);
        if (squeezed >= darkest) continue;
        // The row's middle, counted up from the baseline, squeezed.
        const double height = (static_cast<double>(baseline_row - darkest_row) - 0.5) * letter_scale;
        const auto up = static_cast<std::uint64_t>(std::max(0.0, std::floor(height)));
        const std::uint64_t row = std::max(letter_top_row, baseline_row - 1 - std::min(up, baseline_row - 1));
        std::uint8_t& target = cell[row * cell_width + x];
        target = std::max(target, darkest);
    }
}

}  // namespace

GlyphOutlineBitmap glyph_outline_bitmap(char32_t character, float pixels_per_em, const VerticalFit& fit) {
    GlyphOutlineBitmap result;
    const BuiltinFont& font = builtin_font();
    const auto layout = lay_out_glyph(font, character, pixels_per_em, fit);
    if (!layout) return result;
    const GlyphBox& box = layout->box;
    result.xmin = box.xmin;
    result.ymin = box.ymin;
    result.width = box.width;
    result.height = box.height;
    result.coverage.resize(static_cast<std::size_t>(box.width) * box.height);
    const ScratchLease lease;
    draw_layout(font, *layout, nullptr, result.coverage.data());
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

VerticalFit glyph_vertical_fit(char32_t character, std::uint32_t cell_height_dots, const GlyphCellGeometry& geometry,
                               std::uint32_t scale) {
    const float pixels_per_em = geometry.pixels_per_em * 2.0F * static_cast<float>(scale);
    if (!(pixels_per_em > 0.0F) || !std::isfinite(pixels_per_em)) return {};
    const std::uint64_t samples = 2ULL * scale;
    const std::uint64_t height = std::uint64_t{cell_height_dots} * samples;
    const std::uint64_t above = std::min<std::uint64_t>(geometry.baseline_row, cell_height_dots) * samples;
    if (height > kMaxCellSide * 2) return {};
    const BuiltinFont& font = builtin_font();
    const int glyph = stbtt_FindGlyphIndex(&font.info, static_cast<int>(character));
    return vertical_fit(font, character, glyph, stbtt_ScaleForMappingEmToPixels(&font.info, pixels_per_em),
                        static_cast<int>(above), static_cast<int>(height - above), static_cast<int>(samples));
}

std::vector<std::uint8_t> rasterize_glyph(char32_t character, std::uint32_t cell_width_dots,
                                          std::uint32_t cell_height_dots,
                                          const GlyphCellGeometry& geometry, std::uint32_t scale,
                                          GlyphSamples drawn) {
    const std::uint64_t cell_width = static_cast<std::uint64_t>(cell_width_dots) * scale;
    const std::uint64_t cell_height = static_cast<std::uint64_t>(cell_height_dots) * scale;
    if (cell_width == 0 || cell_height == 0) return {};
    if (cell_width > kMaxCellSide || cell_height > kMaxCellSide ||
        cell_width * cell_height > kMaxGlyphCellBytes) {
        return {};
    }
    std::vector<std::uint8_t> cell(cell_width * cell_height, 0);

    const float pixels_per_em = geometry.pixels_per_em * 2.0F * static_cast<float>(scale);
    const BuiltinFont& font = builtin_font();
    const VerticalFit fit = glyph_vertical_fit(character, cell_height_dots, geometry, scale);
    const auto layout = lay_out_glyph(font, character, pixels_per_em, fit);
    if (!layout) return cell;
    const ScratchLease lease;
    sample_layout(font, *layout, cell_width_dots, geometry, scale, drawn, cell);
    if (layout->letter_scale < 1.0F && layout->letter_top < 0) {
        const auto bare_layout = lay_out_glyph(font, character, pixels_per_em, fit, GlyphPart::BareLetter);
        if (bare_layout) {
            std::vector<std::uint8_t> bare(cell.size(), 0);
            sample_layout(font, *bare_layout, cell_width_dots, geometry, scale, drawn, bare);
            const std::uint64_t baseline_row = std::min<std::uint64_t>(geometry.baseline_row, cell_height_dots) * scale;
            // Two bitmap rows to a subpixel row, the baseline between two of them.
            const std::int64_t letter_top_row =
                static_cast<std::int64_t>(baseline_row) + (layout->letter_top - 1) / 2;
            keep_letter_columns(cell, bare, cell_width, baseline_row,
                                static_cast<std::uint64_t>(std::max<std::int64_t>(0, letter_top_row)),
                                layout->letter_scale);
        }
    }
    return cell;
}

}  // namespace kestrove::render

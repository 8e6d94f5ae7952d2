// Glyph cells on the text path: a cached lookup (what every repeated text byte costs) and a
// fresh rasterisation (what the first use of a glyph at a size costs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "render/codepage.h"
#include "render/font.h"
#include "render/glyph_cache.h"

namespace {

using namespace kestrove::render;

void BM_CachedGlyphLookup(benchmark::State& state) {
    GlyphCache cache;
    const GlyphCellSize size{12, 24, 20, static_cast<std::uint32_t>(state.range(0)), InkMode::OneBit};
    char32_t c = 0x21;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.find(c, size));
        c = c == 0x7E ? 0x21 : c + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedGlyphLookup)->Arg(1)->Arg(3);

void BM_RasterizeGlyph(benchmark::State& state) {
    const auto scale = static_cast<std::uint32_t>(state.range(0));
    const GlyphCellGeometry geometry = glyph_cell_geometry(12, 24, 20);
    char32_t c = 0x21;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterize_glyph(c, 12, 24, geometry, scale));
        c = c == 0x7E ? 0x21 : c + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RasterizeGlyph)->Arg(1)->Arg(3);

// The first use of every cell of a text receipt in every GS ! size (the cells of
// text-size.bin from the sample streams: 1x1 to 8x8, width only, height only, 1x8 and 8x1 text),
// each rasterised once as a fresh process does. Argument: scale.
void BM_FirstGlyphsOfGsSizes(benchmark::State& state) {
    const auto scale = static_cast<std::uint32_t>(state.range(0));
    struct Cell {
        char32_t character;
        std::uint32_t width, height;
    };
    std::vector<Cell> cells;
    const auto add = [&](std::string_view text, std::uint32_t mw, std::uint32_t mh) {
        for (const char c : text) {
            const Cell cell{static_cast<char32_t>(c), 12 * mw, 24 * mh};
            const bool seen = std::any_of(cells.begin(), cells.end(), [&](const Cell& o) {
                return o.character == cell.character && o.width == cell.width && o.height == cell.height;
            });
            if (!seen) cells.push_back(cell);
        }
    };
    add("Change height & width: width only (height=4) height only (width=4)", 1, 1);
    for (std::uint32_t n = 1; n <= 8; ++n) {
        const std::string digit(1, static_cast<char>('0' + n));
        add(digit, n, n);
        add(digit, n, 4);
        add(digit, 4, n);
    }
    add("The quick brown fox jumps over the lazy dog.", 1, 8);
    add("Hello world!", 8, 1);
    add("Hello world!", 8, 8);
    for (auto _ : state) {
        for (const Cell& cell : cells) {
            const GlyphCellGeometry geometry = glyph_cell_geometry(cell.width, cell.height, 0);
            benchmark::DoNotOptimize(rasterize_glyph(cell.character, cell.width, cell.height, geometry, scale));
        }
    }
    state.counters["cells"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_FirstGlyphsOfGsSizes)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_DecodeTextByte(benchmark::State& state) {
    const std::optional<std::string_view> encoding("CP858");
    std::uint8_t b = 0x20;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_text_byte(0, encoding, b));
        b = b == 0xFF ? 0x20 : static_cast<std::uint8_t>(b + 1);
        if (b == 0x7F) b = 0x80;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeTextByte);

}  // namespace

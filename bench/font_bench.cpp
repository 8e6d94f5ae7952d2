// Glyph cells on the text path: a cached lookup (what every repeated text byte costs) and a
// fresh rasterisation (what the first use of a glyph at a size costs).
#include <benchmark/benchmark.h>

#include "render/codepage.h"
#include "render/font.h"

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

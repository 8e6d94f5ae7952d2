// Whole renders of the fixtures in fixtures.h on catalog profiles, each split three ways:
//   BM_Render      interpretation + PNG (what `kestrove render` pays), with the peak of the
//                  bytes allocated during one render as counters (peak_MiB, peak_B/subpx)
//   BM_Png         PNG encoding of the finished sheets alone
//   BM_Floor       zlib level 1 over the same final image once: the floor no render can beat
// Interpretation is BM_Render minus BM_Png. BM_Traced renders through render_traced.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/features/profiles/catalog.h"
#include "bench/fixtures.h"
#include "render/render.h"
#include "render/surface/png.h"
#include "render/trace.h"

// ---------------------------------------------------------------- allocation count
// Every operator new is counted (by usable size); libpng and zlib allocate with malloc, which
// is counted too through the PNG buffers they hand back as vectors, not their small state.
namespace {
// Bytes now live, and below them the highest total since the last reset. BM_Render resets the peak
// before each render; atomics keep the counts whole when several threads allocate.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
void note_alloc(void* p) {
    if (!p) return;
    // fetch_add returns the total before this block, so the size is added again: 100 live bytes
    // plus a 24-byte block give 124.
    const auto now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    auto peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}
// Must run before the block is freed, since malloc_usable_size needs a live block. It subtracts
// the same measure that note_alloc added.
void note_free(void* p) {
    if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
}  // namespace

void* operator new(std::size_t n) {
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a non-null pointer for size zero.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n ? n : 1);
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// The other delete forms below end here, and the sized ones drop their size because the count goes
// by usable size, not requested size.
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace kestrove;
using namespace kestrove::render;

const PrinterProfile& profile(std::string_view id) {
    auto found = lookup_profile(id);
    if (!found) std::abort();
    return **found;
}

// make builds the input bytes; input_of calls it on first use, so a filtered run does not build
// the large streams it skips.
struct Fixture {
    std::string name;
    std::string profile_id;
    std::function<std::vector<std::uint8_t>()> make;
};

// The position in this list is the benchmark argument, so a new row needs its enumerator at the
// same place in the enum below.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> list = {
        {"receipt80", "REFERENCE", [] { return bench::typical_receipt(576); }},
        {"receipt58", "NT-5890K", [] { return bench::typical_receipt(384); }},
        {"raster8MiB", "REFERENCE", bench::raster_8mib},
        {"feeds45x255", "REFERENCE", bench::feeds_45x255},
        {"overprint1MiB", "REFERENCE", bench::overprinted_text_1mib},
        {"cr16MiB", "REFERENCE", [] { return bench::sixteen_mib_of(0x0d); }},
        {"ht16MiB", "REFERENCE", [] { return bench::sixteen_mib_of(0x09); }},
        {"sheets32", "REFERENCE", bench::thirty_two_sheets},
        {"qr1000", "REFERENCE", [] { return bench::repeated_qr(1000); }},
        {"overprintLines16MiB", "REFERENCE", bench::overprinted_lines_16mib},
        {"tallBlack", "REFERENCE", [] { return bench::tall_picture(0, 36, false); }},
        {"tallBlack2x2", "REFERENCE", [] { return bench::tall_picture(3, 36, false); }},
        {"tallStored", "REFERENCE", bench::tall_stored_graphics},
        {"tallNoise", "CT-S651", [] { return bench::tall_picture(0, 40, true); }},
    };
    return list;
}

// The outer vector is sized once and never grows, so returned references stay valid. An empty
// entry means not yet built.
const std::vector<std::uint8_t>& input_of(std::size_t fixture) {
    static std::vector<std::vector<std::uint8_t>> cache(fixtures().size());
    if (cache[fixture].empty()) cache[fixture] = fixtures()[fixture].make();
    return cache[fixture];
}

RenderOptions options_for(std::int64_t scale, std::int64_t antialias) {
    return standard_render_options(validate_render_scale(static_cast<std::uint32_t>(scale)).value(), antialias != 0);
}

std::uint64_t subpixels(const RenderOutput& out) {
    std::uint64_t n = 0;
    for (const auto& sheet : out.sheets) n += std::uint64_t{sheet.surface.width_subpixels()} * sheet.surface.height_subpixels();
    return n;
}

std::uint64_t png_bytes(const RenderOutput& out) {
    std::uint64_t n = 0;
    for (const auto& sheet : out.sheets) n += sheet.png.size();
    return n;
}

// Args: fixture, scale, antialias.
template <bool Traced>
void BM_Render(benchmark::State& state) {
    const auto& fx = fixtures()[static_cast<std::size_t>(state.range(0))];
    const auto& input = input_of(static_cast<std::size_t>(state.range(0)));
    const auto& prof = profile(fx.profile_id);
    const auto options = options_for(state.range(1), state.range(2));
    state.SetLabel(fx.name + " " + fx.profile_id);
    std::uint64_t subpx = 0, png = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        // The peak restarts at the current level, so an earlier, larger render cannot hide this
        // one. With 50 MiB live before and 80 MiB at the highest point, the render counts as 30
        // MiB.
        g_peak.store(g_live.load());
        const auto before = g_live.load();
        // The output dies at the end of either branch, inside the timed iteration, so the time
        // includes freeing it. The peak survives that, as frees lower g_live alone.
        if constexpr (Traced) {
            auto out = render_traced(input, prof, options);
            // SkipWithError does not leave the loop by itself, hence the break.
            if (!out) { state.SkipWithError(out.error().message().c_str()); break; }
            subpx = subpixels(*out);
            png = png_bytes(*out);
        } else {
            auto out = kestrove::render::render(input, prof, options);
            if (!out) { state.SkipWithError(out.error().message().c_str()); break; }
            subpx = subpixels(*out);
            png = png_bytes(*out);
        }
        peak = std::max(peak, g_peak.load() - before);
    }
    state.counters["subpx_M"] = static_cast<double>(subpx) / 1e6;
    state.counters["png_KiB"] = static_cast<double>(png) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["peak_B/subpx"] = subpx ? static_cast<double>(peak) / static_cast<double>(subpx) : 0.0;
    // Takes the finished PNG bytes off the peak to show what the render needed besides its result.
    // The cast keeps the subtraction signed, so a small peak cannot wrap around.
    state.counters["peak-png_MiB"] = static_cast<double>(peak - static_cast<std::int64_t>(png)) / (1024.0 * 1024.0);
    state.counters["peak-png_B/subpx"] = subpx ? static_cast<double>(peak - static_cast<std::int64_t>(png)) / static_cast<double>(subpx) : 0.0;
    // The library multiplies this by the iterations and divides by the time: an 8 MiB input at 40
    // ms an iteration reads 200.
    state.counters["in_MiB/s"] = benchmark::Counter(static_cast<double>(input.size()) / (1024.0 * 1024.0),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The fixture of the benchmark's first argument rendered with the options of the other two,
// labelled; nothing (and the benchmark skipped with the error) when it does not render.
std::optional<kestrove::render::RenderOutput> rendered_fixture(benchmark::State& state) {
    const auto& fx = fixtures()[static_cast<std::size_t>(state.range(0))];
    auto out = kestrove::render::render(input_of(static_cast<std::size_t>(state.range(0))), profile(fx.profile_id),
                                        options_for(state.range(1), state.range(2)));
    if (!out) {
        state.SkipWithError(out.error().message().c_str());
        return std::nullopt;
    }
    state.SetLabel(fx.name + " " + fx.profile_id);
    return std::move(out).value();
}

// Renders once before the timed loop, then encodes the kept surfaces again, so the time holds no
// interpretation.
void BM_Png(benchmark::State& state) {
    auto out = rendered_fixture(state);
    if (!out) return;
    for (auto _ : state) {
        for (const auto& sheet : out->sheets) benchmark::DoNotOptimize(encode_sheet_png(sheet.surface));
    }
}

// zlib level 1 over the image rows (filter byte + row, as PNG stores them), every sheet.
void BM_Floor(benchmark::State& state) {
    auto out = rendered_fixture(state);
    if (!out) return;
    std::vector<std::vector<std::uint8_t>> images;
    for (const auto& sheet : out->sheets) {
        std::vector<std::uint8_t> rows;
        // One extra byte a row for the filter: a 576-subpixel one-bit row takes 72 + 1 = 73 bytes.
        rows.reserve((sheet.surface.row_bytes() + 1) * sheet.surface.height_subpixels());
        MonoSurface::Rows reader(sheet.surface);
        for (std::uint64_t y = 0; y < sheet.surface.height_subpixels(); ++y) {
            rows.push_back(0);
            const std::uint8_t* r = reader.row(y);
            // Surface rows hold ink as set bits, while grey PNG samples hold white as the high
            // value, so the bytes are inverted.
            for (std::size_t i = 0; i < sheet.surface.row_bytes(); ++i) rows.push_back(static_cast<std::uint8_t>(~r[i]));
        }
        images.push_back(std::move(rows));
    }
    out->sheets.clear();
    std::vector<std::uint8_t> compressed;
    for (auto _ : state) {
        for (const auto& rows : images) {
            // compressBound is the worst-case size, so compress2 cannot run out of room. The
            // buffer outlives the loop, so later iterations reuse its capacity.
            compressed.resize(compressBound(rows.size()));
            // In and out: capacity before the call, compressed length after it, so it is set anew
            // for each image.
            uLongf size = compressed.size();
            compress2(compressed.data(), &size, rows.data(), rows.size(), 1);
            benchmark::DoNotOptimize(size);
        }
    }
}

// Fixture indices in fixtures().
enum : int {
    // Values count from 0 in list order: kRaster is 2, the place of raster8MiB. A mismatch would
    // compile and silently run another fixture.
    kReceipt80, kReceipt58, kRaster, kFeeds, kOverprint, kCr, kHt, kSheets, kQr, kOverprintLines,
    kTallBlack, kTallBlack2x2, kTallStored, kTallNoise,
};

// Args are fixture, scale, antialias. BM_Render, BM_Png and BM_Floor share this list so that their
// times can be compared case by case.
void typical(benchmark::internal::Benchmark* b) {
    for (int scale : {1, 3})
        for (int aa : {0, 1}) b->Args({kReceipt80, scale, aa});
    b->Args({kReceipt58, 1, 0})->Args({kReceipt58, 3, 1});
    b->Args({kRaster, 1, 0})->Args({kRaster, 3, 0});
    b->Unit(benchmark::kMillisecond);
}
// Two fixed iterations replace the library's own choice of count, which bounds the run time of
// these slow cases.
void worst(benchmark::internal::Benchmark* b) {
    b->Args({kFeeds, 3, 0})->Args({kFeeds, 3, 1});
    b->Args({kOverprint, 3, 0})->Args({kOverprint, 3, 1});
    b->Args({kOverprintLines, 1, 0})->Args({kOverprintLines, 3, 0})->Args({kOverprintLines, 3, 1});
    b->Args({kCr, 1, 0})->Args({kHt, 1, 0})->Args({kSheets, 3, 0})->Args({kQr, 3, 0});
    b->Unit(benchmark::kMillisecond)->Iterations(2);
}
// Pictures 65,535 rows tall, at every scale and setting.
void tall(benchmark::internal::Benchmark* b) {
    for (int fixture : {kTallBlack, kTallBlack2x2, kTallStored, kTallNoise})
        for (int scale : {1, 2, 3})
            for (int aa : {0, 1}) b->Args({fixture, scale, aa});
    b->Unit(benchmark::kMillisecond);
}
// Both cases are in typical() too, so BM_Traced has a plain BM_Render time to set against it.
void traced(benchmark::internal::Benchmark* b) {
    b->Args({kReceipt80, 1, 0})->Args({kReceipt80, 3, 1});
    b->Unit(benchmark::kMillisecond);
}
void traced_worst(benchmark::internal::Benchmark* b) {
    b->Args({kCr, 1, 0})->Args({kHt, 1, 0})->Args({kQr, 3, 0});
    b->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_Render<false>)->Name("BM_Render")->Apply(typical);
BENCHMARK(BM_Png)->Apply(typical);
BENCHMARK(BM_Floor)->Apply(typical);
BENCHMARK(BM_Render<true>)->Name("BM_Traced")->Apply(traced);
BENCHMARK(BM_Render<false>)->Name("BM_Render")->Apply(traced_worst);
BENCHMARK(BM_Render<true>)->Name("BM_Traced")->Apply(traced_worst);
BENCHMARK(BM_Render<false>)->Name("BM_RenderTall")->Apply(tall);
BENCHMARK(BM_Render<false>)->Name("BM_RenderWorst")->Apply(worst);
BENCHMARK(BM_Png)->Name("BM_PngWorst")->Apply(worst);
BENCHMARK(BM_Floor)->Name("BM_FloorWorst")->Apply(worst);

// KESTROVE_WRITE_RECEIPT=PATH writes the typical 80 mm receipt to PATH and exits, for the
// whole-process and serve load scripts.
const bool g_wrote_receipt = [] {
    // As the initializer of a namespace-scope variable this runs before main, so the process exits
    // without starting a benchmark. With the variable unset it returns false and the run goes on.
    const char* path = std::getenv("KESTROVE_WRITE_RECEIPT");
    if (!path) return false;
    const auto data = bench::typical_receipt(576);
    std::FILE* f = std::fopen(path, "wb");
    const bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f) std::fclose(f);
    std::exit(ok ? 0 : 1);
}();

// Text cost per glyph: a long run of one glyph against the same number of distinct glyphs.
// Equal per-byte times mean a repeated glyph is drawn from the cache, never rasterised again.
void BM_TextPerGlyph(benchmark::State& state) {
    bench::Stream s;
    s.bytes({0x1b, '@'});
    for (int i = 0; i < 20000; ++i) {
        // i % 94 walks 0x21 to 0x7E, the printable ASCII characters except space; the other case
        // repeats W.
        s.data.push_back(state.range(0) ? static_cast<std::uint8_t>(0x21 + i % 94) : 'W');
        // Both texts break after 48 glyphs, so they differ in glyphs alone; 20000 glyphs give 416
        // full lines and 32 left over.
        if (i % 48 == 47) s.data.push_back('\n');
    }
    const auto& prof = profile("REFERENCE");
    const auto options = options_for(state.range(1), 0);
    for (auto _ : state) benchmark::DoNotOptimize(kestrove::render::render(s.data, prof, options));
    state.SetItemsProcessed(state.iterations() * 20000);
    state.SetLabel(state.range(0) ? "94 distinct glyphs" : "one glyph");
}
// The first argument picks the text, the second the scale; compare the pairs with equal scale.
BENCHMARK(BM_TextPerGlyph)->Args({0, 1})->Args({1, 1})->Args({0, 3})->Args({1, 3})->Unit(benchmark::kMillisecond);

}  // namespace

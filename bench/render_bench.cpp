// Render speed against the cost of compressing the result: a typical receipt, PNG included,
// should take at most twice as long as zlib level 1 needs for its final image. Also the worst
// cases of the walk (16 MiB of CR, of HT) and a sheet at the height limit.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "render/profile.h"
#include "render/render.h"
#include "tests/render/render_fixture.h"

namespace {

using namespace kestrove;
using namespace kestrove::render;
// The renderer tests' printer (576 dots at 203 dpi, font A 12x24, a cutter 80 dots away) and options.
namespace fixture = kestrove::render::testing;

// About 60 lines: a header in large type, items with tabs, totals, a small logo.
std::vector<std::uint8_t> typical_receipt() {
    std::vector<std::uint8_t> s;
    auto cmd = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) s.push_back(static_cast<std::uint8_t>(b));
    };
    auto text = [&](const std::string& t) { s.insert(s.end(), t.begin(), t.end()); };
    cmd({0x1b, '@', 0x1b, 'a', 1, 0x1d, '!', 0x11});
    text("KESTROVE COFFEE\n");
    cmd({0x1d, '!', 0});
    text("12 Harbour Street\nOpen 7am - 7pm\n\n");
    cmd({0x1d, 'v', '0', 0, 8, 0, 64, 0});
    s.insert(s.end(), 8 * 64, 0x5a);
    cmd({0x0a, 0x1b, 'a', 0});
    for (int i = 0; i < 40; ++i)
        text("Item " + std::to_string(i) + " flat white large\t" + std::to_string(3 + i % 7) + ".50\n");
    cmd({0x1b, 'E', 1});
    text("TOTAL\t\t\t\t123.45\n");
    cmd({0x1b, 'E', 0, 0x1b, '-', 1});
    text("Thank you for your visit!\n");
    cmd({0x1b, '-', 0, 0x1d, 'B', 1});
    text(" Member 000123 \n");
    cmd({0x1d, 'B', 0});
    text("\n\n\n");
    cmd({0x1d, 'V', 66, 0});
    return s;
}

void BM_RenderTypicalReceipt(benchmark::State& state) {
    const auto input = typical_receipt();
    const auto profile = fixture::test_profile();
    const auto options = fixture::options(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto out = kestrove::render::render(input, profile, options);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RenderTypicalReceipt)->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({2, 1})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

// The yardstick: zlib level 1 over the final image's PNG rows of the same receipt.
void BM_ZlibLevel1OfTheReceiptImage(benchmark::State& state) {
    const auto input = typical_receipt();
    const auto options = fixture::options(static_cast<std::uint32_t>(state.range(0)), state.range(1) != 0);
    auto out = kestrove::render::render(input, fixture::test_profile(), options);
    if (!out) {
        state.SkipWithError(out.error().message().c_str());
        return;
    }
    const MonoSurface& sheet = out->sheets.at(0).surface;
    std::vector<std::uint8_t> rows;
    MonoSurface::Rows reader(sheet);
    for (std::uint64_t y = 0; y < sheet.height_subpixels(); ++y) {
        rows.push_back(0);
        const std::uint8_t* r = reader.row(y);
        for (std::size_t i = 0; i < sheet.row_bytes(); ++i) rows.push_back(static_cast<std::uint8_t>(~r[i]));
    }
    std::vector<std::uint8_t> compressed(compressBound(rows.size()));
    for (auto _ : state) {
        uLongf size = compressed.size();
        compress2(compressed.data(), &size, rows.data(), rows.size(), 1);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_ZlibLevel1OfTheReceiptImage)->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({2, 1})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

void BM_SixteenMebibytesOf(benchmark::State& state) {
    std::vector<std::uint8_t> input = {0x1b, '3', 0};
    input.resize(16777216, static_cast<std::uint8_t>(state.range(0)));
    const auto profile = fixture::test_profile();
    const auto options = fixture::options();
    for (auto _ : state) {
        auto out = kestrove::render::render(input, profile, options);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SixteenMebibytesOf)->Arg(0x0D)->Arg(0x09)->Arg(0x0A)->Unit(benchmark::kMillisecond);

// A sheet at the height limit (200 dots x 1,000,000 rows, the whole dot budget) at scale 3.
void BM_TallestSheetScale3(benchmark::State& state) {
    PrinterProfile profile = fixture::test_profile();
    profile.geometry.printable_width_dots = 200;
    std::vector<std::uint8_t> input;
    for (int i = 0; i < 3921; ++i) input.insert(input.end(), {0x1b, 'J', 255});
    input.insert(input.end(), {0x1b, 'J', 145});
    const auto options = fixture::options(3);
    for (auto _ : state) {
        auto out = kestrove::render::render(input, profile, options);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TallestSheetScale3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

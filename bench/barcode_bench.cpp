// 1-D symbols: the Code 128 planner on the longest data, the DataBar Expanded encoder,
// and the fail-fast path of a very long Code 39 form A command.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "render/barcode/code128.h"
#include "render/barcode/code39.h"
#include "render/databar/expanded.h"

namespace {

using namespace kestrove::render;

std::vector<std::uint8_t> mixed_bytes(std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>((i * 37 + (i / 7) * 11) % 256));
    return out;
}

void BM_Code128Auto255(benchmark::State& state) {
    const auto data = mixed_bytes(255);
    for (auto _ : state) benchmark::DoNotOptimize(encode_code128_auto(data));
}
BENCHMARK(BM_Code128Auto255);

void BM_DataBarExpanded(benchmark::State& state) {
    const std::string text = "(01)98898765432106(3202)012345(15)991231";
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    for (auto _ : state) benchmark::DoNotOptimize(encode_gs1_databar_expanded(data));
}
BENCHMARK(BM_DataBarExpanded);

// 8 MiB of Code 39 data: validated and measured, never expanded into runs.
void BM_Code39EightMiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(8u << 20, 'A');
    for (auto _ : state) benchmark::DoNotOptimize(encode_code39(data));
}
BENCHMARK(BM_Code39EightMiB)->Unit(benchmark::kMillisecond);

}  // namespace

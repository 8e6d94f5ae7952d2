// Sheet PNG sizes against libpng with its defaults (zlib's default level, adaptive filters for
// 8-bit rows, none for 1-bit) over the same pixels, and the cost of compressing the sheet's rows.
// Args: profile (REFERENCE, CT-S651, NT-5890K), job (receipt, two GS v 0 images), scale, AA.
// Counters: png_B (the program's PNG), libpng_B, vs_libpng_% (the size target: at most +5).
// The time is the sheet's rows through the row encoder alone (what the render pays for its PNG).
// Every PNG is first decoded by libpng (chunks, CRCs, filters) and must give the rows the
// program's own reader gives.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <span>
#include <vector>

#include "app/features/profiles/catalog.h"
#include "bench/fixtures.h"
#include "render/render.h"
#include "render/surface/row_stream.h"

namespace {

using namespace kestrove;
using namespace kestrove::render;

constexpr const char* kProfiles[] = {"REFERENCE", "CT-S651", "NT-5890K"};

struct Rows {
    RowFormat format;
    std::uint32_t height = 0;
    std::vector<std::vector<std::uint8_t>> stored;
};

void count_bytes(png_structp png, png_bytep, png_size_t n) { *static_cast<std::size_t*>(png_get_io_ptr(png)) += n; }
void no_flush(png_structp) {}

// The size of libpng's PNG of the rows, every setting at its default.
std::size_t libpng_size(const Rows& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::size_t size = 0;
    png_set_write_fn(png, &size, count_bytes, no_flush);
    png_set_IHDR(png, info, rows.format.width_subpixels, rows.height, rows.format.antialias ? 8 : 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::uint32_t tail_bits = rows.format.width_subpixels & 7;
    std::vector<std::uint8_t> samples(rows.format.row_bytes);
    for (const auto& stored : rows.stored) {
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(~stored[i]);
        if (!rows.format.antialias && tail_bits) samples.back() &= static_cast<std::uint8_t>(0xFFu << (8 - tail_bits));
        png_write_row(png, samples.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return size;
}

struct Reader {
    std::span<const std::uint8_t> png;
    std::size_t at = 0;
};
void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->at + n > r->png.size()) png_error(png, "the PNG ends early");
    std::memcpy(out, r->png.data() + r->at, n);
    r->at += n;
}

// decodes_to with its row buffers. They are made by the caller: a libpng error jumps back over
// nothing that needs destroying, and no local of the function that calls setjmp is clobbered.
bool decodes_to(std::span<const std::uint8_t> file, const Rows& rows, std::vector<std::uint8_t>& got,
                std::vector<std::uint8_t>& want) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{file};
    bool same = true;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_bytes);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != rows.format.width_subpixels || png_get_image_height(png, info) != rows.height ||
        png_get_rowbytes(png, info) != rows.format.row_bytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const std::uint32_t tail_bits = rows.format.width_subpixels & 7;
    for (const auto& stored : rows.stored) {
        png_read_row(png, got.data(), nullptr);
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint8_t>(~stored[i]);
        if (!rows.format.antialias && tail_bits) {
            const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - tail_bits));
            want.back() &= mask, got.back() &= mask;
        }
        same = same && got == want;
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return same;
}

// Whether libpng decodes the program's PNG to the rows (as PNG samples: white 1 or 255).
bool decodes_to(std::span<const std::uint8_t> file, const Rows& rows) {
    std::vector<std::uint8_t> got(rows.format.row_bytes), want(rows.format.row_bytes);
    return decodes_to(file, rows, got, want);
}

void BM_PngSize(benchmark::State& state) {
    const auto& profile = **lookup_profile(kProfiles[state.range(0)]);
    const bool receipt = state.range(1) == 0;
    const auto input = receipt ? bench::typical_receipt(profile.geometry.printable_width_dots) : bench::two_raster_images();
    const auto options =
        standard_render_options(validate_render_scale(static_cast<std::uint32_t>(state.range(2))).value(), state.range(3) != 0);
    auto out = kestrove::render::render(input, profile, options);
    if (!out || out->sheets.size() != 1) {
        state.SkipWithError("the job does not render to one sheet");
        return;
    }
    const auto& sheet = out->sheets.front();
    Rows rows{{sheet.surface.width_subpixels(), sheet.surface.row_bytes(), sheet.surface.antialias(), sheet.surface.scale()},
              static_cast<std::uint32_t>(sheet.surface.height_subpixels()), {}};
    MonoSurface::Rows reader(sheet.surface);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* row = reader.row(y);
        rows.stored.emplace_back(row, row + rows.format.row_bytes);
    }
    if (!decodes_to(sheet.png, rows)) {
        state.SkipWithError("the PNG does not decode to the sheet's rows");
        return;
    }
    for (auto _ : state) {
        RowEncoder encoder(rows.format);
        for (const auto& row : rows.stored) encoder.row(row.data());
        benchmark::DoNotOptimize(encoder.finish());
    }
    const std::size_t ours = sheet.png.size(), reference = libpng_size(rows);
    state.SetLabel(std::string(kProfiles[state.range(0)]) + (receipt ? " receipt" : " gsv0"));
    state.counters["png_B"] = static_cast<double>(ours);
    state.counters["libpng_B"] = static_cast<double>(reference);
    state.counters["vs_libpng_%"] = 100.0 * (static_cast<double>(ours) / static_cast<double>(reference) - 1.0);
}

BENCHMARK(BM_PngSize)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 3}, {1, 0}})
    ->ArgNames({"profile", "job", "scale", "aa"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

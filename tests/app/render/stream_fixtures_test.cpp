// `kestrove render` on small streams of our own (tests/app/features/render/streams/*.hex), one for each
// behaviour that the real-world sample streams show: a QR symbol that decodes, a barcode that
// decodes, a raster logo printed dot for dot, and a refused command named with its offset.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/render/barcode/symbol_oracle.h"
#include "tests/render/qr_decode.h"
#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;

fs::path stream(const std::string& name) { return fs::path(KESTROVE_SOURCE_DIR) / "tests/app/features/render/streams" / name; }

// Renders a fixture into `out` and returns the first sheet's path.
fs::path render_fixture(const std::string& name, const TempDir& dir) {
    const ProcessResult r = run_kestrove({"render", stream(name).string(), "--output-dir", (dir / "out").string()});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("Profile: REFERENCE\n", 0), 0u) << r.err;
    return dir / "out" / "sheet-001.png";
}

struct Gray {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // 0 is ink
    bool ink(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x] < 128; }
};

std::optional<Gray> read_gray_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_GRAY;
    Gray gray{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, gray.pixels.data(), 0, nullptr)) return std::nullopt;
    return gray;
}

TEST(StreamFixtures, QrSymbolDecodes) {
    TempDir dir;
    const fs::path sheet = render_fixture("qr.hex", dir);
    const std::string png = read_file(sheet);
    const auto decoded = render::testing::decode_qr_png({png.begin(), png.end()});
    ASSERT_TRUE(decoded) << "no QR symbol found in " << sheet;
    EXPECT_EQ(std::string(decoded->bytes.begin(), decoded->bytes.end()), "kestrove QR fixture 01");
    EXPECT_EQ(decoded->ec_level, "M");
}

TEST(StreamFixtures, Code128BarcodeDecodes) {
    TempDir dir;
    const fs::path sheet = render_fixture("barcode.hex", dir);
    EXPECT_EQ(zbar_data(sheet), "KESTROVE-128");
}

TEST(StreamFixtures, RasterLogoPrintsDotForDot) {
    TempDir dir;
    const auto sheet = read_gray_png(render_fixture("logo.hex", dir));
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->width, 576u);
    // The logo is 24 x 16 dots at the top left: a frame, a diagonal and a block.
    const auto logo_ink = [](std::uint32_t x, std::uint32_t y) {
        return y == 0 || y == 15 || x == 0 || x == 23 || x == y + 4 || (x >= 14 && x <= 19 && y >= 4 && y <= 9);
    };
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(sheet->ink(x, y), x < 24 && logo_ink(x, y)) << x << "," << y;
    // Nothing else on those rows; the text line follows below them.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 24; x < sheet->width; ++x) ASSERT_FALSE(sheet->ink(x, y)) << x << "," << y;
    bool text_below = false;
    for (std::uint32_t y = 16; y < sheet->height && !text_below; ++y)
        for (std::uint32_t x = 0; x < sheet->width && !text_below; ++x) text_below = sheet->ink(x, y);
    EXPECT_TRUE(text_below);
}

TEST(StreamFixtures, RefusedCommandIsNamedWithItsOffset) {
    TempDir dir;
    const ProcessResult r = run_kestrove({"render", stream("refused.hex").string(), "--output-dir", (dir / "out").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: could not render ESC/POS input: unsupported QR model 49 at byte offset 29\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace kestrove::testing

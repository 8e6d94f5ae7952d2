#pragma once
// Dot-for-dot checks of bit images for the renderer's tests: the ink a sheet should hold,
// and ESC * in every mode on a given profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/render/render_fixture.h"

namespace kestrove::render::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t v = seed * 2654435761u + 12345;
    for (auto& b : out) {
        v = v * 1103515245u + 12345;
        b = static_cast<std::uint8_t>(v >> 16);
    }
    return out;
}

// The ink a sheet should hold, in dots; everything else must be white.
struct Expected {
    std::vector<std::vector<bool>> rows;  // [y][x], grown as dots are set
    void set(std::uint32_t x, std::uint32_t y) {
        if (rows.size() <= y) rows.resize(std::size_t{y} + 1);
        if (rows[y].size() <= x) rows[y].resize(std::max<std::size_t>(std::size_t{x} + 1, 2 * rows[y].size()));
        rows[y][x] = true;
    }
};

// Every subpixel of the sheet is ink exactly when its dot is expected.
inline ::testing::AssertionResult sheet_matches(const MonoSurface& sheet, const Expected& expected) {
    const std::uint32_t s = sheet.scale();
    for (std::uint32_t y = 0; y < expected.rows.size(); ++y)
        for (std::uint32_t x = 0; x < expected.rows[y].size(); ++x)
            if (expected.rows[y][x] && (y >= sheet.height_dots() || x >= sheet.width_dots()))
                return ::testing::AssertionFailure() << "dot outside";
    std::size_t wrong = 0;
    std::string first;
    MonoSurface::Rows rows(sheet);
    // The expected dot row as a stored row (a byte per subpixel, or packed bits): a row that
    // holds exactly it is compared at once, any other subpixel by subpixel.
    std::vector<std::uint8_t> want(sheet.row_bytes());
    for (std::uint64_t py = 0; py < sheet.height_subpixels(); ++py) {
        const std::uint64_t y = py / s;
        if (py % s == 0) {
            std::fill(want.begin(), want.end(), 0);
            if (y < expected.rows.size())
                for (std::uint32_t x = 0; x < expected.rows[y].size() && x < sheet.width_dots(); ++x)
                    for (std::uint32_t px = x * s; expected.rows[y][x] && px < (x + 1) * s; ++px) {
                        if (sheet.antialias()) want[px] = 0xFF;
                        else want[px / 8] |= static_cast<std::uint8_t>(0x80 >> (px % 8));
                    }
        }
        const std::uint8_t* stored = rows.row(py);
        if (std::equal(want.begin(), want.end(), stored)) continue;
        for (std::uint32_t px = 0; px < sheet.width_subpixels(); ++px) {
            const bool want_ink = sheet.antialias() ? want[px] != 0 : (want[px / 8] >> (7 - px % 8)) & 1;
            const bool got = sheet.antialias() ? stored[px] != 0 : (stored[px / 8] >> (7 - px % 8)) & 1;
            if (want_ink != got && wrong++ == 0)
                first = "subpixel (" + std::to_string(px) + ", " + std::to_string(py) + ") want " + std::to_string(want_ink);
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " wrong subpixels, first " << first;
}

inline const MonoSurface& only_sheet(const Rendered& r) {
    static const MonoSurface empty;
    if (r.output.sheets.size() != 1) {
        ADD_FAILURE() << "sheets: " << r.output.sheets.size() << " " << r.error;
        return empty;
    }
    return r.output.sheets[0].surface;
}

inline Bytes esc_star(std::uint8_t m, std::uint16_t columns, const Bytes& data) {
    return bytes({ESC, '*', m, columns & 0xFF, columns >> 8}) + data;
}

// The column rule: bit n of column c at row pitch x n, `width` dots wide from x0 + c x width.
inline Expected column_expected(const Bytes& data, std::uint32_t per_column, std::uint32_t width,
                                std::uint32_t pitch, std::uint32_t x0, std::uint32_t clip, Expected e = {}) {
    const std::size_t columns = data.size() / per_column;
    for (std::size_t c = 0; c < columns; ++c)
        for (std::uint32_t n = 0; n < per_column * 8; ++n)
            if ((data[c * per_column + n / 8] >> (7 - n % 8)) & 1)
                for (std::uint32_t dx = 0; dx < width; ++dx)
                    if (x0 + c * width + dx < clip) e.set(static_cast<std::uint32_t>(x0 + c * width + dx), pitch * n);
    return e;
}

inline void check_column_modes(const PrinterProfile& profile, std::uint32_t scale) {
    const std::uint32_t pitch = profile.column_bit_image.eight_dot_vertical_pitch_dots;
    const struct { std::uint8_t m; std::uint32_t per_column, width, pitch; } modes[] = {
        {0, 1, 2, pitch}, {1, 1, 1, pitch}, {32, 3, 2, 1}, {33, 3, 1, 1}};
    for (const auto& mode : modes) {
        SCOPED_TRACE("m " + std::to_string(mode.m) + " pitch " + std::to_string(mode.pitch));
        const std::uint16_t columns = 13;
        const Bytes data = pattern(columns * mode.per_column, mode.m + 7);
        const Rendered r = run(esc_star(mode.m, columns, data) + bytes({LF}), profile, options(scale));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(sheet_matches(only_sheet(r), column_expected(data, mode.per_column, mode.width, mode.pitch, 0,
                                                                 profile.geometry.printable_width_dots)));
    }
}

}  // namespace kestrove::render::testing

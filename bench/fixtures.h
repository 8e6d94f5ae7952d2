#pragma once
// Streams the benchmarks build for themselves: a typical receipt, a large raster image and the
// worst cases the limits allow. Also a count of the bytes allocated, for peak memory figures.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::bench {

class Stream {
public:
    Stream& bytes(std::initializer_list<int> list) {
        for (int b : list) data.push_back(static_cast<std::uint8_t>(b));
        return *this;
    }
    Stream& text(std::string_view t) {
        data.insert(data.end(), t.begin(), t.end());
        return *this;
    }
    Stream& repeat(std::uint8_t b, std::size_t n) {
        data.insert(data.end(), n, b);
        return *this;
    }
    // GS v 0 of a width_bytes x height image with a logo-like pattern (rings and a band).
    Stream& raster(std::uint32_t width_bytes, std::uint32_t height) {
        bytes({0x1d, 'v', '0', 0, static_cast<int>(width_bytes & 0xff), static_cast<int>(width_bytes >> 8),
               static_cast<int>(height & 0xff), static_cast<int>(height >> 8)});
        const std::uint32_t w = width_bytes * 8;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t xb = 0; xb < width_bytes; ++xb) {
                std::uint8_t v = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const std::int64_t x = xb * 8 + bit;
                    const std::int64_t dx = x - w / 2, dy = static_cast<std::int64_t>(y % 120) - 60;
                    const std::int64_t r2 = dx * dx / 16 + dy * dy;
                    const bool ink = (r2 / 64) % 3 == 0 || (y % 120 > 50 && y % 120 < 70 && x % 7 < 3);
                    if (ink) v |= static_cast<std::uint8_t>(0x80 >> bit);
                }
                data.push_back(v);
            }
        }
        return *this;
    }
    std::vector<std::uint8_t> data;
};

// A typical shop receipt for `width_dots` of paper: a 576 x 120 logo (scaled down to the paper),
// about 40 lines in both fonts, several sizes, bold and underline, code-page text, an EAN-13,
// a QR code of a URL and a cut.
inline std::vector<std::uint8_t> typical_receipt(std::uint32_t width_dots) {
    Stream s;
    s.bytes({0x1b, '@', 0x1b, 'a', 1});
    s.raster(std::min<std::uint32_t>(72, width_dots / 8), 120);
    s.bytes({0x1d, '!', 0x11, 0x1b, 'E', 1}).text("KESTROVE COFFEE\n");
    s.bytes({0x1d, '!', 0x00, 0x1b, 'E', 0}).text("12 Harbour Street, Port Ellen\n");
    s.bytes({0x1b, '!', 0x01}).text("VAT 123 4567 89   Till 3   Op 17\n");
    s.bytes({0x1b, '!', 0x00, 0x1b, 'a', 0});
    for (int i = 0; i < 28; ++i) {
        if (i % 7 == 3) s.bytes({0x1b, '!', 0x01});  // font B lines between
        s.text(std::to_string(1 + i % 3) + " x Item " + std::to_string(100 + i) + " flat white");
        s.text(i % 2 ? "     " : "  ").text(std::to_string(3 + i % 7) + "." + std::to_string(10 + i) + "\n");
        if (i % 7 == 3) s.bytes({0x1b, '!', 0x00});
    }
    s.bytes({0x1b, 't', 2});  // code-page text, bytes above 0x7f
    s.text("Caf").bytes({0x82, 0x83, 0x84, 0x85, ' ', 0x90, 0x91, 0x92, 0x93, 0x94, 0x0a});
    s.bytes({0x1b, 't', 0});
    s.bytes({0x1b, '-', 1}).text("Subtotal                 98.70\n").bytes({0x1b, '-', 0});
    s.bytes({0x1d, '!', 0x01}).text("Tax 20%    19.74\n");
    s.bytes({0x1d, '!', 0x11, 0x1b, 'E', 1}).text("TOTAL 118.44\n").bytes({0x1d, '!', 0, 0x1b, 'E', 0});
    for (int i = 0; i < 5; ++i) s.text("Card ****" + std::to_string(1000 + i * 37) + "  auth " + std::to_string(44410 + i) + "\n");
    s.bytes({0x1b, 'a', 1});
    s.bytes({0x1d, 'h', 80, 0x1d, 'w', 2, 0x1d, 'H', 2});
    s.bytes({0x1d, 'k', 67, 12}).text("400638133393");
    s.bytes({0x0a});
    const std::string url = "https://kestrove.example/r/2026-12-19/000123";
    const std::size_t n = url.size() + 3;
    s.bytes({0x1d, '(', 'k', 4, 0, '1', 'A', '2', 0});
    s.bytes({0x1d, '(', 'k', 3, 0, '1', 'C', 6});
    s.bytes({0x1d, '(', 'k', 3, 0, '1', 'E', '1'});
    s.bytes({0x1d, '(', 'k', static_cast<int>(n & 0xff), static_cast<int>(n >> 8), '1', 'P', '0'}).text(url);
    s.bytes({0x1d, '(', 'k', 3, 0, '1', 'Q', '0'});
    s.text("\nThank you for your visit!\n\n\n");
    s.bytes({0x1d, 'V', 66, 0});
    return s.data;
}

// Two GS v 0 images across 576 dots: the logo pattern (576 x 240) and a 4 x 4 ordered dither
// of a gradient from white at the left to black at the right (576 x 300).
inline std::vector<std::uint8_t> two_raster_images() {
    Stream s;
    s.bytes({0x1b, '@'}).raster(72, 240);
    s.bytes({0x1d, 'v', '0', 0, 72, 0, 300 & 0xff, 300 >> 8});
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < 300; ++y)
        for (int xb = 0; xb < 72; ++xb) {
            std::uint8_t v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = xb * 8 + bit;
                if (kBayer[y % 4][x % 4] < x * 16 / 576) v |= static_cast<std::uint8_t>(0x80 >> bit);
            }
            s.data.push_back(v);
        }
    return s.data;
}

// 8 MiB of GS v 0 image across 576 dots, in two commands (the height field has 16 bits).
inline std::vector<std::uint8_t> raster_8mib() {
    Stream s;
    s.bytes({0x1b, '@'});
    const std::uint32_t rows = 8u * 1024 * 1024 / 72;
    s.raster(72, rows / 2);
    s.raster(72, rows - rows / 2);
    return s.data;
}

// One GS v 0 picture as tall as the command allows (65,535 rows) in `mode` (0 to 3), each row
// `width_bytes` of solid black or of noise.
inline std::vector<std::uint8_t> tall_picture(std::uint8_t mode, std::uint32_t width_bytes, bool noise) {
    Stream s;
    s.bytes({0x1b, '@', 0x1d, 'v', '0', mode, static_cast<int>(width_bytes & 0xff), static_cast<int>(width_bytes >> 8),
             0xff, 0xff});
    std::uint32_t v = 12345;
    for (std::uint64_t i = 0; i < std::uint64_t{width_bytes} * 65535; ++i) {
        v = v * 1103515245u + 12345;
        s.data.push_back(noise ? static_cast<std::uint8_t>(v >> 16) : 0xff);
    }
    return s.data;
}

// The same solid picture (288 x 65,535 dots) stored with GS 8 L and printed with GS ( L.
inline std::vector<std::uint8_t> tall_stored_graphics() {
    const std::uint32_t length = 36 * 65535 + 10;
    Stream s;
    s.bytes({0x1b, '@', 0x1d, '8', 'L', static_cast<int>(length & 0xff), static_cast<int>((length >> 8) & 0xff),
             static_cast<int>(length >> 16), 0, '0', 112, '0', 1, 1, '1', 288 & 0xff, 288 >> 8, 0xff, 0xff});
    s.repeat(0xff, 36 * 65535);
    s.bytes({0x1d, '(', 'L', 2, 0, '0', 50});
    return s.data;
}

// 45 x ESC d 255 (the tallest feed a stream can ask for within the sheet height).
inline std::vector<std::uint8_t> feeds_45x255() {
    Stream s;
    for (int i = 0; i < 45; ++i) s.bytes({0x1b, 'd', 255});
    return s.data;
}

// 1 MiB of text at 8 x 8 magnification, written over itself: each line of six glyphs goes
// back to the left margin with ESC $ 0 0 and is printed again.
inline std::vector<std::uint8_t> overprinted_text_1mib() {
    Stream s;
    s.bytes({0x1b, '@', 0x1d, '!', 0x77});
    while (s.data.size() + 10 <= 1024 * 1024) s.text("WMQ@#8").bytes({0x1b, '$', 0, 0});
    s.text("\n");
    return s.data;
}

// 16 MiB of GS ! 0x77 "W" ESC d 0: one 8 x 8 glyph printed over itself at the same place, the
// sheet never growing (no limit bounds it).
inline std::vector<std::uint8_t> overprinted_lines_16mib() {
    Stream s;
    while (s.data.size() + 6 <= 16u * 1024 * 1024) s.bytes({0x1d, '!', 0x77, 'W', 0x1b, 'd', 0});
    return s.data;
}

// The whole input limit of one byte (after ESC 3 0 so that LF feeds nothing).
inline std::vector<std::uint8_t> sixteen_mib_of(std::uint8_t b) {
    std::vector<std::uint8_t> s(16u * 1024 * 1024, b);
    s[0] = 0x1b, s[1] = '3', s[2] = 0;
    return s;
}

// 32 sheets, each some lines of text and a full cut.
inline std::vector<std::uint8_t> thirty_two_sheets() {
    Stream s;
    s.bytes({0x1b, '@'});
    for (int i = 0; i < 32; ++i) {
        for (int l = 0; l < 10; ++l) s.text("Sheet " + std::to_string(i) + " line " + std::to_string(l) + "\n");
        s.bytes({0x1d, 'V', 0});
    }
    return s.data;
}

// One QR symbol stored once and printed `count` times.
inline std::vector<std::uint8_t> repeated_qr(int count) {
    Stream s;
    const std::string url = "https://kestrove.example/receipts/2026/12/19/000123?check=8f3a";
    const std::size_t n = url.size() + 3;
    s.bytes({0x1b, '@', 0x1d, '(', 'k', 3, 0, '1', 'C', 4});
    s.bytes({0x1d, '(', 'k', static_cast<int>(n & 0xff), static_cast<int>(n >> 8), '1', 'P', '0'}).text(url);
    for (int i = 0; i < count; ++i) s.bytes({0x1d, '(', 'k', 3, 0, '1', 'Q', '0'});
    return s.data;
}

}  // namespace kestrove::bench

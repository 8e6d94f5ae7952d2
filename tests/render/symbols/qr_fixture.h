/*
 * Frames each QR command through one function that works out its length, and measures a surface by
 * merging the ink spans of its rows into one box.
 */
#pragma once
// GS ( k QR functions as bytes, and the box a printed symbol's ink fills, for tests.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/render/render_fixture.h"

namespace kestrove::render::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes qr(std::uint8_t fn, const Bytes& parameters) {
    // The length also counts the '1' and fn bytes, low byte first: 300 data bytes stored make 301
    // parameters, so 303, sent as 47, 1.
    const std::size_t length = parameters.size() + 2;
    return bytes({GS, '(', 'k', static_cast<int>(length & 0xFF), static_cast<int>(length >> 8), '1', fn}) + parameters;
}
inline Bytes module_size(std::uint8_t n) { return qr('C', {n}); }
inline Bytes level(char letter) {
    const std::string levels = "LMQH";
    // The letter's place in the string gives the digit, so 'Q' sends '2'; only these four letters
    // have one.
    return qr('E', {static_cast<std::uint8_t>('0' + levels.find(letter))});
}
inline Bytes store(const Bytes& data) { return qr('P', bytes({'0'}) + data); }
inline Bytes store(std::string_view data) { return store(Bytes(data.begin(), data.end())); }
inline const Bytes kPrint = qr('Q', {'0'});

struct Box {
    // Without ink all four stay -1, and width() and height() then give 1, not 0.
    int left = -1, right = -1, top = -1, bottom = -1;  // inclusive dots
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
inline Box ink_box(const MonoSurface& s) {
    Box b;
    for (std::uint32_t y = 0; y < s.height_dots(); ++y) {
        const auto [first, last] = ink_span(s, y);
        if (first < 0) continue;
        // Rows run downwards, so the first inked one fixes top and each later one moves bottom.
        if (b.top < 0) b.top = static_cast<int>(y);
        b.bottom = static_cast<int>(y);
        b.left = b.left < 0 ? first : std::min(b.left, first);
        b.right = std::max(b.right, last);
    }
    return b;
}

}  // namespace kestrove::render::testing

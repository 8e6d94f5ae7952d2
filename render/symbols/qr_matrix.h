#pragma once
// The QR Code model 2 matrix of some bytes: the smallest version 1 to 40 that holds them at the
// asked level (never raised), the bytes split into numeric, alphanumeric, byte and Kanji
// segments, and the mask chosen by the standard's penalty rules.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrove::render {

struct QrMatrix {
    std::uint32_t side = 0;            // modules per side, 17 + 4 x version
    std::vector<std::uint8_t> dark;    // side x side, row 0 first; 1 dark, 0 light
    std::uint32_t version() const { return (side - 17) / 4; }
    bool module(std::uint32_t column, std::uint32_t row) const { return dark[std::size_t{row} * side + column] != 0; }
};

// `level` 0 to 3 for L, M, Q, H. Nothing when the bytes do not fit version 40 at that level.
std::optional<QrMatrix> encode_qr_matrix(std::span<const std::uint8_t> data, std::uint8_t level);

}  // namespace kestrove::render

#pragma once
// A logo as point-of-sale programs send it, for captures that need a large well-formed job.
#include <cstddef>
#include <string>

namespace kestrove::testing {

// ESC @, then GS v 0 of `rows` rows of 576 dots (at most 65,535), in alternating patterns, and LF.
inline std::string raster_logo(std::size_t rows) {
    std::string job = "\x1b@\x1dv0";
    job += '\0';
    job += static_cast<char>(72);
    job += '\0';
    job += static_cast<char>(rows & 0xff);
    job += static_cast<char>(rows >> 8);
    for (std::size_t row = 0; row < rows; ++row) job += std::string(72, static_cast<char>(row % 2 ? 0x55 : 0xaa));
    return job + "\n";
}

}  // namespace kestrove::testing

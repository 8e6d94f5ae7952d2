#pragma once
// PNG encoding of a finished sheet: greyscale, 1 bit per pixel without anti-aliasing (1 white,
// 0 black) or 8 bits with it (255 minus the surface byte). IHDR, IDAT and IEND only.
#include <cstdint>
#include <string>
#include <vector>

#include "render/result.h"
#include "render/shared_buffer.h"
#include "render/surface/mono.h"

namespace kestrove::render {

// The PNG file of the sheet, or the encoder's error text. A sheet of width or height 0 cannot
// be encoded.
Result<std::vector<std::uint8_t>, std::string> encode_sheet_png(const MonoSurface& sheet);

// The same file, which then holds the rows of a sealed sheet: the surface reads them from its
// IDAT chunks and frees its own stream, piece by piece as the file is written, so that the rows
// are held about once throughout. A sheet whose stream something else holds too (a copy of the
// surface, a reader) keeps it, and the file is a copy.
Result<SharedBuffer, std::string> encode_sheet_png_sharing_rows(MonoSurface& sheet);

}  // namespace kestrove::render

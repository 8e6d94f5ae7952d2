#pragma once
// PNG encoding of a finished sheet: greyscale, 1 bit per pixel without anti-aliasing (1 white,
// 0 black) or 8 bits with it (255 minus the surface byte). IHDR, IDAT and IEND only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/png_sink.h"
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

// Writes a sheet's PNG file to `sink` as its row stream is made (MonoSurface::send_rows_to), the
// pieces of the stream in one IDAT chunk (more only past PNG's 2^31 - 1 bytes a chunk), whose
// length is written when it closes; when the stream ends, the header gets the sheet's height.
// The bytes are those encode_sheet_png_sharing_rows makes of the same rows. A sheet whose file
// went to its sink cannot be encoded again.
std::unique_ptr<StreamDrain> png_file_writer(PngSink& sink, std::uint32_t width_subpixels, bool antialias);

}  // namespace kestrove::render

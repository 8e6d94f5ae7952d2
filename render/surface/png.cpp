#include "render/surface/png.h"

#include <zlib.h>
#if KESTROVE_DEFLATE_ISAL
#include <isa-l/crc.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace kestrove::render {

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// The chunk CRC (zlib's CRC-32): ISA-L's folding one where it is built, several times faster on
// a sheet's IDAT chunks.
std::uint32_t chunk_crc(const std::uint8_t* data, std::size_t size) {
#if KESTROVE_DEFLATE_ISAL
    return crc32_gzip_refl(0, data, size);
#else
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
#endif
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    put_be32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put_be32(out, chunk_crc(out.data() + start, size + 4));
}

// Signature, IHDR, one IDAT chunk per piece of the row stream, IEND.
std::vector<std::uint8_t> assemble_png(std::uint32_t width, std::uint32_t height, bool grey8, const StreamPieces& stream) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + 25 + 12 * (stream.pieces.size() + 1) + stream.size);
    out.insert(out.end(), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth, grey colour type 0, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {static_cast<std::uint8_t>(grey8 ? 8 : 1), 0, 0, 0, 0});
    put_chunk(out, "IHDR", header.data(), header.size());
    for (const auto& piece : stream.pieces)
        if (piece.size) put_chunk(out, "IDAT", piece.data.get(), piece.size);
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_sheet_png(const MonoSurface& sheet) {
    if (sheet.width_dots() == 0 || sheet.height_dots() == 0)
        return Unexpected(std::string("image has no pixels"));
    if (sheet.height_subpixels() > std::numeric_limits<std::uint32_t>::max() / 2)
        return Unexpected(std::string("image is too tall"));
    const auto height = static_cast<std::uint32_t>(sheet.height_subpixels());
    if (sheet.sealed()) {
        if (!sheet.sealed_stream()) return Unexpected(sheet.seal_error());
        return assemble_png(sheet.width_subpixels(), height, sheet.antialias(), sheet.sealed_stream()->stream);
    }
    if (sheet.sealed_rows() > 0) return Unexpected(std::string("the sheet is still being printed"));
    // A surface that was never sealed (not a renderer's sheet): its rows go through an encoder
    // of their own.
    RowEncoder encoder(RowFormat{sheet.width_subpixels(), sheet.row_bytes(), sheet.antialias()});
    for (std::uint64_t y = 0; y < height;) {
        if (const std::uint64_t blank = sheet.unstored_rows_from(y)) {
            encoder.blank_rows(blank);
            y += blank;
        } else {
            encoder.row(sheet.row(y));
            ++y;
        }
    }
    auto rows = encoder.finish();
    if (!rows) return Unexpected(std::move(rows).error());
    return assemble_png(sheet.width_subpixels(), height, sheet.antialias(), rows->stream);
}

}  // namespace kestrove::render

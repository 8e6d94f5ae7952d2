#include "render/surface/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>

namespace kestrove::render {

namespace {

struct EncodeContext {
    std::vector<std::uint8_t>* out = nullptr;
    char error[256] = {};
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<EncodeContext*>(png_get_io_ptr(png));
    context->out->insert(context->out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<EncodeContext*>(png_get_error_ptr(png));
    std::strncpy(context->error, message ? message : "libpng error", sizeof context->error - 1);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Everything the encoder touches after setjmp is plain data owned by the caller, so the
// longjmp out of libpng skips no destructor.
bool encode(const MonoSurface& sheet, EncodeContext& context, std::uint8_t* row_buffer) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
    if (!png) {
        std::strcpy(context.error, "could not create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::strcpy(context.error, "could not create the PNG header");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const bool grey8 = sheet.antialias();
    const png_uint_32 width = sheet.width_subpixels();
    const png_uint_32 height = static_cast<png_uint_32>(sheet.height_subpixels());
    // The default limits refuse images taller than 1,000,000 rows; the render limits bound us.
    png_set_user_limits(png, 0x7fffffffU, 0x7fffffffU);
    png_set_chunk_malloc_max(png, 0);
    png_set_write_fn(png, &context, write_bytes, flush_nothing);
    // Speed over size: level 1; 1-bit rows gain nothing from filters, grey rows little.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, grey8 ? 8 : 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row_bytes = sheet.row_bytes();
    const std::uint32_t tail_bits = width & 7;
    const std::uint8_t tail_mask = tail_bits ? static_cast<std::uint8_t>(0xFFu << (8 - tail_bits)) : 0xFF;
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* src = sheet.row(y);
        // Stored 1 = ink; PNG grey 1 = white. Padding bits stay 0.
        for (std::size_t i = 0; i < row_bytes; ++i) row_buffer[i] = static_cast<std::uint8_t>(~src[i]);
        if (!grey8) row_buffer[row_bytes - 1] &= tail_mask;
        png_write_row(png, row_buffer);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_sheet_png(const MonoSurface& sheet) {
    if (sheet.width_dots() == 0 || sheet.height_dots() == 0)
        return Unexpected(std::string("image has no pixels"));
    if (sheet.height_subpixels() > std::numeric_limits<std::uint32_t>::max() / 2)
        return Unexpected(std::string("image is too tall"));
    std::vector<std::uint8_t> out;
    // A small first guess, at most 1 MiB: receipts compress far better than 64:1, the vector grows
    // as needed, and a large guess would sit beside the biggest sheets unused.
    out.reserve(std::min<std::size_t>(1 << 20, 1024 + sheet.row_bytes() * static_cast<std::size_t>(sheet.height_subpixels()) / 64));
    std::vector<std::uint8_t> row_buffer(sheet.row_bytes());
    EncodeContext context;
    context.out = &out;
    if (!encode(sheet, context, row_buffer.data())) return Unexpected(std::string(context.error));
    // Kept jobs hold their PNGs for a long time: give back what growth left over.
    if (out.capacity() > out.size() + out.size() / 4) out.shrink_to_fit();
    return out;
}

}  // namespace kestrove::render

#include "render/surface/png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace kestrove::render {

namespace {

// A sheet whose scanlines take at most this many bytes is laid out whole and compressed in one
// call (libdeflate, several times faster than zlib at its fastest level); a taller one goes row
// by row through zlib, with blank paper written as repeats of one white row, so neither the
// scanlines nor the blank rows are ever laid out.
constexpr std::uint64_t kWholeImageBytes = std::uint64_t{64} << 20;
// IDAT chunks stay well below the format's 2^31 - 1 byte length.
constexpr std::size_t kMaxIdatBytes = std::size_t{1} << 30;
// The longest match deflate has, and the farthest it reaches back.
constexpr std::uint32_t kMaxMatch = 258;
constexpr std::uint32_t kWindow = 32768;

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    put_be32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put_be32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// The PNG file around a zlib stream of the scanlines: signature, IHDR, IDAT, IEND.
std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height, bool grey8,
                                   const std::uint8_t* zdata, std::size_t zsize) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> out;
    out.reserve(8 + 25 + zsize + 12 * (zsize / kMaxIdatBytes + 1) + 12);
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth, grey colour type 0, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {static_cast<std::uint8_t>(grey8 ? 8 : 1), 0, 0, 0, 0});
    put_chunk(out, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < zsize; at += kMaxIdatBytes)
        put_chunk(out, "IDAT", zdata + at, std::min(kMaxIdatBytes, zsize - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// One scanline: filter type 0 and the row as PNG stores it. The surface keeps 1 (or 255) for ink
// and PNG grey 1 (or 255) is white, so every byte is inverted; padding bits stay 0.
struct Scanlines {
    const MonoSurface& sheet;
    std::size_t row_bytes = sheet.row_bytes();
    std::size_t line_bytes = row_bytes + 1;
    std::uint8_t tail_mask = 0xFF;

    explicit Scanlines(const MonoSurface& s) : sheet(s) {
        const std::uint32_t tail_bits = s.width_subpixels() & 7;
        if (!s.antialias() && tail_bits) tail_mask = static_cast<std::uint8_t>(0xFFu << (8 - tail_bits));
    }
    void write(std::uint64_t y, std::uint8_t* dst) const {
        const std::uint8_t* src = sheet.row(y);
        dst[0] = 0;
        for (std::size_t i = 0; i < row_bytes; ++i) dst[1 + i] = static_cast<std::uint8_t>(~src[i]);
        dst[row_bytes] &= tail_mask;
    }
};

Result<std::vector<std::uint8_t>, std::string> encode_whole(const MonoSurface& sheet) {
    const Scanlines lines(sheet);
    const std::uint64_t height = sheet.height_subpixels();
    const std::size_t raw_size = lines.line_bytes * static_cast<std::size_t>(height);
    // Neither buffer is zeroed first: every byte of the first is written, the second only up to
    // what the compressor writes.
    auto raw = std::make_unique_for_overwrite<std::uint8_t[]>(raw_size);
    for (std::uint64_t y = 0; y < height; ++y) lines.write(y, raw.get() + y * lines.line_bytes);
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    if (!compressor) return Unexpected(std::string("could not create the deflate compressor"));
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
    auto zdata = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t zsize = libdeflate_zlib_compress(compressor.get(), raw.get(), raw_size, zdata.get(), bound);
    if (zsize == 0) return Unexpected(std::string("deflate output exceeded its bound"));
    raw.reset();
    return png_file(sheet.width_subpixels(), static_cast<std::uint32_t>(height), sheet.antialias(), zdata.get(), zsize);
}

// Deflate bits, least significant first, appended to a byte vector.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void bits(std::uint32_t value, unsigned count) {
        acc_ |= std::uint64_t{value} << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    // A Huffman code goes most significant bit first.
    void code(std::uint32_t code, unsigned length) {
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }
    // Ends on a byte boundary with an empty stored block, as zlib's full flush does.
    void sync() {
        bits(0, 3);
        if (used_) bits(0, 8 - used_);
        out_.insert(out_.end(), {0x00, 0x00, 0xFF, 0xFF});
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// The deflate distance code of d (1 to 32768), its extra bit count and extra value.
struct DistanceCode {
    unsigned code, extra_bits;
    std::uint32_t extra;
};
DistanceCode distance_code(std::uint32_t d) {
    for (unsigned c = 0; c < 30; ++c) {
        const unsigned extra = c < 4 ? 0 : c / 2 - 1;
        const std::uint32_t base = c < 4 ? c + 1 : (1u << (extra + 1)) + 1 + (c & 1u) * (1u << extra);
        if (d < base + (1u << extra)) return {c, extra, d - base};
    }
    return {29, 13, d - 24577};
}

// One dynamic-Huffman block of `matches` matches of 258 bytes at `distance`: the decoder
// repeats what it wrote `distance` bytes back, 258 bytes at a time. Its only codes are the
// end of block and length 258 (one bit each) and the one distance (one bit).
void write_repeat_block(BitWriter& w, std::uint64_t matches, std::uint32_t distance) {
    const DistanceCode dc = distance_code(distance);
    w.bits(0, 1);           // not the last block
    w.bits(2, 2);           // dynamic Huffman codes
    w.bits(286 - 257, 5);   // literal/length codes 0..285
    w.bits(dc.code, 5);     // distance codes 0..dc.code
    w.bits(18 - 4, 4);      // 18 code length code lengths, in the format's order
    // Code length codes 0, 1, 17 and 18 of two bits each (canonical: 00, 01, 10, 11).
    static constexpr std::array<unsigned, 18> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (unsigned symbol : kOrder) w.bits(symbol == 0 || symbol == 1 || symbol == 17 || symbol == 18 ? 2 : 0, 3);
    auto zeros = [&w](unsigned n) {
        while (n >= 11) {
            const unsigned k = std::min(n, 138u);
            w.code(3, 2), w.bits(k - 11, 7);  // 18: a run of 11..138 zeros
            n -= k;
        }
        if (n >= 3) w.code(2, 2), w.bits(n - 3, 3), n = 0;  // 17: a run of 3..10 zeros
        for (; n; --n) w.code(0, 2);
    };
    auto one = [&w] { w.code(1, 2); };
    zeros(256), one(), zeros(285 - 257), one();  // end of block 256 and length 285 (258 bytes)
    zeros(dc.code), one();
    // Code 285 is 1, the distance 0, then its extra bits.
    for (std::uint64_t i = 0; i < matches; ++i) w.bits(1u | (dc.extra << 2), 2 + dc.extra_bits);
    w.code(0, 1);  // end of block
    w.sync();
}

// Adler-32 of `copies` repetitions of a block of `length` bytes whose Adler-32 is `one`.
uLong repeated_adler(uLong one, std::uint64_t length, std::uint64_t copies) {
    uLong result = adler32(0, nullptr, 0), power = one;
    std::uint64_t power_length = length;
    for (; copies; copies >>= 1) {
        if (copies & 1) result = adler32_combine64(result, power, static_cast<z_off64_t>(power_length));
        power = adler32_combine64(power, power, static_cast<z_off64_t>(power_length));
        power_length *= 2;
    }
    return result;
}

// zlib's deflate, raw, its output appended to a vector; the caller keeps the Adler-32.
class RawDeflate {
public:
    explicit RawDeflate(std::vector<std::uint8_t>& out) : out_(out) {
        ok_ = deflateInit2(&stream_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~RawDeflate() {
        if (ok_) deflateEnd(&stream_);
    }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;
    bool ok() const { return ok_; }

    bool feed(const std::uint8_t* data, std::size_t size, int flush) {
        constexpr std::size_t kStep = 64 * 1024;
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        do {
            const std::size_t at = out_.size();
            out_.resize(at + kStep);
            stream_.next_out = out_.data() + at;
            stream_.avail_out = static_cast<uInt>(kStep);
            const int rc = deflate(&stream_, flush);
            out_.resize(at + kStep - stream_.avail_out);
            if (rc == Z_STREAM_ERROR) return false;
        } while (stream_.avail_out == 0);
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
    z_stream stream_{};
    bool ok_ = false;
};

Result<std::vector<std::uint8_t>, std::string> encode_by_rows(const MonoSurface& sheet) {
    const Scanlines lines(sheet);
    const std::uint64_t height = sheet.height_subpixels();
    const auto line_bytes = static_cast<std::uint32_t>(lines.line_bytes);
    std::vector<std::uint8_t> zdata = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    RawDeflate deflater(zdata);
    if (!deflater.ok()) return Unexpected(std::string("could not create the deflate compressor"));
    const auto failed = [] { return Unexpected(std::string("deflate failed")); };
    std::vector<std::uint8_t> line(lines.line_bytes);
    // A row of blank paper, as a scanline, and its checksum.
    std::vector<std::uint8_t> white(lines.line_bytes);
    white[0] = 0;
    std::fill(white.begin() + 1, white.end(), 0xFF);
    white.back() &= lines.tail_mask;
    const uLong white_adler = adler32(adler32(0, nullptr, 0), white.data(), static_cast<uInt>(white.size()));
    uLong adler = adler32(0, nullptr, 0);
    const bool repeats = line_bytes <= kWindow;
    for (std::uint64_t y = 0; y < height;) {
        const std::uint64_t blank = repeats ? sheet.unstored_rows_from(y) : 0;
        if (blank < 2) {
            lines.write(y, line.data());
            adler = adler32(adler, line.data(), static_cast<uInt>(line.size()));
            if (!deflater.feed(line.data(), line.size(), Z_NO_FLUSH)) return failed();
            ++y;
            continue;
        }
        // The first white row goes through zlib, which then flushes and forgets what it saw;
        // the rest of the run repeats that row, 258 bytes per match; the few bytes left over
        // (fewer than one match) go through zlib again.
        adler = adler32_combine64(adler, repeated_adler(white_adler, line_bytes, blank),
                                  static_cast<z_off64_t>(std::uint64_t{line_bytes} * blank));
        if (!deflater.feed(white.data(), white.size(), Z_FULL_FLUSH)) return failed();
        const std::uint64_t rest = (blank - 1) * line_bytes;
        const std::uint64_t matches = rest / kMaxMatch;
        if (matches) {
            BitWriter writer(zdata);
            write_repeat_block(writer, matches, line_bytes);
        }
        const std::uint64_t done = matches * kMaxMatch;
        std::uint8_t left[kMaxMatch];
        for (std::uint64_t i = 0; i < rest - done; ++i) left[i] = white[(done + i) % line_bytes];
        if (!deflater.feed(left, static_cast<std::size_t>(rest - done), Z_NO_FLUSH)) return failed();
        y += blank;
    }
    if (!deflater.feed(nullptr, 0, Z_FINISH)) return failed();
    put_be32(zdata, static_cast<std::uint32_t>(adler));
    return png_file(sheet.width_subpixels(), static_cast<std::uint32_t>(height), sheet.antialias(), zdata.data(),
                    zdata.size());
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_sheet_png(const MonoSurface& sheet) {
    if (sheet.width_dots() == 0 || sheet.height_dots() == 0)
        return Unexpected(std::string("image has no pixels"));
    if (sheet.height_subpixels() > std::numeric_limits<std::uint32_t>::max() / 2)
        return Unexpected(std::string("image is too tall"));
    const std::uint64_t raw_size = (std::uint64_t{sheet.row_bytes()} + 1) * sheet.height_subpixels();
    return raw_size <= kWholeImageBytes ? encode_whole(sheet) : encode_by_rows(sheet);
}

}  // namespace kestrove::render

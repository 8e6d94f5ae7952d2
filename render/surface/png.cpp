#include "render/surface/png.h"

#include <zlib.h>
#if KESTROVE_DEFLATE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace kestrove::render {

namespace {

// Scanlines go to the compressor this many bytes at a time; the image is never laid out whole.
constexpr std::size_t kBatchBytes = 256 * 1024;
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
    put_be32(out, static_cast<std::uint32_t>(crc32_z(0, out.data() + start, size + 4)));
}

// The bytes before the zlib stream: signature, IHDR, and the IDAT chunk's length (filled in by
// finish_png) and type. The stream is then written in place, as the one IDAT chunk's data.
constexpr std::size_t kIdatDataStart = 8 + 25 + 8;

std::vector<std::uint8_t> start_png(std::uint32_t width, std::uint32_t height, bool grey8) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth, grey colour type 0, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {static_cast<std::uint8_t>(grey8 ? 8 : 1), 0, 0, 0, 0});
    put_chunk(out, "IHDR", header.data(), header.size());
    put_be32(out, 0);
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    return out;
}

// Closes the IDAT chunk (at most 2^31 - 1 bytes of data, the format's limit) and adds IEND.
bool finish_png(std::vector<std::uint8_t>& out) {
    const std::size_t size = out.size() - kIdatDataStart;
    if (size > 0x7FFFFFFFu) return false;
    for (int i = 0; i < 4; ++i) out[kIdatDataStart - 8 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    put_be32(out, static_cast<std::uint32_t>(crc32_z(0, out.data() + kIdatDataStart - 4, size + 4)));
    put_chunk(out, "IEND", nullptr, 0);
    // Kept jobs hold their PNGs for a long time: give back what growth left over.
    if (out.capacity() > out.size() + out.size() / 4) out.shrink_to_fit();
    return true;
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
        const std::size_t n = row_bytes;
        dst[0] = 0;
        // Eight bytes at a time: the byte loop was not vectorised (the rows might alias).
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, src + i, 8);
            w = ~w;
            std::memcpy(dst + 1 + i, &w, 8);
        }
        for (; i < n; ++i) dst[1 + i] = static_cast<std::uint8_t>(~src[i]);
        dst[n] &= tail_mask;
    }
};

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

// The Adler-32 of A followed by B from theirs and B's length, as zlib's adler32_combine64 (which
// the Windows build's zlib header leaves out) computes it.
std::uint32_t adler_combine(std::uint32_t a, std::uint32_t b, std::uint64_t b_length) {
    constexpr std::uint32_t kBase = 65521;
    const auto rem = static_cast<std::uint32_t>(b_length % kBase);
    std::uint32_t sum1 = a & 0xFFFF;
    std::uint32_t sum2 = static_cast<std::uint32_t>((std::uint64_t{rem} * sum1) % kBase);
    sum1 += (b & 0xFFFF) + kBase - 1;
    sum2 += (a >> 16) + (b >> 16) + kBase - rem;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum2 >= 2 * kBase) sum2 -= 2 * kBase;
    if (sum2 >= kBase) sum2 -= kBase;
    return sum1 | (sum2 << 16);
}

// Adler-32 of `copies` repetitions of a block of `length` bytes whose Adler-32 is `one`.
std::uint32_t repeated_adler(std::uint32_t one, std::uint64_t length, std::uint64_t copies) {
    std::uint32_t result = 1, power = one;  // 1: the Adler-32 of nothing
    std::uint64_t power_length = length;
    for (; copies; copies >>= 1) {
        if (copies & 1) result = adler_combine(result, power, power_length);
        if (copies > 1) power = adler_combine(power, power, power_length), power_length *= 2;
    }
    return result;
}

enum class Flush { None, Full, Finish };

#if KESTROVE_DEFLATE_ISAL
// ISA-L's deflate (igzip) at its fastest matching level, several times faster than zlib's
// fastest on these images; raw, its output appended to a vector. The caller keeps the Adler-32.
class RawDeflate {
public:
    explicit RawDeflate(std::vector<std::uint8_t>& out)
        : out_(out), level_buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT)) {
        isal_deflate_init(&stream_);
        stream_.level = 1;
        stream_.level_buf = level_buffer_.get();
        stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        stream_.gzip_flag = IGZIP_DEFLATE;
    }
    bool ok() const { return true; }

    bool feed(const std::uint8_t* data, std::size_t size, Flush flush) {
        stream_.next_in = const_cast<std::uint8_t*>(data);
        stream_.avail_in = static_cast<std::uint32_t>(size);
        stream_.flush = flush == Flush::Full ? FULL_FLUSH : NO_FLUSH;
        stream_.end_of_stream = flush == Flush::Finish;
        for (;;) {
            const std::size_t at = out_.size();
            out_.resize(at + kStep);
            stream_.next_out = out_.data() + at;
            stream_.avail_out = static_cast<std::uint32_t>(kStep);
            const int rc = isal_deflate(&stream_);
            out_.resize(at + kStep - stream_.avail_out);
            if (rc != COMP_OK) return false;
            if (stream_.avail_in > 0 || stream_.avail_out == 0) continue;
            if (flush == Flush::Finish && stream_.internal_state.state != ZSTATE_END) continue;
            return true;
        }
    }
    static std::uint32_t adler(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
        return isal_adler32(adler, data, size);
    }

private:
    static constexpr std::size_t kStep = 64 * 1024;
    std::vector<std::uint8_t>& out_;
    std::unique_ptr<std::uint8_t[]> level_buffer_;
    isal_zstream stream_{};
};
#else
// zlib's deflate at its fastest level where ISA-L is not built (the Windows program); raw,
// its output appended to a vector. The caller keeps the Adler-32.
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

    bool feed(const std::uint8_t* data, std::size_t size, Flush flush) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        const int mode = flush == Flush::Full ? Z_FULL_FLUSH : flush == Flush::Finish ? Z_FINISH : Z_NO_FLUSH;
        do {
            const std::size_t at = out_.size();
            out_.resize(at + kStep);
            stream_.next_out = out_.data() + at;
            stream_.avail_out = static_cast<uInt>(kStep);
            const int rc = deflate(&stream_, mode);
            out_.resize(at + kStep - stream_.avail_out);
            if (rc == Z_STREAM_ERROR) return false;
        } while (stream_.avail_out == 0);
        return true;
    }
    static std::uint32_t adler(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
        return static_cast<std::uint32_t>(adler32_z(adler, data, size));
    }

private:
    static constexpr std::size_t kStep = 64 * 1024;
    std::vector<std::uint8_t>& out_;
    z_stream stream_{};
    bool ok_ = false;
};
#endif

// The scanlines go to the compressor in batches. Blank paper (rows no ink reached) is written
// as repeats of one white row: the first white row goes through the compressor, which then
// flushes and forgets what it saw; the rest of the run repeats that row, 258 bytes per match;
// the few bytes left over (fewer than one match) go through the compressor again.
Result<std::vector<std::uint8_t>, std::string> encode_rows(const MonoSurface& sheet) {
    const Scanlines lines(sheet);
    const std::uint64_t height = sheet.height_subpixels();
    const auto line_bytes = static_cast<std::uint32_t>(lines.line_bytes);
    std::vector<std::uint8_t> png = start_png(sheet.width_subpixels(), static_cast<std::uint32_t>(height), sheet.antialias());
    // A small first guess, at most 1 MiB: receipts compress far better than 64:1 and the vector
    // grows as needed.
    png.reserve(std::min<std::uint64_t>(1 << 20, 1024 + lines.line_bytes * height / 64));
    png.insert(png.end(), {0x78, 0x01});  // zlib: deflate, 32 KiB window, fastest
    RawDeflate deflater(png);
    if (!deflater.ok()) return Unexpected(std::string("could not create the deflate compressor"));
    const auto failed = [] { return Unexpected(std::string("deflate failed")); };
    const std::size_t batch_lines = std::max<std::size_t>(1, kBatchBytes / lines.line_bytes);
    std::vector<std::uint8_t> batch(batch_lines * lines.line_bytes);
    std::size_t batched = 0;  // lines in `batch`
    std::uint32_t adler = 1;
    const auto send_batch = [&](Flush flush) {
        const std::size_t bytes = batched * lines.line_bytes;
        adler = RawDeflate::adler(adler, batch.data(), bytes);
        batched = 0;
        return deflater.feed(batch.data(), bytes, flush);
    };
    // A row of blank paper, as a scanline.
    std::vector<std::uint8_t> white(lines.line_bytes, 0xFF);
    white[0] = 0;
    white.back() &= lines.tail_mask;
    const std::uint32_t white_adler = RawDeflate::adler(1, white.data(), white.size());
    const bool repeats = line_bytes <= kWindow;
    for (std::uint64_t y = 0; y < height;) {
        const std::uint64_t blank = repeats ? sheet.unstored_rows_from(y) : 0;
        if (blank < 2) {
            lines.write(y, batch.data() + batched * lines.line_bytes);
            if (++batched == batch_lines && !send_batch(Flush::None)) return failed();
            ++y;
            continue;
        }
        std::memcpy(batch.data() + batched * lines.line_bytes, white.data(), white.size());
        ++batched;
        if (!send_batch(Flush::Full)) return failed();
        const std::uint64_t rest = (blank - 1) * line_bytes;
        adler = adler_combine(adler, repeated_adler(white_adler, line_bytes, blank - 1), rest);
        const std::uint64_t matches = rest / kMaxMatch;
        if (matches) {
            BitWriter writer(png);
            write_repeat_block(writer, matches, line_bytes);
        }
        const std::uint64_t done = matches * kMaxMatch;
        std::uint8_t left[kMaxMatch];
        for (std::uint64_t i = 0; i < rest - done; ++i) left[i] = white[(done + i) % line_bytes];
        if (!deflater.feed(left, static_cast<std::size_t>(rest - done), Flush::None)) return failed();
        y += blank;
    }
    if (!send_batch(Flush::Finish)) return failed();
    put_be32(png, adler);
    if (!finish_png(png)) return Unexpected(std::string("compressed image exceeds the PNG chunk limit"));
    return png;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_sheet_png(const MonoSurface& sheet) {
    if (sheet.width_dots() == 0 || sheet.height_dots() == 0)
        return Unexpected(std::string("image has no pixels"));
    if (sheet.height_subpixels() > std::numeric_limits<std::uint32_t>::max() / 2)
        return Unexpected(std::string("image is too tall"));
    return encode_rows(sheet);
}

}  // namespace kestrove::render

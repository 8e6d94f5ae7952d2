#include "render/surface/row_stream.h"

#include "render/invariant.h"
#include "render/spare_pool.h"
#include "render/surface/deflate_encoder.h"

#include <zlib.h>
#if KESTROVE_DEFLATE_ISAL
#include <isa-l/igzip_lib.h>

#include "render/surface/isal_body.h"
#endif

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrove::render {

namespace {

// Scanlines go to the compressor this many bytes at a time.
constexpr std::size_t kBatchBytes = 256 * 1024;
// The longest match deflate has, and the farthest it reaches back.
constexpr std::uint32_t kMaxMatch = 258;
constexpr std::uint32_t kWindow = 32768;
// A run of at least this many rows (and bytes) equal to the one above is written as a block of
// our own; shorter runs go through the compressor as Up-filtered rows of zeros, which it takes
// at little cost. The block needs a full flush first (the compressor must not refer to bytes it
// did not see), which makes the compressor forget what it saw: too costly for short runs
// (measured on receipts and images at scales 1 and 3: 4 rows and 16 KiB gave the smallest
// streams; at 8 KiB a one-bit receipt at scale 3 grew by 11 %).
constexpr std::uint64_t kMatchRunRows = 4;
constexpr std::uint64_t kMatchRunBytes = 16 * 1024;
// Scanlines of a one-bit sheet our encoder searches (rows equal to the one above not counted)
// before the rest of the sheet goes through the other compressor. Ours costs about four times
// its time per row: on a receipt (about 0.4 MiB at scale 3) a small share of the render for a
// PNG a quarter smaller; on 2,000 lines of text at scale 2 (9 MiB) it made the render 2.3x as
// long as with ISA-L alone (187 and 80 ms) for a PNG 14 % smaller. With this budget that text
// takes 90 ms, its PNG 1 % smaller than ISA-L's. 1 MiB is 60 cm of paper at scale 3 at least.
constexpr std::uint64_t kOwnBitsBytes = 1024 * 1024;
// At scale 2 a chance match of 16 dots of noise is 32 bytes, which ended our encoder's skipping
// over random pictures eight times a row: ended only by 64 bytes there, their render took 0.69
// instead of 1.1 s (the build before ISA-L alone: 0.86 s) for a PNG 12 % larger (11.9 MB, ISA-L
// 21.1 MB). At scale 3 the same saved 2 % of the encoder's instructions for 28 % more: left as
// it is there.
constexpr std::uint32_t kSkipEndsAtScale2 = 64;
// Pieces of the stream: the first small (most sheets are receipts of a few hundred KB at most),
// later ones larger, none above this.
constexpr std::size_t kFirstPiece = 64 * 1024;
constexpr std::size_t kLargestPiece = 1024 * 1024;

// The PNG row filters the stream uses.
enum Filter : std::uint8_t { kNone = 0, kUp = 2 };

// Deflate bits, least significant first.
class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count) {
        acc_ |= std::uint64_t{value} << used_;
        used_ += count;
        while (used_ >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    // A Huffman code goes most significant bit first.
    static std::uint32_t reversed(std::uint32_t code, unsigned length) {
        std::uint32_t r = 0;
        for (unsigned i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
        return r;
    }
    void code(std::uint32_t code, unsigned length) { bits(reversed(code, length), length); }
    // Ends on a byte boundary with an empty stored block, as zlib's sync flush does.
    void sync() {
        bits(0, 3);
        if (used_) bits(0, 8 - used_);
        out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    }
    std::vector<std::uint8_t> out;

private:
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

// One dynamic-Huffman block of `matches` matches of 258 bytes at `distance` (for rows short
// enough that one match covers several): the decoder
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

// The deflate length code of a match of `length` bytes (3 to 258): symbol, extra bit count, extra value.
struct LengthCode {
    unsigned symbol, extra_bits;
    std::uint32_t extra;
};
LengthCode length_code(std::uint32_t length) {
    if (length == kMaxMatch) return {285, 0, 0};
    std::uint32_t base = 3;
    for (unsigned c = 0; c < 28; ++c) {
        const unsigned extra = c < 8 ? 0 : c / 4 - 1;
        if (length < base + (1u << extra)) return {257 + c, extra, length - base};
        base += 1u << extra;
    }
    return {284, 5, length - 227};
}

// Lengths of a complete prefix code for `count` symbols (1 to 8), shortest first.
std::array<unsigned, 8> complete_lengths(unsigned count) {
    switch (count) {
        case 1: return {1};
        case 2: return {1, 1};
        case 3: return {1, 2, 2};
        case 4: return {2, 2, 2, 2};
        case 5: return {2, 2, 2, 3, 3};
        case 6: return {2, 2, 3, 3, 3, 3};
        case 7: return {2, 3, 3, 3, 3, 3, 3};
        default: return {3, 3, 3, 3, 3, 3, 3, 3};
    }
}

// Canonical codes of `lengths` (RFC 1951 3.2.2), for BitWriter::code.
template <std::size_t N>
std::array<std::uint32_t, N> canonical(const std::array<unsigned, N>& lengths) {
    std::array<unsigned, 16> per_length{};
    for (unsigned l : lengths) ++per_length[l];
    per_length[0] = 0;
    std::array<std::uint32_t, 16> next{};
    std::uint32_t code = 0;
    for (unsigned l = 1; l < 16; ++l) code = (code + per_length[l - 1]) << 1, next[l] = code;
    std::array<std::uint32_t, N> codes{};
    for (std::size_t s = 0; s < N; ++s) {
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// A row equal to the one above is the Up filter byte and zeros. One dynamic-Huffman block of
// `rows` such rows of `n` samples: each is the literals 2 and 0, then matches at distance 1 (the
// zero before), so a row costs about 27 bits at 1728 samples where matches at the row's distance
// cost 9 extra bits per 258 bytes (74 bits a row).
class ZeroRowsBlock {
public:
    explicit ZeroRowsBlock(std::size_t n) {
        const std::uint64_t zeros = n - 1;  // after the literal 0
        full_ = zeros / kMaxMatch;
        rest_ = static_cast<std::uint32_t>(zeros % kMaxMatch);
        // Symbols of the literal/length code in use: 0, 2, end of block, 258 and the rest's.
        std::vector<unsigned> used = {0, 2, 256};
        if (full_) used.push_back(285);
        if (rest_ >= 3) used.push_back(length_code(rest_).symbol);
        std::sort(used.begin(), used.end());
        // The 258 match comes most often: one bit, the others share the other half of the code.
        if (full_) {
            std::erase(used, 285u);
            lit_lengths_[285] = 1;
        }
        const auto lengths = complete_lengths(static_cast<unsigned>(used.size()));
        for (std::size_t i = 0; i < used.size(); ++i) lit_lengths_[used[i]] = lengths[i] + (full_ ? 1 : 0);
        lit_codes_ = canonical(lit_lengths_);
        cost_bits_ = lit_lengths_[2] + lit_lengths_[0] + full_ * (lit_lengths_[285] + 1);
        if (rest_ >= 3) {
            const LengthCode lc = length_code(rest_);
            cost_bits_ += lit_lengths_[lc.symbol] + lc.extra_bits + 1;
        } else {
            cost_bits_ += rest_ * lit_lengths_[0];
        }
    }
    // Bits a row costs.
    std::uint64_t row_bits() const { return cost_bits_; }

    void write(BitWriter& w, std::uint64_t rows) const {
        unsigned hlit = 286;
        while (hlit > 257 && !lit_lengths_[hlit - 1]) --hlit;
        w.bits(0, 1);         // not the last block
        w.bits(2, 2);         // dynamic Huffman codes
        w.bits(hlit - 257, 5);
        w.bits(0, 5);         // one distance code: 0 (distance 1)
        // The code lengths, run-length coded with 17 and 18 for zeros; then the one distance
        // code's length 1.
        std::vector<std::pair<unsigned, unsigned>> runs;  // code length symbol, extra value
        std::array<unsigned, 19> cl_lengths{};
        auto zeros = [&](unsigned k) {
            while (k >= 11) {
                const unsigned m = std::min(k, 138u);
                runs.emplace_back(18, m - 11), k -= m;
            }
            if (k >= 3) runs.emplace_back(17, k - 3), k = 0;
            for (; k; --k) runs.emplace_back(0, 0);
        };
        unsigned gap = 0;
        for (unsigned s = 0; s < hlit; ++s) {
            if (!lit_lengths_[s]) {
                ++gap;
                continue;
            }
            zeros(gap), gap = 0;
            runs.emplace_back(lit_lengths_[s], 0);
        }
        zeros(gap);
        runs.emplace_back(1, 0);  // the distance code
        std::array<bool, 19> in_use{};
        for (const auto& r : runs) in_use[r.first] = true;
        std::vector<unsigned> symbols;
        for (unsigned s = 0; s < 19; ++s) {
            if (in_use[s]) symbols.push_back(s);
        }
        const auto lengths = complete_lengths(static_cast<unsigned>(symbols.size()));
        for (std::size_t i = 0; i < symbols.size(); ++i) cl_lengths[symbols[i]] = lengths[i];
        static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        unsigned hclen = 19;
        while (hclen > 4 && !cl_lengths[kOrder[hclen - 1]]) --hclen;
        w.bits(hclen - 4, 4);
        for (unsigned i = 0; i < hclen; ++i) w.bits(cl_lengths[kOrder[i]], 3);
        const auto cl_codes = canonical(cl_lengths);
        for (const auto& [symbol, extra] : runs) {
            w.code(cl_codes[symbol], cl_lengths[symbol]);
            if (symbol == 17) w.bits(extra, 3);
            if (symbol == 18) w.bits(extra, 7);
        }
        // One row's bits, worked out once, in pieces of at most 32 (blank paper is a million rows).
        std::vector<std::pair<std::uint32_t, unsigned>> row;
        std::uint64_t piece = 0;
        unsigned width = 0;
        auto put = [&](std::uint32_t value, unsigned count) {
            if (width + count > 32) row.emplace_back(static_cast<std::uint32_t>(piece), width), piece = 0, width = 0;
            piece |= std::uint64_t{value} << width;
            width += count;
        };
        auto code = [&](unsigned symbol) { put(BitWriter::reversed(lit_codes_[symbol], lit_lengths_[symbol]), lit_lengths_[symbol]); };
        code(2), code(0);
        for (std::uint64_t i = 0; i < full_; ++i) code(285), put(0, 1);
        if (rest_ >= 3) {
            const LengthCode rest = length_code(rest_);
            code(rest.symbol), put(rest.extra, rest.extra_bits), put(0, 1);
        } else {
            for (std::uint32_t i = 0; i < rest_; ++i) code(0);
        }
        if (width) row.emplace_back(static_cast<std::uint32_t>(piece), width);
        for (std::uint64_t r = 0; r < rows; ++r) {
            for (const auto& [value, count] : row) w.bits(value, count);
        }
        w.code(lit_codes_[256], lit_lengths_[256]);
        w.sync();
    }

private:
    std::uint64_t full_ = 0;
    std::uint32_t rest_ = 0;
    std::array<unsigned, 286> lit_lengths_{};
    std::array<std::uint32_t, 286> lit_codes_{};
    std::uint64_t cost_bits_ = 0;
};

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

// A buffer of `size` bytes, one given back before if it is that large: fresh pages for the
// encoder's working memory cost a small sheet more than its compression.
struct Spare {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};
struct BatchSpares;
struct LevelBufferSpares;
template <class Tag>
std::unique_ptr<std::uint8_t[]> take_buffer(std::size_t size) {
    Spare spare = lasting_pool<Spare, Tag>().take();
    if (spare.data && spare.size == size) return std::move(spare.data);
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
}
template <class Tag>
void give_back(std::unique_ptr<std::uint8_t[]> data, std::size_t size) {
    if (data) lasting_pool<Spare, Tag>().give_back(Spare{std::move(data), size});
}

#if KESTROVE_DEFLATE_ISAL
// ISA-L's deflate (igzip) at its fastest matching level, raw, its output appended to the
// stream's pieces. The caller keeps the Adler-32.
class RawDeflate {
public:
    explicit RawDeflate(StreamPieces& out)
        : out_(out), level_buffer_(take_buffer<LevelBufferSpares>(ISAL_DEF_LVL1_DEFAULT)) {
        link_isal_block_start_mend();
        isal_deflate_init(&stream_);
        stream_.level = 1;
        stream_.level_buf = level_buffer_.get();
        stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        stream_.gzip_flag = IGZIP_DEFLATE;
    }
    ~RawDeflate() { give_back<LevelBufferSpares>(std::move(level_buffer_), ISAL_DEF_LVL1_DEFAULT); }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;
    bool ok() const { return true; }

    bool feed(const std::uint8_t* data, std::size_t size, Flush flush) {
        stream_.next_in = const_cast<std::uint8_t*>(data);
        stream_.avail_in = static_cast<std::uint32_t>(size);
        stream_.flush = flush == Flush::Full ? FULL_FLUSH : NO_FLUSH;
        stream_.end_of_stream = flush == Flush::Finish;
        for (;;) {
            std::size_t available = 0;
            stream_.next_out = out_.room(kStep, available);
            stream_.avail_out = static_cast<std::uint32_t>(available);
            const int rc = isal_deflate(&stream_);
            out_.commit(available - stream_.avail_out);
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
    static constexpr std::size_t kStep = 16 * 1024;
    StreamPieces& out_;
    std::unique_ptr<std::uint8_t[]> level_buffer_;
    isal_zstream stream_{};
};
#else
// zlib's deflate at its fastest level where ISA-L is not built (the Windows program); raw, its
// output appended to the stream's pieces. The caller keeps the Adler-32.
class RawDeflate {
public:
    explicit RawDeflate(StreamPieces& out) : out_(out) {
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
            std::size_t available = 0;
            stream_.next_out = out_.room(kStep, available);
            stream_.avail_out = static_cast<uInt>(available);
            const int rc = deflate(&stream_, mode);
            out_.commit(available - stream_.avail_out);
            if (rc == Z_STREAM_ERROR) return false;
        } while (stream_.avail_out == 0);
        return true;
    }
    static std::uint32_t adler(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
        return static_cast<std::uint32_t>(adler32_z(adler, data, size));
    }

private:
    static constexpr std::size_t kStep = 16 * 1024;
    StreamPieces& out_;
    z_stream stream_{};
    bool ok_ = false;
};
#endif

}  // namespace

// ---------------------------------------------------------------- pieces

void StreamPieces::append(const std::uint8_t* data, std::size_t count) {
    while (count) {
        std::size_t available = 0;
        std::uint8_t* at = room(1, available);
        const std::size_t n = std::min(available, count);
        std::memcpy(at, data, n);
        commit(n);
        data += n, count -= n;
    }
}

std::uint8_t* StreamPieces::room(std::size_t at_least, std::size_t& available) {
    if (pieces.empty() || pieces.back().capacity - pieces.back().size < at_least) {
        const std::size_t grown = pieces.empty() ? kFirstPiece : std::min(kLargestPiece, pieces.back().capacity * 2);
        const std::size_t capacity = std::max(grown, at_least);
        if (!drain || pieces.empty()) {
            pieces.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0, capacity});
            drained_room = capacity;
        } else {
            // One piece, used again once drained; larger only until the pieces stop growing.
            drain_last();
            Piece& last = pieces.back();
            if (drained_room < capacity) {
                last.data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
                drained_room = capacity;
            }
            last.capacity = capacity;
        }
    }
    Piece& last = pieces.back();
    available = last.capacity - last.size;
    return last.data.get() + last.size;
}

void StreamPieces::commit(std::size_t used) {
    pieces.back().size += used;
    size += used;
}

void StreamPieces::drain_last() {
    if (pieces.empty()) return;
    Piece& last = pieces.back();
    // An empty piece has no chunk of its own in the file.
    if (last.size) drain->piece({last.data.get(), last.size});
    last.size = 0;
}

void StreamPieces::trim() {
    while (!pieces.empty() && pieces.back().size == 0) pieces.pop_back();
    if (pieces.empty()) return;
    Piece& last = pieces.back();
    if (last.capacity - last.size < 4096) return;
    auto exact = std::make_unique_for_overwrite<std::uint8_t[]>(last.size);
    std::memcpy(exact.get(), last.data.get(), last.size);
    last.data = std::move(exact);
    last.capacity = last.size;
}

// ---------------------------------------------------------------- encoder

// Changes between neighbouring pixels of a row of packed bits, counted inside each byte (bits
// counted in parallel: the program is built for any x86-64, where a popcount is a library call).
// The counts of each byte are summed over up to 31 words before they are added up (a byte holds
// at most 8 x 31): one multiply a row instead of one a word, a fifth of a receipt's encoding at
// scale 2 went to this count.
static std::size_t bit_changes(const std::uint8_t* row, std::size_t n) {
    auto byte_counts = [](std::uint64_t x) {
        x -= (x >> 1) & 0x5555555555555555ull;
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    };
    // Bytes of up to 217 summed in 16-bit lanes, which do not overflow.
    auto total = [](std::uint64_t counts) {
        const std::uint64_t pairs = (counts & 0x00FF00FF00FF00FFull) + ((counts >> 8) & 0x00FF00FF00FF00FFull);
        return static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
    };
    std::size_t changes = 0, i = 0;
    while (i + 8 <= n) {
        std::uint64_t counts = 0;
        for (unsigned k = 0; k < 31 && i + 8 <= n; ++k, i += 8) {
            std::uint64_t w;
            std::memcpy(&w, row + i, 8);
            counts += byte_counts((w ^ (w << 1)) & 0xFEFEFEFEFEFEFEFEull);
        }
        changes += total(counts);
    }
    for (; i < n; ++i) changes += total(byte_counts((row[i] ^ (row[i] << 1)) & 0xFEu));
    return changes;
}



struct RowEncoder::Impl {
    RowFormat format;
    std::size_t n;     // PNG bytes of one row
    std::size_t line;  // with its filter byte
    std::uint8_t tail_mask = 0xFF;
    SealedRows sealed;
    RawDeflate deflater;
    // Rows of 0 and 255 only in anti-aliased sheets (images, bars, QR codes): the compressor
    // above keeps one position per hash of 4 bytes, 4 bits of such a row, and misses their
    // long matches (up to +140 % against zlib's default level); ours hashes them as bits. Each
    // switch between the two ends the stream's block with a full flush.
    std::unique_ptr<DeflateEncoder> own;
    bool own_current = false;
    unsigned own_streak = 0;  // rows with ink in a row that would go through ours
    bool at_boundary = true;  // nothing compressed since the start or the last full flush
    // One-bit sheets at scale 2 and up: rows through ours (four bytes of packed bits are enough
    // for a hash; ISA-L's one position per hash made them 28-62 % larger than zlib's default
    // level), unfiltered, and a short run of rows equal to the one above as matches one line
    // back; noise (random and dithered pictures) and long runs as in anti-aliased sheets. At
    // scale 1 the render is cheap enough that our encoder's extra time (about 2.5x ISA-L's)
    // would be a large share of it: ISA-L there.
    bool own_bits = false;
    std::uint64_t own_searched = 0;  // scanline bytes of a one-bit sheet fed to ours
    bool failed = false;
    std::uint32_t adler = 1;
    std::size_t batch_size;
    std::unique_ptr<std::uint8_t[]> batch;
    std::size_t batched = 0;  // bytes in batch
    std::size_t summed = 0;   // bytes of batch counted in `adler`
    // The row above as stored (compared as stored, a row equal to it costs one pass) and a
    // white one.
    std::vector<std::uint8_t> above, white_row;
    bool have_above = false, above_white = false;
    std::uint64_t run = 0;  // rows equal to `above` not yet written
    std::vector<std::uint8_t> zero_line;  // Up filter and zeros: a row equal to the one above
    std::vector<std::uint8_t> last_line;  // the row above's scanline, while it is copied
    std::vector<std::uint8_t> packed;     // a row of 0 and 255 as bits, to tell noise
    std::uint32_t zero_adler = 1;
    ZeroRowsBlock zero_rows;

    explicit Impl(const RowFormat& f, StreamDrain* drain)
        : format(f), n(f.row_bytes), line(f.row_bytes + 1), deflater(sealed.stream), zero_rows(f.row_bytes) {
        sealed.format = f;
        sealed.stream.drain = drain;
        sealed.drained = drain != nullptr;
        const std::uint32_t tail_bits = f.width_subpixels & 7;
        if (!f.antialias && tail_bits) tail_mask = static_cast<std::uint8_t>(0xFFu << (8 - tail_bits));
        batch_size = std::max(kBatchBytes, line);
        batch = take_buffer<BatchSpares>(batch_size);
        above.assign(n, 0);
        white_row.assign(n, 0);
        zero_line.assign(line, 0);
        last_line.resize(line);
        zero_line[0] = kUp;
        zero_adler = RawDeflate::adler(1, zero_line.data(), line);
        const std::uint8_t header[2] = {0x78, 0x01};  // zlib: deflate, 32 KiB window
        sealed.stream.append(header, 2);
        if (!deflater.ok()) failed = true;
        if (!f.antialias && f.scale >= 2 && line <= kWindow) {
            own = std::make_unique<DeflateEncoder>(sealed.stream, static_cast<std::uint32_t>(line), DeflateEncoder::Samples::Bits);
            // From the second row with ink that is not noise on, as in anti-aliased sheets: a
            // dithered photo's light first row through ours cost a full flush and a block of its
            // own (95 bytes more than the other compressor alone).
            own_bits = true;
        }
    }
    ~Impl() { give_back<BatchSpares>(std::move(batch), batch_size); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool feed(const std::uint8_t* data, std::size_t size, Flush flush) {
        if (size) at_boundary = false;
        if (flush == Flush::Full) at_boundary = true;
        if (!own_current) return deflater.feed(data, size, flush);
        if (own_bits) own_searched += size;
        own->feed(data, size,
                  flush == Flush::Full     ? DeflateEncoder::Flush::Full
                  : flush == Flush::Finish ? DeflateEncoder::Flush::Finish
                                           : DeflateEncoder::Flush::None);
        return true;
    }

    bool send(Flush flush) {
        sum_batch();
        const bool ok = feed(batch.get(), batched, flush);
        batched = summed = 0;
        return ok;
    }

    // The compressor for the next rows: ours for rows of 0 and 255, the other for the rest.
    void use_own(bool want) {
        if (want == own_current) return;
        if (!own)
            own = std::make_unique<DeflateEncoder>(sealed.stream, static_cast<std::uint32_t>(line), DeflateEncoder::Samples::Bilevel,
                                                   format.scale == 2 ? kSkipEndsAtScale2 : 0);
        // Nothing since the last full flush (a sheet that starts with a picture): no other. In a
        // one-bit sheet rows still waiting in the batch then go to the new compressor as they
        // are (either takes any rows): the first row of a picture through ISA-L and a full flush
        // cost a one-bit GS v 0 image at scale 3 1-2 % of its size.
        if ((own_bits ? !at_boundary : batched || !at_boundary) && !send(Flush::Full)) failed = true;
        own_current = want;
    }

    void sum_batch() {
        adler = RawDeflate::adler(adler, batch.get() + summed, batched - summed);
        summed = batched;
    }

    // `count` rows equal to the one above into the batch: their Adler-32 follows from one's.
    void zero_lines(std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t* at = next_line();
            std::memcpy(at, zero_line.data(), line);
            sum_batch_before(at);
            adler = adler_combine(adler, zero_adler, line);
            summed = batched;
        }
    }
    // `count` copies of the batch's last line, which is the row above.
    void copy_lines(std::uint64_t count) {
        std::memcpy(last_line.data(), batch.get() + batched - line, line);
        for (std::uint64_t i = 0; i < count; ++i) std::memcpy(next_line(), last_line.data(), line);
    }
    void sum_batch_before(const std::uint8_t* at) {
        const auto upto = static_cast<std::size_t>(at - batch.get());
        adler = RawDeflate::adler(adler, batch.get() + summed, upto - summed);
        summed = upto;
    }

    std::uint8_t* next_line() {
        if (batched + line > batch_size && !send(Flush::None)) failed = true;
        std::uint8_t* at = batch.get() + batched;
        batched += line;
        return at;
    }

    // Writes a stored row as the next scanline, unfiltered, and makes it the row above. PNG grey
    // is 1 (or 255) for white, the surface 1 (or 255) for ink: every byte inverted, padding bits
    // 0. Measured on receipts, text and raster images at scales 1 and 3: the Sub, Up, Average
    // and Paeth filters, or the smallest sum of them as libpng picks, made the stream no smaller
    // with this compressor (anti-aliased glyph edges repeat byte for byte along a row, which
    // only the unfiltered row keeps), once the rows like the one above are taken out.
    // `own_rows`: whether a row with ink goes through our encoder (rows of 0 and 255 of an
    // anti-aliased sheet; packed bits that are not noise).
    void write_row(const std::uint8_t* stored, bool white, bool own_rows) {
        if (!white && (format.antialias || own_bits)) {
            // Over to ours from the second such row on: a single one (an underline among text at
            // scale 1) costs more in the two full flushes than ours saves on it (text at scale 1
            // anti-aliased was 0.9 % larger than ISA-L alone).
            own_streak = own_rows ? own_streak + 1 : 0;
            use_own(own_rows && (own_current || own_streak >= 2));
        }
        std::uint8_t* const dst = next_line();
        const std::size_t count = n;  // a local: the byte stores below could alias a member
        dst[0] = kNone;
        std::uint8_t* const samples = dst + 1;
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(~stored[i]);
        samples[count - 1] &= tail_mask;
        std::memcpy(above.data(), stored, n);
        have_above = true;
        above_white = white;
    }

    // Whether a row is noise (random pictures, error-diffusion dither): one-bit rows at any scale,
    // rows of 0 and 255 of an anti-aliased sheet at scale 1. ISA-L compresses them nearly as small
    // as our encoder at a fraction of its time (4 MiB of random pictures at scale 3 one-bit: 120
    // and 405 ms, as small; a dithered photo at scale 1 anti-aliased 1.5 and 9.2 ms, 98 and 91
    // kB). At scale 2 and up a dot of an anti-aliased sheet is two or more bytes, which ISA-L's
    // hash of four bytes keeps missing (the photo twice ours): those stay with ours. Noise changes
    // colour at about every other dot; glyphs, bars, codes and logos far less often (a line of
    // text at most about every fourth dot). An ordered dither changes as often but repeats every
    // 8 dots over two thirds of a row's inked bytes, which ours finds (a 4 x 4 dither at scale 3 half the size
    // of ISA-L's). Apart from both, each row stays with the encoder of the row before: every
    // switch is a full flush.
    bool noise(const std::uint8_t* stored) {
        if (!format.antialias) return noise_bits(stored, n, format.scale);
        // Rows of 0 and 255 at scale 1: a bit a dot, eight at a time.
        const std::size_t packed_bytes = n / 8;
        packed.resize(packed_bytes);
        for (std::size_t i = 0; i < packed_bytes; ++i) {
            std::uint64_t w;
            std::memcpy(&w, stored + 8 * i, 8);
            packed[i] = static_cast<std::uint8_t>(((w & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
        }
        return packed_bytes && noise_bits(packed.data(), packed_bytes, 1);
    }
    // Packed bits, `scale` bits a dot.
    bool noise_bits(const std::uint8_t* bits, std::size_t bytes, std::uint32_t scale) const {
        const std::uint64_t percent_per_dot = std::uint64_t{bit_changes(bits, bytes)} * scale * 100 / (8 * bytes);
        if (percent_per_dot < (own_current ? 40u : 25u)) return false;
        // Among bytes with ink: blank bytes repeat in any light row (the first rows of a dithered
        // photo at scale 3 passed for a dither by them and went through ours).
        std::size_t periodic = 0, inked = 0;
        for (std::size_t i = scale; i < bytes; ++i) {
            inked += bits[i] != 0;
            periodic += bits[i] != 0 && bits[i] == bits[i - scale];
        }
        return 3 * periodic < 2 * inked;
    }

    // The rows equal to the row above that are still owed.
    void write_run() {
        if (run == 0) return;
        const std::uint64_t count = run;
        run = 0;
        const bool long_run = count * line >= kMatchRunBytes && count >= kMatchRunRows && line <= kWindow;
        if (own_bits && own_current && !long_run) {
            // The row above is the batch's last line.
            const std::uint32_t one = RawDeflate::adler(1, batch.get() + batched - line, line);
            if (!send(Flush::None)) failed = true;
            own->repeat_line(count);
            adler = adler_combine(adler, repeated_adler(one, line, count), count * line);
            return;
        }
        if (!long_run) {
            // Under ISA-L as copies of the row, unfiltered: it finds them a line back at least as
            // cheaply as Up rows of zeros, and rows of several kinds in a row (text at scale 1, a
            // picture's noise) stay the same shape for it (its Up rows made them 0.3-0.9 % larger).
            if (own_current) zero_lines(count);
            else copy_lines(count);
            return;
        }
        zero_lines(1);
        if (!send(Flush::Full)) failed = true;
        const std::uint64_t rest = (count - 1) * line;
        adler = adler_combine(adler, repeated_adler(zero_adler, line, count - 1), rest);
        // Whichever block is smaller: matches at the row's distance take 2 bits and the
        // distance's extra bits per 258 bytes.
        if (zero_rows.row_bits() * kMaxMatch < (2 + distance_code(static_cast<std::uint32_t>(line)).extra_bits) * line) {
            BitWriter writer;
            zero_rows.write(writer, count - 1);
            sealed.stream.append(writer.out.data(), writer.out.size());
            return;
        }
        const std::uint64_t matches = rest / kMaxMatch;
        if (matches) {
            BitWriter writer;
            write_repeat_block(writer, matches, static_cast<std::uint32_t>(line));
            sealed.stream.append(writer.out.data(), writer.out.size());
        }
        const std::uint64_t done = matches * kMaxMatch;
        // The bytes short of a whole match go through the compressor (their Adler-32 is counted
        // above with the run's).
        const std::size_t left = static_cast<std::size_t>(rest - done);
        std::uint8_t leftover[kMaxMatch];
        for (std::size_t i = 0; i < left; ++i) leftover[i] = zero_line[(done + i) % line];
        if (left && !feed(leftover, left, Flush::None)) failed = true;
    }
};

// Whether every byte is 0 or 255 (ends at the first that is not: in text, the first glyph edge).
static bool bilevel(const std::uint8_t* row, std::size_t n) {
    // A byte is 0 or 255 when it equals its top bit spread over all eight; 32 bytes are tested
    // at a time (image rows are read whole), then 8.
    auto stray = [](std::uint64_t w) { return ((w >> 7) & 0x0101010101010101ull) * 0xFF ^ w; };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, row + i, 32);
        if (stray(w[0]) | stray(w[1]) | stray(w[2]) | stray(w[3])) return false;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, row + i, 8);
        if (((w >> 7) & 0x0101010101010101ull) * 0xFF != w) return false;
    }
    for (; i < n; ++i) {
        if (row[i] != 0 && row[i] != 0xFF) return false;
    }
    return true;
}

RowEncoder::RowEncoder(const RowFormat& format, StreamDrain* drain) : impl_(std::make_unique<Impl>(format, drain)) {}
RowEncoder::~RowEncoder() = default;

bool RowEncoder::inked() const { return impl_->sealed.inked; }

void RowEncoder::row(const std::uint8_t* stored) {
    Impl& s = *impl_;
    ++rows_;
    const std::size_t n = s.n;
    if (s.have_above && std::memcmp(stored, s.above.data(), n) == 0) {
        ++s.run;
        return;
    }
    s.write_run();
    bool white = true;
    if (!s.sealed.inked) {
        for (std::size_t i = 0; i < n; ++i) white &= stored[i] == 0;
        s.sealed.inked = !white;
    } else {
        white = stored[0] == 0 && std::memcmp(stored, stored + 1, n - 1) == 0;
    }
    s.write_row(stored, white, !white && (s.format.antialias ? bilevel(stored, n) && (s.format.scale > 1 || !s.noise(stored)) : s.own_bits && s.own_searched < kOwnBitsBytes && !s.noise(stored)));
}

void RowEncoder::blank_rows(std::uint64_t count) {
    if (count == 0) return;
    Impl& s = *impl_;
    rows_ += count;
    if (s.have_above && s.above_white) {
        s.run += count;
        return;
    }
    s.write_run();
    s.write_row(s.white_row.data(), true, true);
    s.run = count - 1;
}

Result<SealedRows, std::string> RowEncoder::finish() {
    Impl& s = *impl_;
    s.write_run();
    if (!s.send(Flush::Finish)) s.failed = true;
    if (s.failed) return Unexpected(std::string("deflate failed"));
    const std::uint8_t tail[4] = {static_cast<std::uint8_t>(s.adler >> 24), static_cast<std::uint8_t>(s.adler >> 16),
                                  static_cast<std::uint8_t>(s.adler >> 8), static_cast<std::uint8_t>(s.adler)};
    StreamPieces& stream = s.sealed.stream;
    stream.append(tail, 4);
    s.sealed.rows = rows_;
    if (!stream.drain) {
        stream.trim();
        return std::move(s.sealed);
    }
    stream.drain_last();
    stream.pieces.clear();
    if (std::string why = stream.drain->end(rows_); !why.empty()) return Unexpected(std::move(why));
    stream.drain = nullptr;
    return std::move(s.sealed);
}

// ---------------------------------------------------------------- decoder

struct RowDecoder::Impl {
    std::shared_ptr<const SealedRows> rows;
    z_stream z{};
    bool open = false;
    std::size_t piece = 0;
    std::uint64_t next = 0;  // the row the next scanline holds
    std::size_t n = 0;
    std::uint8_t tail_mask = 0xFF;
    std::vector<std::uint8_t> line, raw, above, stored;

    explicit Impl(std::shared_ptr<const SealedRows> r) : rows(std::move(r)) {
        if (rows->drained)
            broken_invariant("internal error: the rows of a sheet whose PNG file went to its sink were read");
        n = rows->format.row_bytes;
        const std::uint32_t tail_bits = rows->format.width_subpixels & 7;
        if (!rows->format.antialias && tail_bits) tail_mask = static_cast<std::uint8_t>(0xFFu << (8 - tail_bits));
        line.resize(n + 1);
        raw.resize(n);
        above.resize(n);
        stored.resize(n);
    }
    ~Impl() {
        if (open) inflateEnd(&z);
    }

    void restart() {
        if (open) inflateEnd(&z);
        z = z_stream{};
        if (inflateInit(&z) != Z_OK) broken_invariant("internal error: the sheet's row stream cannot be inflated");
        open = true;
        piece = 0;
        next = 0;
        std::fill(above.begin(), above.end(), std::uint8_t{0});
    }

    std::span<const std::uint8_t> next_part() {
        const std::size_t count = rows->home ? rows->home_parts.size() : rows->stream.pieces.size();
        if (piece >= count) broken_invariant("internal error: the sheet's row stream ends early");
        if (rows->home) return rows->home_parts[piece++];
        const auto& p = rows->stream.pieces[piece++];
        return {p.data.get(), p.size};
    }

    void read_line() {
        z.next_out = line.data();
        z.avail_out = static_cast<uInt>(line.size());
        while (z.avail_out) {
            if (z.avail_in == 0) {
                const std::span<const std::uint8_t> p = next_part();
                z.next_in = const_cast<Bytef*>(p.data());
                z.avail_in = static_cast<uInt>(p.size());
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                broken_invariant("internal error: the sheet's row stream does not decode");
            if (rc == Z_STREAM_END && z.avail_out)
                broken_invariant("internal error: the sheet's row stream ends early");
        }
        const std::uint8_t* f = line.data() + 1;
        std::uint8_t* r = raw.data();
        const std::uint8_t* b = above.data();
        switch (line[0]) {
            case kNone: std::memcpy(r, f, n); break;
            case kUp:
                for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(f[i] + b[i]);
                break;
            default: broken_invariant("internal error: the sheet's row stream has a filter its encoder never writes");
        }
        above.swap(raw);
        ++next;
    }
};

RowDecoder::RowDecoder(std::shared_ptr<const SealedRows> rows) : impl_(std::make_unique<Impl>(std::move(rows))) {}
RowDecoder::~RowDecoder() = default;

const std::uint8_t* RowDecoder::row(std::uint64_t y) {
    Impl& s = *impl_;
    if (y >= s.rows->rows) broken_invariant("internal error: a row below the sheet's stream was read");
    if (!s.open || y + 1 < s.next) s.restart();
    if (s.next == y + 1) return s.stored.data();
    while (s.next <= y) s.read_line();
    // `above` holds row y's PNG samples now.
    for (std::size_t i = 0; i < s.n; ++i) s.stored[i] = static_cast<std::uint8_t>(~s.above[i]);
    s.stored[s.n - 1] &= s.tail_mask;
    return s.stored.data();
}

}  // namespace kestrove::render

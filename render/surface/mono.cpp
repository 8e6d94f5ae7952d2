#include "render/surface/mono.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "render/invariant.h"
#include "render/saturating.h"

namespace kestrove::render {

namespace {

// A chunk of about this many bytes holds as many whole rows as fit (at least one).
constexpr std::size_t kChunkBytes = 256 * 1024;
// Chunk 0 starts with room for this many rows and grows up to a full chunk: small cells and
// line buffers never pay for a full chunk.
constexpr std::size_t kFirstChunkRows = 64;
// What an unstored row reads as, for rows up to this wide (a 4096-dot sheet at scale 3 is 12288).
constexpr std::uint8_t kWhiteRow[32 * 1024] = {};

std::unique_ptr<std::uint8_t[]> zeroed(std::size_t bytes) {
    return std::make_unique<std::uint8_t[]>(bytes == 0 ? 1 : bytes);  // value-initialised: zero
}

// Sets bits [x0, x1) of a packed row (most significant bit first).
void set_bits(std::uint8_t* row, std::uint32_t x0, std::uint32_t x1) {
    if (x0 >= x1) return;
    std::uint32_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    std::uint8_t first = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
    std::uint8_t last = static_cast<std::uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
    if (b0 == b1) {
        row[b0] |= first & last;
        return;
    }
    row[b0] |= first;
    if (b1 > b0 + 1) std::memset(row + b0 + 1, 0xFF, b1 - b0 - 1);
    row[b1] |= last;
}

// For each byte of packed bits, eight bytes in memory order (the most significant bit first),
// 0xFF where the bit is set.
struct ByteMasks {
    std::uint64_t of[256];
    constexpr ByteMasks() : of() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < 8; ++k)
                if ((b >> (7 - k)) & 1) {
                    const unsigned at = std::endian::native == std::endian::little ? k : 7 - k;
                    of[b] |= std::uint64_t{0xFF} << (8 * at);
                }
    }
};
constexpr ByteMasks kByteMasks;

// True when none of the first `count` bits (most significant first) is set.
bool no_bits_set(const std::uint8_t* bits, std::uint32_t count) {
    const std::uint32_t whole = count / 8;
    for (std::uint32_t i = 0; i < whole; ++i)
        if (bits[i]) return false;
    return count % 8 == 0 || (bits[whole] & static_cast<std::uint8_t>(0xFFu << (8 - count % 8))) == 0;
}

}  // namespace

MonoSurface::MonoSurface(std::uint32_t width_dots, std::uint32_t scale, bool antialias)
    : width_dots_(width_dots), scale_(scale == 0 ? 1 : scale), antialias_(antialias) {
    width_sub_ = sat_mul(width_dots_, scale_);
    row_bytes_ = antialias_ ? width_sub_ : (std::size_t{width_sub_} + 7) / 8;
    // A power of two, so finding a row's chunk is a shift and a mask rather than a division.
    const std::size_t fit = std::max<std::size_t>(1, kChunkBytes / std::max<std::size_t>(1, row_bytes_));
    chunk_shift_ = 0;
    while ((std::size_t{2} << chunk_shift_) <= fit) ++chunk_shift_;
    chunk_rows_ = std::size_t{1} << chunk_shift_;
    if (row_bytes_ > sizeof kWhiteRow) wide_white_row_ = zeroed(row_bytes_);
}

MonoSurface::MonoSurface(const MonoSurface& other)
    : width_dots_(other.width_dots_), height_dots_(0), scale_(other.scale_),
      antialias_(other.antialias_), width_sub_(other.width_sub_), row_bytes_(other.row_bytes_),
      chunk_rows_(other.chunk_rows_), chunk_shift_(other.chunk_shift_) {
    if (row_bytes_ > sizeof kWhiteRow) wide_white_row_ = zeroed(row_bytes_);
    if (other.encoder_) broken_invariant("internal error: a sheet was copied while its rows were being sealed");
    if (other.sealed()) {
        // The stream never changes: the copy shares it.
        height_dots_ = other.height_dots_;
        sealed_rows_ = other.sealed_rows_;
        sealed_ = other.sealed_;
        seal_error_ = other.seal_error_;
        decoder_slot_ = std::make_unique<DecoderSlot>();
        return;
    }
    grow_rows(other.height_dots_);
    // Blank paper stays unstored in the copy too.
    for (std::uint64_t y = 0; y < height_subpixels(); ++y)
        if (other.chunks_[y >> chunk_shift_]) std::memcpy(row(y), other.row(y), row_bytes_);
}

MonoSurface& MonoSurface::operator=(const MonoSurface& other) {
    if (this != &other) {
        MonoSurface copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void MonoSurface::reserve_rows(std::uint64_t sub_rows) {
    if (sub_rows == 0) return;
    std::uint64_t chunks_needed = (sub_rows + chunk_rows_ - 1) / chunk_rows_;
    if (chunks_.size() < chunks_needed) chunks_.resize(chunks_needed);
    // A stored first chunk may hold fewer rows than a full one: it grows with the surface.
    if (chunks_[0] && first_chunk_rows_ < chunk_rows_ && sub_rows > first_chunk_rows_) {
        // Four times the rows at a time: growing by halves copied a sheet's first rows twice on
        // the way to a full chunk, and faulted in each size.
        const std::size_t rows = std::min<std::size_t>(chunk_rows_, std::max<std::uint64_t>(sub_rows, first_chunk_rows_ * 4));
        auto bigger = zeroed(rows * row_bytes_);
        std::memcpy(bigger.get(), chunks_[0].get(), first_chunk_rows_ * row_bytes_);
        chunks_[0] = std::move(bigger);
        first_chunk_rows_ = rows;
    }
}

std::uint8_t* MonoSurface::store_chunk(std::size_t index) {
    if (index == 0) {
        // Small cells and line buffers never pay for a full chunk.
        first_chunk_rows_ = std::min<std::size_t>(chunk_rows_, std::max<std::uint64_t>(kFirstChunkRows, height_subpixels()));
    }
    if (encoder_ && index < (sealed_rows_ >> chunk_shift_))
        broken_invariant("internal error: a sealed row of a sheet was written");
    if (index != 0 && spare_chunk_) {
        std::memset(spare_chunk_.get(), 0, chunk_rows_ * row_bytes_);
        chunks_[index] = std::move(spare_chunk_);
    } else {
        chunks_[index] = zeroed(chunk_capacity_rows(index) * row_bytes_);
    }
    return chunks_[index].get();
}

void MonoSurface::grow_rows(std::uint32_t rows) {
    if (rows <= height_dots_) return;
    if (sealed()) broken_invariant("internal error: a sealed sheet was grown");
    reserve_rows(std::uint64_t{rows} * scale_);
    height_dots_ = rows;
}

void MonoSurface::clear() {
    // Rows beyond the height are always white, so only the used, stored ones need wiping.
    std::uint64_t used = height_subpixels();
    for (std::uint64_t y = 0; y < used; ++y)
        if (chunks_[y >> chunk_shift_]) std::memset(row(y), 0, row_bytes_);
    height_dots_ = 0;
}

const std::uint8_t* MonoSurface::row(std::uint64_t y) const {
    if (y < sealed_rows_) broken_invariant("internal error: a sealed row of a sheet was read in place");
    const auto& chunk = chunks_[y >> chunk_shift_];
    if (!chunk) return row_bytes_ <= sizeof kWhiteRow ? kWhiteRow : wide_white_row_.get();
    return chunk.get() + (y & (chunk_rows_ - 1)) * row_bytes_;
}

std::uint8_t* MonoSurface::row(std::uint64_t y) {
    if (y < sealed_rows_) broken_invariant("internal error: a sealed row of a sheet was written");
    const std::size_t index = static_cast<std::size_t>(y >> chunk_shift_);
    std::uint8_t* chunk = chunks_[index] ? chunks_[index].get() : store_chunk(index);
    return chunk + (y & (chunk_rows_ - 1)) * row_bytes_;
}

std::uint64_t MonoSurface::unstored_rows_from(std::uint64_t y) const {
    const std::uint64_t height = height_subpixels();
    if (y < sealed_rows_) return 0;
    std::uint64_t end = y;
    while (end < height && !chunks_[end >> chunk_shift_]) end = ((end >> chunk_shift_) + 1) << chunk_shift_;
    return std::min(end, height) - std::min(y, height);
}

namespace {

std::uint8_t stored_value(const std::uint8_t* r, std::uint32_t x, bool antialias) {
    if (antialias) return r[x];
    return (r[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
}

}  // namespace

std::uint8_t MonoSurface::subpixel(std::uint32_t x, std::uint64_t y) const {
    if (x >= width_sub_ || y >= height_subpixels()) return 0;
    if (y >= sealed_rows_) return stored_value(row(y), x, antialias_);
    if (!sealed_) broken_invariant("internal error: a sealed row of an open sheet was read");
    // Take the shared decoder, or make one when another reader holds it; put one back after.
    std::unique_ptr<RowDecoder> decoder(decoder_slot_->decoder.exchange(nullptr));
    if (!decoder) decoder = std::make_unique<RowDecoder>(sealed_);
    const std::uint8_t value = stored_value(decoder->row(y), x, antialias_);
    RowDecoder* empty = nullptr;
    if (decoder_slot_->decoder.compare_exchange_strong(empty, decoder.get())) decoder.release();
    return value;
}

std::vector<std::uint8_t> MonoSurface::pixels() const {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(height_subpixels()) * width_sub_);
    Rows rows(*this);
    for (std::uint64_t y = 0; y < height_subpixels(); ++y) {
        const std::uint8_t* r = rows.row(y);
        for (std::uint32_t x = 0; x < width_sub_; ++x) out.push_back(stored_value(r, x, antialias_));
    }
    return out;
}

MonoSurface::Rows::Rows(const MonoSurface& surface) : surface_(surface) {
    if (surface.sealed_) decoder_ = std::make_unique<RowDecoder>(surface.sealed_);
}

const std::uint8_t* MonoSurface::Rows::row(std::uint64_t y) {
    if (y >= surface_.sealed_rows_) return surface_.row(y);
    if (!decoder_) broken_invariant("internal error: a sealed row of an open sheet was read");
    return decoder_->row(y);
}

std::uint8_t MonoSurface::Rows::subpixel(std::uint32_t x, std::uint64_t y) {
    if (x >= surface_.width_sub_ || y >= surface_.height_subpixels()) return 0;
    return stored_value(row(y), x, surface_.antialias_);
}

void MonoSurface::encode_rows(RowEncoder& encoder, std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t y = from; y < to;) {
        if (chunks_[y >> chunk_shift_]) {
            encoder.row(row(y));
            ++y;
            continue;
        }
        // Blank paper: rows of chunks never made, up to the next made one or `to`.
        std::uint64_t end = y;
        while (end < to && !chunks_[end >> chunk_shift_]) end = ((end >> chunk_shift_) + 1) << chunk_shift_;
        end = std::min(end, to);
        encoder.blank_rows(end - y);
        y = end;
    }
}

void MonoSurface::release_chunks_below(std::uint64_t sub_rows) {
    const std::size_t chunks = std::min<std::size_t>(chunks_.size(), static_cast<std::size_t>(sub_rows >> chunk_shift_));
    for (std::size_t i = 0; i < chunks; ++i) {
        if (!chunks_[i]) continue;
        // Chunk 0 may be smaller than the others: never a spare.
        if (i != 0 && !spare_chunk_) spare_chunk_ = std::move(chunks_[i]);
        else chunks_[i].reset();
    }
}

RowFormat MonoSurface::row_format() const { return RowFormat{width_sub_, row_bytes_, antialias_, scale_}; }

void MonoSurface::seal_rows_above(std::uint32_t dot_row) {
    if (sealed() || row_bytes_ == 0) return;
    std::uint64_t target = std::min<std::uint64_t>(std::uint64_t{dot_row} * scale_, height_subpixels());
    target = (target >> chunk_shift_) << chunk_shift_;
    if (target <= sealed_rows_) return;
    if (!encoder_) encoder_ = std::make_unique<RowEncoder>(row_format(), drain_.get());
    encode_rows(*encoder_, sealed_rows_, target);
    release_chunks_below(target);
    sealed_rows_ = target;
}

void MonoSurface::seal() {
    if (sealed()) return;
    if (!encoder_) encoder_ = std::make_unique<RowEncoder>(row_format(), drain_.get());
    const std::uint64_t height = height_subpixels();
    if (row_bytes_ != 0) encode_rows(*encoder_, sealed_rows_, height);
    auto stream = encoder_->finish();
    encoder_.reset();
    drain_.reset();
    if (stream) sealed_ = std::make_shared<SealedRows>(std::move(stream).value());
    else seal_error_ = std::move(stream).error();
    sealed_rows_ = height;
    chunks_.clear();
    chunks_.shrink_to_fit();
    spare_chunk_.reset();
    decoder_slot_ = std::make_unique<DecoderSlot>();
}

void MonoSurface::send_rows_to(std::unique_ptr<StreamDrain> drain) {
    if (encoder_ || sealed())
        broken_invariant("internal error: a sheet's rows were sent away after some were sealed");
    drain_ = std::move(drain);
}

SealedRows* MonoSurface::sole_sealed_stream() {
    if (!sealed_) return nullptr;
    // The cached decoder holds the stream too.
    decoder_slot_ = std::make_unique<DecoderSlot>();
    return sealed_.use_count() == 1 ? sealed_.get() : nullptr;
}

void MonoSurface::rehome_sealed_stream(std::shared_ptr<SealedRows> rows) {
    if (!sealed_ || !rows || rows->rows != sealed_->rows || rows->format.row_bytes != sealed_->format.row_bytes)
        broken_invariant("internal error: a sheet's rows were moved to a home that does not hold them");
    decoder_slot_ = std::make_unique<DecoderSlot>();
    sealed_ = std::move(rows);
}

void MonoSurface::fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                            std::uint32_t clip_right_dots) {
    if (h == 0) return;
    std::uint32_t bottom = sat_add(y, h);
    grow_rows(bottom);
    std::uint32_t right = std::min({sat_add(x, w), clip_right_dots, width_dots_});
    if (x >= right) return;
    std::uint32_t x0 = x * scale_, x1 = right * scale_;  // right <= width, so no overflow
    std::uint64_t y0 = std::uint64_t{y} * scale_, y1 = std::uint64_t{bottom} * scale_;
    for (std::uint64_t yy = y0; yy < y1; ++yy) {
        std::uint8_t* r = row(yy);
        if (antialias_)
            std::memset(r + x0, 0xFF, x1 - x0);
        else
            set_bits(r, x0, x1);
    }
}

void MonoSurface::apply_ink_row(std::uint64_t y, std::uint32_t x, std::span<const std::uint8_t> values,
                                std::uint32_t limit_x, Ink ink) {
    std::uint32_t limit = std::min(limit_x, width_sub_);
    if (x >= limit || y >= height_subpixels()) return;
    std::size_t count = std::min<std::size_t>(values.size(), limit - x);
    // Paper that holds no ink stays unstored until some lands: lightening it changes nothing.
    if (!chunks_[y >> chunk_shift_] &&
        (ink == Ink::Lighten || std::all_of(values.begin(), values.begin() + count, [](std::uint8_t v) { return v == 0; })))
        return;
    std::uint8_t* r = row(y);
    if (antialias_) {
        std::uint8_t* d = r + x;
        if (ink == Ink::Darken) {
            for (std::size_t i = 0; i < count; ++i) d[i] = std::max(d[i], values[i]);
        } else {
            for (std::size_t i = 0; i < count; ++i) d[i] = d[i] > values[i] ? d[i] - values[i] : 0;
        }
        return;
    }
    // Eight values at a time become eight bits (the first value the most significant), which
    // land on at most two bytes of the packed row.
    for (std::size_t i = 0; i < count; i += 8) {
        const std::size_t n = std::min<std::size_t>(8, count - i);
        std::uint64_t w = 0;  // little-endian: values[i] is the low byte
        if (n == 8) {
            std::memcpy(&w, values.data() + i, 8);
        } else {
            for (std::size_t k = 0; k < n; ++k) w |= std::uint64_t{values[i + k]} << (8 * k);
        }
        if (w == 0) continue;
        const std::uint64_t nonzero =
            (((w & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | w) & 0x8080808080808080ULL;
        const auto bits = static_cast<std::uint8_t>(((nonzero >> 7) * 0x8040201008040201ULL) >> 56);
        const std::uint32_t c = x + static_cast<std::uint32_t>(i);
        const std::uint32_t byte = c >> 3, shift = c & 7;
        const auto first = static_cast<std::uint8_t>(bits >> shift);
        const auto second = static_cast<std::uint8_t>(shift ? bits << (8 - shift) : 0);
        if (ink == Ink::Darken) {
            r[byte] |= first;
            if (second && byte + 1 < row_bytes_) r[byte + 1] |= second;
        } else {
            r[byte] &= static_cast<std::uint8_t>(~first);
            if (second && byte + 1 < row_bytes_) r[byte + 1] &= static_cast<std::uint8_t>(~second);
        }
    }
}

void MonoSurface::apply_bits_row(std::uint64_t y, std::uint32_t x, const std::uint8_t* bits,
                                 std::uint32_t count, std::uint32_t limit_x, Ink ink) {
    const std::uint32_t limit = std::min(limit_x, width_sub_);
    if (x >= limit || y >= height_subpixels() || count == 0) return;
    count = std::min(count, limit - x);
    if (!chunks_[y >> chunk_shift_] && (ink == Ink::Lighten || no_bits_set(bits, count))) return;
    std::uint8_t* r = row(y);
    if (antialias_) {
        // Full ink or none: eight bits at a time become a mask of eight bytes to set or clear.
        std::uint8_t* d = r + x;
        std::uint32_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const std::uint64_t mask = kByteMasks.of[bits[i >> 3]];
            if (mask == 0) continue;
            std::uint64_t t;
            std::memcpy(&t, d + i, 8);
            t = ink == Ink::Darken ? (t | mask) : (t & ~mask);
            std::memcpy(d + i, &t, 8);
        }
        const std::uint8_t value = ink == Ink::Darken ? 0xFF : 0x00;
        for (; i < count; ++i)
            if ((bits[i >> 3] >> (7 - (i & 7))) & 1) d[i] = value;
        return;
    }
    const std::uint32_t shift = x & 7;
    std::uint8_t* d = r + (x >> 3);
    const std::uint32_t bytes = (count + 7) / 8;
    const auto tail = static_cast<std::uint8_t>(0xFFu << ((8 - (count & 7)) & 7));
    // Source byte k covers destination bits [x + 8k, x + 8k + 8): the byte at x / 8 + k from
    // `shift` on, and the start of the next one. The last destination byte touched is the one
    // holding bit x + count - 1, which lies inside the row.
    const std::uint32_t last = ((x + count - 1) >> 3) - (x >> 3);
    // Eight bytes at a time as big-endian words (the leftmost subpixel is the top bit), then
    // byte by byte; the last byte, which may need its tail masked, always goes the byte way.
    std::uint32_t k = 0;
    std::uint64_t carry = 0;  // bits shifted out of the previous word, in its top bits
    for (; k + 8 < bytes; k += 8) {
        std::uint64_t w, t;
        std::memcpy(&w, bits + k, 8);
        w = __builtin_bswap64(w);
        const std::uint64_t out = carry | (w >> shift);
        carry = shift ? w << (64 - shift) : 0;
        std::memcpy(&t, d + k, 8);
        t = __builtin_bswap64(t);
        t = ink == Ink::Darken ? (t | out) : (t & ~out);
        t = __builtin_bswap64(t);
        std::memcpy(d + k, &t, 8);
    }
    std::uint32_t carry8 = static_cast<std::uint32_t>(carry >> 56);
    for (; k < bytes; ++k) {
        std::uint32_t b = bits[k];
        if (k + 1 == bytes) b &= tail;
        const auto out = static_cast<std::uint8_t>(carry8 | (b >> shift));
        carry8 = (b << (8 - shift)) & 0xFFu;
        if (ink == Ink::Darken) d[k] |= out;
        else d[k] &= static_cast<std::uint8_t>(~out);
    }
    if (carry8 && bytes <= last) {
        if (ink == Ink::Darken) d[bytes] |= static_cast<std::uint8_t>(carry8);
        else d[bytes] &= static_cast<std::uint8_t>(~carry8);
    }
}

void MonoSurface::blit(const MonoSurface& cell, std::uint32_t x, std::uint32_t y) {
    if (cell.height_dots_ == 0) return;
    grow_rows(sat_add(y, cell.height_dots_));
    std::uint64_t xs64 = std::uint64_t{x} * scale_;
    if (xs64 >= width_sub_) return;
    std::uint32_t xs = static_cast<std::uint32_t>(xs64);
    std::uint32_t span = std::min(cell.width_sub_, width_sub_ - xs);  // subpixel columns copied
    if (span == 0) return;
    std::uint64_t y0 = std::uint64_t{y} * scale_;
    std::uint64_t rows = std::min<std::uint64_t>(cell.height_subpixels(), height_subpixels() - y0);
    bool same_kind = cell.antialias_ == antialias_;
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (!cell.chunks_[i >> cell.chunk_shift_]) continue;  // no ink there: store nothing
        const std::uint8_t* s = cell.row(i);
        std::uint8_t* d = row(y0 + i);
        if (same_kind && antialias_) {
            std::uint8_t* dd = d + xs;
            for (std::uint32_t j = 0; j < span; ++j) dd[j] = std::max(dd[j], s[j]);
        } else if (same_kind) {
            apply_bits_row(y0 + i, xs, s, span, width_sub_, Ink::Darken);
        } else {
            for (std::uint32_t j = 0; j < span; ++j) {
                std::uint8_t v = cell.subpixel(j, i);
                if (v) {
                    std::uint8_t one = v;
                    apply_ink_row(y0 + i, xs + j, std::span<const std::uint8_t>(&one, 1), width_sub_, Ink::Darken);
                }
            }
        }
    }
}

bool MonoSurface::blank() const {
    if (sealed_) return !sealed_->inked;
    if (encoder_ && encoder_->inked()) return false;
    for (std::uint64_t y = sealed_rows_; y < height_subpixels(); ++y) {
        if (!chunks_[y >> chunk_shift_]) continue;
        const std::uint8_t* r = row(y);
        for (std::size_t i = 0; i < row_bytes_; ++i)
            if (r[i]) return false;
    }
    return true;
}

}  // namespace kestrove::render

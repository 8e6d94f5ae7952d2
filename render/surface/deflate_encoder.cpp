#include "render/surface/deflate_encoder.h"

#include "render/invariant.h"
#include "render/spare_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace kestrove::render {

namespace {

constexpr std::uint32_t kWindow = 32768;
constexpr std::uint32_t kMinMatch = 4;  // a 3-byte match rarely costs less than its literals
constexpr std::uint32_t kMaxMatch = 258;
// Input of one block: its Huffman codes follow the symbol counts of this much. Rows of images at
// scale 3 are mostly 258-byte matches, a few thousand tokens per 256 KiB, where a block's code
// lengths are a noticeable share (128 KiB: GS v 0 images at scale 3 1-3 % larger).
constexpr std::size_t kBlockInput = 256 * 1024;
// Bytes past the end of the input that loads may touch (never used as data).
constexpr std::size_t kSlack = 64;
constexpr unsigned kHashBits = 15;
// Packed bits: a smaller table, which stays in cache between the rows a render seals.
constexpr unsigned kBitsHashBits = 12;
// Stretches of 0 and 255 of this many bytes are hashed as one bit a byte.
constexpr std::uint32_t kBitHashBytes = 32;
// Positions of one hash tried, newest first: the newest is rarely the longest match in an
// image's rows (4 positions: GS v 0 images at scale 3 about 10 % smaller than 1, at the same
// time once candidates are checked by the 8 bytes a longer match needs; 8 or 16: 1-2 % more).
constexpr unsigned kChainDepth = 4;
// Rows up to this many up are tried at the same column while nothing longer than kRowsUpBelow
// was found (the raw rows between repeated ones, a dither's period). Lazy matching, more rows or
// positions inside matches in the table made images 2-15 % smaller and the receipt's logo and
// codes 1.5-3x as costly (measured on the size bench's sheets).
constexpr unsigned kRowsUp = 4;
constexpr std::uint32_t kRowsUpBelow = 8;
// Packed-bit rows (one-bit sheets): four bytes are 32 pixels, enough for a hash of their own.
// A match shorter than this is held back a byte to see whether the next position has a longer
// one (one step of lazy matching; measured on the size bench's one-bit sheets at scale 3, without
// it receipts were 5-10 % above libpng, below 8 up to 5 %, below 32 half a point smaller than
// 16 for 5 % more instructions). They take kChainDepth positions of one hash too: 2 made images
// 20-25 points larger, 8 1-3 points smaller for 20 % more instructions. Rows up at the same
// column found nothing the row above and the hash did not.
constexpr std::uint32_t kLazyBelow = 16;
// The position after a short match is tried with the newest position of its hash only (and the
// distances tried before the hash): all four made text at scale 2 one-bit 0.2 % and a receipt
// 0.15 % smaller for a fifth more of the encoder's time.
constexpr unsigned kLazyDepth = 1;
// What a match's length and distance codes cost, about, before their extra bits. A match of 0
// and 255 that costs more than its bytes as literals is not taken: dithered and random pictures
// are full of short ones (taking every one made a dithered photo at scale 1 a third larger than
// ISA-L's, random pictures 46 %; without them they are 10 and 8 % smaller).
constexpr unsigned kMatchCodeBits = 10;
// After this many positions in a row without a match, only every fourth is searched, after eight
// times as many every sixteenth: random pictures have nothing to find (their render took 2.5x
// ISA-L's time at scale 1). 64 left random pictures at scale 2 30 % slower than ISA-L; 16 made a
// dithered photo 6 % larger than 32.
constexpr unsigned kSkipAfter = 32;
// Only a match this long ends the skipping, unless the caller says otherwise: noise has short
// ones now and then (ending it at any match made random pictures at scale 1 a third slower).
constexpr unsigned kSkipEndsAt = 32;

// RFC 1951 3.2.5: length and distance codes, their bases and extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order code length code lengths are sent in (RFC 1951 3.2.7).
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Lookup {
    std::array<std::uint8_t, kMaxMatch + 1> length_code{};  // 0..28 for lengths 3..258
    std::array<std::uint8_t, 512> distance_code{};          // distance-1 below 256, else 256 + (distance-1) >> 7
};
constexpr Lookup make_lookup() {
    Lookup t;
    for (unsigned c = 0; c < 29; ++c) {
        const unsigned last = c == 28 ? kMaxMatch : kLengthBase[c + 1] - 1u;
        for (unsigned l = kLengthBase[c]; l <= last && l <= kMaxMatch; ++l) t.length_code[l] = static_cast<std::uint8_t>(c);
    }
    t.length_code[kMaxMatch] = 28;
    for (unsigned c = 0; c < 30; ++c) {
        const unsigned first = kDistanceBase[c], last = first + (1u << kDistanceExtra[c]) - 1;
        for (unsigned d = first; d <= last; ++d) {
            if (d - 1 < 256) t.distance_code[d - 1] = static_cast<std::uint8_t>(c);
            else t.distance_code[256 + ((d - 1) >> 7)] = static_cast<std::uint8_t>(c);
        }
    }
    return t;
}
constexpr Lookup kLookup = make_lookup();

inline unsigned distance_code(std::uint32_t d) {
    return d <= 256 ? kLookup.distance_code[d - 1] : kLookup.distance_code[256 + ((d - 1) >> 7)];
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The length of the common start of a and b, at most `max`.
inline std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t max) {
    std::uint32_t n = 0;
    while (n + 8 <= max) {
        const std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x) return n + static_cast<std::uint32_t>(std::countr_zero(x)) / 8;
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

// One bit of each of the 8 bytes (all of it where they are 0 or 255).
inline std::uint32_t bits8(std::uint64_t w) {
    return static_cast<std::uint32_t>(((w & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// Huffman code lengths of at most `limit` bits for `count` symbols: lengths of the minimum
// redundancy code (Moffat and Katajainen's in-place method over the counts in rising order),
// then the longest lengths folded back under the limit as miniz does it. Unused symbols get 0; a
// code of one used symbol gets a second one, so every code is complete.
void code_lengths(const std::uint32_t* freq, unsigned count, unsigned limit, std::uint8_t* lengths) {
    struct Symbol {
        std::uint32_t weight;
        std::uint16_t symbol;
    };
    std::array<Symbol, 288> used{};
    unsigned n = 0;
    for (unsigned s = 0; s < count; ++s) {
        lengths[s] = 0;
        if (freq[s]) used[n++] = {freq[s], static_cast<std::uint16_t>(s)};
    }
    if (n < 2) {
        const unsigned first = n ? used[0].symbol : 0;
        lengths[first] = 1;
        lengths[first == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(used.begin(), used.begin() + n,
              [](const Symbol& a, const Symbol& b) { return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol; });
    std::array<std::uint32_t, 288> a{};
    for (unsigned i = 0; i < n; ++i) a[i] = used[i].weight;
    // Weights to parent pointers to depths, in place.
    a[0] += a[1];
    unsigned root = 0, leaf = 2;
    for (unsigned next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) a[next] = a[root], a[root++] = next;
        else a[next] = a[leaf++];
        if (leaf >= n || (root < next && a[root] < a[leaf])) a[next] += a[root], a[root++] = next;
        else a[next] += a[leaf++];
    }
    a[n - 2] = 0;
    for (int next = static_cast<int>(n) - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int avail = 1, used_nodes = 0, depth = 0, r = static_cast<int>(n) - 2, next = static_cast<int>(n) - 1;
    while (avail > 0) {
        while (r >= 0 && static_cast<int>(a[r]) == depth) ++used_nodes, --r;
        while (avail > used_nodes) a[next--] = static_cast<std::uint32_t>(depth), --avail;
        avail = 2 * used_nodes, ++depth, used_nodes = 0;
    }
    // a[i] is the length of used[i] now (longest first). Counts per length, then the limit.
    std::array<std::uint32_t, 33> per_length{};
    for (unsigned i = 0; i < n; ++i) ++per_length[std::min<std::uint32_t>(a[i], 32)];
    for (unsigned l = limit + 1; l <= 32; ++l) per_length[limit] += per_length[l], per_length[l] = 0;
    std::uint64_t total = 0;
    for (unsigned l = 1; l <= limit; ++l) total += std::uint64_t{per_length[l]} << (limit - l);
    while (total != (std::uint64_t{1} << limit)) {
        --per_length[limit];
        for (unsigned l = limit - 1; l > 0; --l) {
            if (per_length[l]) {
                --per_length[l], per_length[l + 1] += 2;
                break;
            }
        }
        --total;
    }
    unsigned i = 0;
    for (unsigned l = limit; l >= 1; --l) {
        for (std::uint32_t k = per_length[l]; k; --k) lengths[used[i++].symbol] = static_cast<std::uint8_t>(l);
    }
}

// Canonical codes of the lengths, bit-reversed for a least-significant-first writer.
void canonical_codes(const std::uint8_t* lengths, unsigned count, std::uint16_t* codes) {
    std::array<std::uint16_t, 16> per_length{}, next{};
    for (unsigned s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    std::uint16_t code = 0;
    for (unsigned l = 1; l < 16; ++l) code = static_cast<std::uint16_t>((code + per_length[l - 1]) << 1), next[l] = code;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned l = lengths[s];
        if (!l) {
            codes[s] = 0;
            continue;
        }
        std::uint32_t c = next[l]++, reversed = 0;
        for (unsigned b = 0; b < l; ++b) reversed |= ((c >> b) & 1u) << (l - 1 - b);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// A token: a literal byte, or a match as length << 16 | distance.
using Token = std::uint32_t;

// The encoder's working memory, kept for the next encoder: fresh pages of this size cost more
// than a small sheet's compression.
struct Scratch {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::unique_ptr<std::uint32_t[]> head;
    // By position: how far back the position before it of the same hash is (0: none in reach).
    std::unique_ptr<std::uint16_t[]> chain;
    std::unique_ptr<Token[]> tokens;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
};

}  // namespace

struct DeflateEncoder::Impl {
    StreamPieces& out;
    std::uint32_t line;
    std::uint32_t skip_ends_at;  // bytes
    bool bits;
    static constexpr std::size_t kCapacity = kWindow + kBlockInput;
    std::unique_ptr<Scratch> scratch;
    std::uint8_t* buffer;
    std::uint32_t* head;
    std::uint16_t* chain;
    Token* tokens;
    std::uint64_t base = 0;   // the stream position of buffer[0]
    std::size_t history = 0;  // matches reach back to here at most
    std::size_t block = 0;    // the first byte of the block not yet written
    std::size_t pos = 0;      // the first byte not yet turned into tokens
    std::size_t end = 0;      // the end of the bytes held
    std::uint32_t last_distance = 0;
    // Sixteenths of a bit a literal cost in the last block.
    std::uint32_t literal_cost16 = 32;
    std::size_t token_count = 0;
    std::array<std::uint32_t, 286> literal_freq{};
    std::array<std::uint32_t, 30> distance_freq{};
    // Bits on their way out, least significant first.
    std::uint8_t* bytes;
    std::size_t used = 0;
    std::uint64_t acc = 0;
    unsigned pending_bits = 0;

    Impl(StreamPieces& o, std::uint32_t row, Samples samples, std::uint32_t ends_skipping)
        : out(o),
          line(row),
          skip_ends_at(ends_skipping ? ends_skipping : kSkipEndsAt),
          bits(samples == Samples::Bits),
          scratch(lasting_pool<std::unique_ptr<Scratch>>().take()) {
        constexpr std::size_t kHeads = std::size_t{1} << kHashBits;
        if (!scratch) {
            scratch = std::make_unique<Scratch>();
            // Bytes past the input are read (never used) by word loads: zeros, not garbage.
            scratch->buffer = std::make_unique<std::uint8_t[]>(kCapacity + kSlack);
            scratch->head = std::make_unique_for_overwrite<std::uint32_t[]>(kHeads);
            scratch->chain = std::make_unique<std::uint16_t[]>(kWindow);
            scratch->tokens = std::make_unique_for_overwrite<Token[]>(kBlockInput + 1);
        }
        std::fill_n(scratch->head.get(), bits ? std::size_t{1} << kBitsHashBits : kHeads, 0u);
        buffer = scratch->buffer.get();
        head = scratch->head.get();
        chain = scratch->chain.get();
        tokens = scratch->tokens.get();
        bytes = scratch->bytes.get();
    }
    ~Impl() { lasting_pool<std::unique_ptr<Scratch>>().give_back(std::move(scratch)); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // ------------------------------------------------------------ bits

    void reserve(std::size_t more) {
        std::size_t& capacity = scratch->capacity;
        if (capacity >= used + more + 16) return;
        const std::size_t grown = std::max(capacity * 2, used + more + 16);
        auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        if (used) std::memcpy(larger.get(), bytes, used);
        scratch->bytes = std::move(larger);
        bytes = scratch->bytes.get();
        capacity = grown;
    }
    // Up to 56 bits; fewer than 8 stay in the accumulator. Eight bytes are stored each time
    // (`reserve` keeps room for them) and the whole ones counted, which takes no branch.
    void put(std::uint64_t value, unsigned count) {
        acc |= value << pending_bits;
        pending_bits += count;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes + used, &acc, 8);
        } else {
            for (unsigned i = 0; i < 8; ++i) bytes[used + i] = static_cast<std::uint8_t>(acc >> (8 * i));
        }
        used += pending_bits >> 3;
        acc >>= pending_bits & ~7u;
        pending_bits &= 7;
    }
    // To a byte boundary; every whole byte out of the accumulator.
    void align() {
        if (pending_bits & 7) put(0, 8 - (pending_bits & 7));
        while (pending_bits) {
            bytes[used++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            pending_bits -= 8;
        }
    }
    void drain() {
        out.append(bytes, used);
        used = 0;
    }

    // ------------------------------------------------------------ matching

    // The hash of the bytes at p (at least kMinMatch of them held): of packed bits, the next four
    // bytes; of 0 and 255, one bit of each of the next 32 bytes where as many are held.
    template <bool Bits>
    std::uint32_t hash(std::size_t p) const {
        const std::uint8_t* b = buffer + p;
        if (!Bits && end - p >= kBitHashBytes) {
            const std::uint64_t w0 = load64(b), w1 = load64(b + 8), w2 = load64(b + 16), w3 = load64(b + 24);
            const std::uint64_t bits = bits8(w0) | bits8(w1) << 8 | bits8(w2) << 16 | std::uint64_t{bits8(w3)} << 24;
            return static_cast<std::uint32_t>(((bits ^ (w0 & 0xFEFEFEFEFEFEFEFEull)) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
        }
        return ((load32(b) * 0x9E3779B1u) >> (32 - (Bits ? kBitsHashBits : kHashBits)));
    }

    struct Match {
        std::uint32_t length = 0, distance = 0;
    };

    // The longest match at p among the candidates (p goes into the hash table).
    template <bool Bits>
    Match find(std::size_t p, unsigned depth = kChainDepth) {
        const std::uint8_t* b = buffer;
        const std::uint8_t* cur = b + p;
        const auto max = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, end - p));
        const auto reach = static_cast<std::uint32_t>(std::min<std::size_t>(kWindow, p - history));
        const std::uint32_t first = load32(cur);
        Match best{kMinMatch - 1, 0};
        auto attempt = [&](std::uint32_t d) {
            if (d - 1 >= reach) return;  // 0 or out of reach
            const std::uint8_t* c = cur - d;
            if (load32(c) != first) return;
            // Only a longer match is of use: its last bytes so far must be equal (8 of them,
            // 8 bits of a row of 0 and 255, where one byte would pass every other candidate).
            if (best.length >= 8 ? load64(c + best.length - 7) != load64(cur + best.length - 7)
                                 : c[best.length] != cur[best.length])
                return;
            const std::uint32_t n = common_length(c + 4, cur + 4, max - 4) + 4;
            if (n > best.length && (Bits || pays(n, d))) best = {n, d};
        };
        // Distance 1 first: of matches as long, the cheapest (runs of white, PNG Up rows of zeros).
        if (reach && cur[-1] == cur[0]) {
            attempt(1);
            if (best.length >= max) return best;
        }
        if (last_distance != 1) {
            attempt(last_distance);
            if (best.length >= max) return best;
        }
        if (line && line != last_distance) {
            attempt(line);
            if (best.length >= max) return best;
        }
        const auto at = static_cast<std::uint32_t>(base + p);
        std::uint32_t& slot = head[hash<Bits>(p)];
        // Older positions of the same hash, while they are in reach (a position's entry is only
        // overwritten a window later, so one in reach is its own).
        std::uint32_t candidate = slot;
        for (unsigned k = 0; k < depth; ++k) {
            const std::uint32_t d = at - candidate;
            if (d - 1 >= reach) break;
            attempt(d);
            if (best.length >= max) break;
            const std::uint16_t step = chain[candidate & (kWindow - 1)];
            if (step == 0) break;
            candidate -= step;
        }
        const std::uint32_t back = at - slot;
        chain[at & (kWindow - 1)] = static_cast<std::uint16_t>(back - 1 < kWindow ? back : 0);
        slot = at;
        if (best.length >= max) return best;
        if (!Bits && line && best.length < kRowsUpBelow) {
            for (unsigned k = 2; k <= kRowsUp && best.length < kRowsUpBelow; ++k) {
                const std::uint32_t d = line * k;
                if (d > reach) break;
                if (d != last_distance) attempt(d);
            }
        }
        return best.length >= kMinMatch ? best : Match{};
    }

    // Whether a match of rows of 0 and 255 costs fewer bits than its bytes as literals (about
    // 10 bits for the two codes, then the extra bits).
    bool pays(std::uint32_t length, std::uint32_t distance) const {
        const unsigned extra = kLengthExtra[kLookup.length_code[length]] + kDistanceExtra[distance_code(distance)];
        return length * literal_cost16 > 16 * (kMatchCodeBits + extra);
    }

    void literal(std::uint8_t byte) {
        tokens[token_count++] = byte;
        ++literal_freq[byte];
    }
    void match(const Match& m) {
        tokens[token_count++] = m.length << 16 | m.distance;
        ++literal_freq[257 + kLookup.length_code[m.length]];
        ++distance_freq[distance_code(m.distance)];
        last_distance = m.distance;
    }

    // Tokens for buffer[pos, end), then the block: greedily for rows of 0 and 255, one step
    // lazily for packed bits.
    void compress(bool final) {
        tokenize();
        write_block(buffer + block, end - block, final);
        block = end;
    }
    void tokenize() {
        if (bits) tokenize_lazily();
        else tokenize_greedily();
        pos = end;
    }
    // Whether a position is passed over after `misses` positions in a row without a match.
    static bool skipped(unsigned misses) { return misses >= kSkipAfter && (misses & (misses >= 8 * kSkipAfter ? 15 : 3)); }
    void tokenize_greedily() {
        std::size_t p = pos;
        const std::uint8_t* b = buffer;
        // Past here fewer than kMinMatch bytes are held: literals.
        const std::size_t matchable = end >= kMinMatch ? end - kMinMatch + 1 : 0;
        unsigned misses = 0;
        while (p < matchable) {
            if (skipped(misses)) {
                literal(b[p++]);
                ++misses;
                continue;
            }
            Match m = find<false>(p);
            if (m.length == 0) {
                literal(b[p++]);
                ++misses;
                continue;
            }
            if (m.length >= skip_ends_at) misses = 0;
            match(m);
            p += m.length;
        }
        while (p < end) literal(b[p++]);
    }
    void tokenize_lazily() {
        std::size_t p = pos;
        const std::uint8_t* b = buffer;
        const std::size_t matchable = end >= kMinMatch ? end - kMinMatch + 1 : 0;
        Match m = p < matchable ? find<true>(p) : Match{};
        unsigned misses = 0;
        while (p < matchable) {
            if (m.length == 0) {
                literal(b[p++]);
                ++misses;
                if (p < matchable && !skipped(misses)) m = find<true>(p);
                continue;
            }
            misses = 0;
            // A match with the row above is not held back: the next position rarely has a longer
            // one (receipts at scale 3 0.3 % smaller without the step there, a tenth less time).
            if (m.length < kLazyBelow && m.distance != line && p + 1 < matchable) {
                const Match next = find<true>(p + 1, kLazyDepth);
                if (next.length > m.length) {
                    literal(b[p++]);
                    m = next;
                    continue;
                }
            }
            match(m);
            p += m.length;
            m = p < matchable ? find<true>(p) : Match{};
        }
        while (p < end) literal(b[p++]);
    }

    // ------------------------------------------------------------ blocks

    void write_block(const std::uint8_t* raw, std::size_t raw_size, bool final) {
        reserve(raw_size + raw_size / 8 + 1024);
        literal_freq[256] = 1;
        std::array<std::uint8_t, 286> literal_lengths{};
        std::array<std::uint8_t, 30> distance_lengths{};
        code_lengths(literal_freq.data(), 286, 15, literal_lengths.data());
        code_lengths(distance_freq.data(), 30, 15, distance_lengths.data());
        std::uint64_t literals = 0, literal_bits = 0;
        for (unsigned s = 0; s < 256; ++s) literals += literal_freq[s], literal_bits += std::uint64_t{literal_freq[s]} * literal_lengths[s];
        if (literals) literal_cost16 = static_cast<std::uint32_t>(std::max<std::uint64_t>(16, 16 * literal_bits / literals));

        unsigned hlit = 286, hdist = 30;
        while (hlit > 257 && !literal_lengths[hlit - 1]) --hlit;
        while (hdist > 1 && !distance_lengths[hdist - 1]) --hdist;
        // The code lengths run-length coded: symbol | extra value << 5.
        std::array<std::uint8_t, 286 + 30> all{};
        std::copy_n(literal_lengths.begin(), hlit, all.begin());
        std::copy_n(distance_lengths.begin(), hdist, all.begin() + hlit);
        std::array<std::uint16_t, 286 + 30> runs{};
        unsigned run_count = 0;
        std::array<std::uint32_t, 19> cl_freq{};
        auto emit = [&](unsigned symbol, unsigned extra) {
            runs[run_count++] = static_cast<std::uint16_t>(symbol | extra << 5);
            ++cl_freq[symbol];
        };
        for (unsigned i = 0; i < hlit + hdist;) {
            const std::uint8_t v = all[i];
            unsigned r = 1;
            while (i + r < hlit + hdist && all[i + r] == v) ++r;
            i += r;
            if (v == 0) {
                while (r >= 11) {
                    const unsigned k = std::min(r, 138u);
                    emit(18, k - 11), r -= k;
                }
                if (r >= 3) emit(17, r - 3), r = 0;
            } else {
                emit(v, 0), --r;
                while (r >= 3) {
                    const unsigned k = std::min(r, 6u);
                    emit(16, k - 3), r -= k;
                }
            }
            for (; r; --r) emit(v, 0);
        }
        std::array<std::uint8_t, 19> cl_lengths{};
        code_lengths(cl_freq.data(), 19, 7, cl_lengths.data());
        unsigned hclen = 19;
        while (hclen > 4 && !cl_lengths[kCodeLengthOrder[hclen - 1]]) --hclen;

        // Sizes in bits of the three kinds of block.
        std::uint64_t extra = 0;
        for (unsigned c = 0; c < 29; ++c) extra += std::uint64_t{literal_freq[257 + c]} * kLengthExtra[c];
        for (unsigned c = 0; c < 30; ++c) extra += std::uint64_t{distance_freq[c]} * kDistanceExtra[c];
        std::uint64_t dynamic = 3 + 14 + 3 * hclen + extra, fixed = 3 + extra;
        for (unsigned s = 0; s < 286; ++s) {
            dynamic += std::uint64_t{literal_freq[s]} * literal_lengths[s];
            fixed += std::uint64_t{literal_freq[s]} * (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        }
        for (unsigned c = 0; c < 30; ++c) {
            dynamic += std::uint64_t{distance_freq[c]} * distance_lengths[c];
            fixed += std::uint64_t{distance_freq[c]} * 5;
        }
        for (unsigned i = 0; i < run_count; ++i) {
            const unsigned s = runs[i] & 31;
            dynamic += cl_lengths[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
        }
        const std::uint64_t stored = (raw_size / 65535 + 1) * 48 + std::uint64_t{raw_size} * 8;

        if (stored <= dynamic && stored <= fixed) {
            write_stored(raw, raw_size, final);
        } else if (fixed <= dynamic) {
            std::array<std::uint8_t, 288> fl{};
            std::array<std::uint8_t, 30> fd{};
            for (unsigned s = 0; s < 288; ++s) fl[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            fd.fill(5);
            put(final ? 1 : 0, 1), put(1, 2);
            write_tokens(fl.data(), 288, fd.data());
        } else {
            put(final ? 1 : 0, 1), put(2, 2);
            put(hlit - 257, 5), put(hdist - 1, 5), put(hclen - 4, 4);
            for (unsigned i = 0; i < hclen; ++i) put(cl_lengths[kCodeLengthOrder[i]], 3);
            std::array<std::uint16_t, 19> cl_codes{};
            canonical_codes(cl_lengths.data(), 19, cl_codes.data());
            for (unsigned i = 0; i < run_count; ++i) {
                const unsigned s = runs[i] & 31, x = runs[i] >> 5;
                put(cl_codes[s], cl_lengths[s]);
                if (s == 16) put(x, 2);
                else if (s == 17) put(x, 3);
                else if (s == 18) put(x, 7);
            }
            write_tokens(literal_lengths.data(), 286, distance_lengths.data());
        }
        token_count = 0;
        literal_freq.fill(0);
        distance_freq.fill(0);
    }

    // `literal_count`: 288 for the fixed code, whose two unused symbols shift the 9-bit codes.
    void write_tokens(const std::uint8_t* literal_lengths, unsigned literal_count, const std::uint8_t* distance_lengths) {
        std::array<std::uint16_t, 288> lc{};
        std::array<std::uint16_t, 30> dc{};
        canonical_codes(literal_lengths, literal_count, lc.data());
        canonical_codes(distance_lengths, 30, dc.data());
        for (std::size_t i = 0; i < token_count; ++i) {
            const Token t = tokens[i];
            if (t < 256) {
                put(lc[t], literal_lengths[t]);
                continue;
            }
            // A match in one field: length code and extra bits, distance code and extra bits
            // (at most 20 + 28 bits).
            const std::uint32_t length = t >> 16, distance = t & 0xFFFF;
            const unsigned l = kLookup.length_code[length], ll = literal_lengths[257 + l];
            const unsigned d = distance_code(distance), dl = distance_lengths[d];
            const unsigned length_width = ll + kLengthExtra[l];
            const std::uint64_t dist = dc[d] | std::uint64_t{distance - kDistanceBase[d]} << dl;
            put(lc[257 + l] | (length - kLengthBase[l]) << ll | dist << length_width, length_width + dl + kDistanceExtra[d]);
        }
        put(lc[256], literal_lengths[256]);
    }

    void write_stored(const std::uint8_t* raw, std::size_t size, bool final) {
        do {
            const std::size_t n = std::min<std::size_t>(size, 65535);
            put(final && n == size ? 1 : 0, 1), put(0, 2);
            align();
            const auto len = static_cast<std::uint16_t>(n), nlen = static_cast<std::uint16_t>(~n);
            const std::uint8_t header[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                            static_cast<std::uint8_t>(nlen), static_cast<std::uint8_t>(nlen >> 8)};
            reserve(4 + n);
            std::memcpy(bytes + used, header, 4);
            std::memcpy(bytes + used + 4, raw, n);
            used += 4 + n;
            raw += n, size -= n;
        } while (size);
    }

    // Keeps the last window of history at the front of the buffer.
    void slide() {
        const std::size_t keep = std::min<std::size_t>(end, kWindow), from = end - keep;
        std::memmove(buffer, buffer + from, keep);
        base += from;
        history = history > from ? history - from : 0;
        block = pos = end = keep;
    }

    // `count` copies of the last line held, as matches at its distance.
    void repeat_line(std::uint64_t count) {
        tokenize();
        std::uint64_t left = count * line;
        while (left) {
            if (end - block >= kBlockInput) compress(false);
            if (block == end && end + kBlockInput > kCapacity) slide();
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::min(kBlockInput - (end - block), kCapacity - end)));
            // Whole lines at most, so that source and copy never overlap.
            for (std::size_t i = 0; i < take;) {
                const std::size_t n = std::min<std::size_t>(take - i, line);
                std::memcpy(buffer + end + i, buffer + end + i - line, n);
                i += n;
            }
            std::size_t rest = take;
            while (rest >= 3) {
                // 258 at most, and never a tail of 1 or 2 bytes that no match can take.
                const std::size_t n = rest <= kMaxMatch ? rest : rest - kMaxMatch < 3 ? rest - 3 : kMaxMatch;
                match({static_cast<std::uint32_t>(n), line});
                rest -= n;
            }
            for (; rest; --rest) literal(buffer[end + take - rest]);
            end += take;
            pos = end;
            left -= take;
        }
    }
};

DeflateEncoder::DeflateEncoder(StreamPieces& out, std::uint32_t line, Samples samples, std::uint32_t skip_ends_at)
    : impl_(std::make_unique<Impl>(out, line, samples, skip_ends_at)) {}
DeflateEncoder::~DeflateEncoder() = default;

void DeflateEncoder::feed(const std::uint8_t* data, std::size_t size, Flush flush) {
    Impl& s = *impl_;
    while (size) {
        if (s.end - s.block >= kBlockInput) s.compress(false);
        if (s.block == s.end && s.end + kBlockInput > Impl::kCapacity) s.slide();
        const std::size_t take = std::min({size, kBlockInput - (s.end - s.block), Impl::kCapacity - s.end});
        std::memcpy(s.buffer + s.end, data, take);
        s.end += take;
        data += take, size -= take;
    }
    if (flush == Flush::None) {
        s.drain();
        return;
    }
    if (s.end > s.block || flush == Flush::Finish) {
        s.reserve(64);
        if (s.end > s.block) s.compress(flush == Flush::Finish);
        else s.put(1, 1), s.put(1, 2), s.put(0, 7);  // a last fixed block of nothing but its end
    }
    s.reserve(64);
    if (flush == Flush::Full) {
        // An empty stored block ends on a byte boundary, as zlib's full flush does.
        s.put(0, 3);
        s.align();
        const std::uint8_t sync[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(s.bytes + s.used, sync, 4);
        s.used += 4;
        s.history = s.end;
    } else {
        s.align();
    }
    s.drain();
}

void DeflateEncoder::repeat_line(std::uint64_t count) {
    Impl& s = *impl_;
    if (count == 0) return;
    if (s.line == 0 || s.line > kWindow || s.end - s.history < s.line)
        broken_invariant("internal error: a line repeated that the encoder does not hold in reach");
    s.repeat_line(count);
    s.drain();
}

}  // namespace kestrove::render

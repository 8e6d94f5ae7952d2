// The deflate encoder against zlib's inflate: whatever goes in, in whatever pieces and with
// whatever flushes, comes back byte for byte.
#include "render/surface/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kestrove::render::DeflateEncoder;
using kestrove::render::StreamPieces;
using Bytes = std::vector<std::uint8_t>;
using Flush = DeflateEncoder::Flush;
using Samples = DeflateEncoder::Samples;

Bytes joined(const StreamPieces& stream) {
    Bytes all;
    for (const auto& piece : stream.pieces) all.insert(all.end(), piece.data.get(), piece.data.get() + piece.size);
    return all;
}

// Raw inflate of the whole stream; empty optional-like flag on any error or trailing bytes.
bool inflate_raw(const Bytes& compressed, Bytes& out, std::string& error) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return error = "inflateInit2", false;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    std::uint8_t chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    if (!ok) error = "inflate: " + std::to_string(rc) + (z.msg ? std::string(" ") + z.msg : "") +
                     ", input left " + std::to_string(z.avail_in);
    inflateEnd(&z);
    return ok;
}

// A piece of input and the flush after it; then, if `repeats`, that many copies of the last
// line (row_distance bytes) by repeat_line.
struct Step {
    Bytes data;
    Flush flush = Flush::None;
    std::uint64_t repeats = 0;
};

void expect_round_trip(const std::vector<Step>& steps, std::uint32_t row_distance, const std::string& name,
                       Samples samples = Samples::Bilevel) {
    StreamPieces stream;
    Bytes expected;
    {
        DeflateEncoder encoder(stream, row_distance, samples);
        for (const Step& step : steps) {
            encoder.feed(step.data.data(), step.data.size(), step.flush);
            expected.insert(expected.end(), step.data.begin(), step.data.end());
            if (!step.repeats) continue;
            encoder.repeat_line(step.repeats);
            const Bytes last(expected.end() - row_distance, expected.end());
            for (std::uint64_t i = 0; i < step.repeats; ++i) expected.insert(expected.end(), last.begin(), last.end());
        }
        encoder.feed(nullptr, 0, Flush::Finish);
    }
    Bytes decoded;
    std::string error;
    ASSERT_TRUE(inflate_raw(joined(stream), decoded, error)) << name << ": " << error;
    ASSERT_EQ(decoded.size(), expected.size()) << name;
    EXPECT_TRUE(decoded == expected) << name << ": bytes differ";
}

// The stream inflates back to `rows` and is larger than zlib level 6's by less than 1/`share`.
void expect_near_zlib6(const Bytes& compressed, const Bytes& rows, uLongf share) {
    Bytes decoded;
    std::string error;
    ASSERT_TRUE(inflate_raw(compressed, decoded, error)) << error;
    ASSERT_TRUE(decoded == rows);
    uLongf zlib_size = compressBound(static_cast<uLong>(rows.size()));
    Bytes zlib_out(zlib_size);
    ASSERT_EQ(compress2(zlib_out.data(), &zlib_size, rows.data(), static_cast<uLong>(rows.size()), 6), Z_OK);
    EXPECT_LT(compressed.size(), zlib_size + zlib_size / share) << "zlib: " << zlib_size;
}

Bytes random_bytes(std::mt19937& rng, std::size_t n, unsigned alphabet) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(alphabet >= 256 ? rng() & 0xFF : (rng() % alphabet) * (255 / std::max(1u, alphabet - 1)));
    return b;
}

// Rows of `row` bytes, each a copy of the one above with a few bytes changed.
Bytes rows_like_above(std::mt19937& rng, std::size_t row, std::size_t count) {
    Bytes b = random_bytes(rng, row, 2);
    for (std::size_t r = 1; r < count; ++r) {
        for (std::size_t i = 0; i < row; ++i) {
            const std::uint8_t v = b[b.size() - row];
            b.push_back(v);
        }
        if (r % 3 == 0) b[b.size() - 1 - rng() % row] ^= 0xFF;
    }
    return b;
}

// `count` rows of `row` bytes of 0 and 255, each one of `kinds` random rows.
Bytes rows_from_set(std::mt19937& rng, std::size_t row, unsigned kinds, std::size_t count) {
    std::vector<Bytes> set;
    for (unsigned k = 0; k < kinds; ++k) set.push_back(random_bytes(rng, row, 2));
    Bytes b;
    for (std::size_t r = 0; r < count; ++r) {
        const Bytes& pick = set[rng() % kinds];
        b.insert(b.end(), pick.begin(), pick.end());
    }
    return b;
}

// 0/255 noise, then the same bytes again `distance` later, three times over.
Bytes window_repeats(std::mt19937& rng, std::size_t distance) {
    const Bytes first = random_bytes(rng, distance, 2);
    Bytes b;
    for (int i = 0; i < 3; ++i) b.insert(b.end(), first.begin(), first.end());
    return b;
}

TEST(DeflateEncoder, RoundTripsEveryKindOfInput) {
    std::mt19937 rng(38);
    Bytes alternating(100000);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i & 1 ? 0xFF : 0x00;
    Bytes period_258(3 * 258 + 7);
    for (std::size_t i = 0; i < period_258.size(); ++i) period_258[i] = static_cast<std::uint8_t>(i % 258 < 129 ? i : 255 - i);
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::uint32_t row_distance;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"empty with a full flush", {{{}, Flush::Full}}, 0},
        {"one byte", {{{0x42}}}, 0},
        {"random 1 MiB", {{random_bytes(rng, 1 << 20, 256)}}, 0},
        {"all zero 300 KiB", {{Bytes(300 * 1024, 0)}}, 577},
        {"all 255 300 KiB", {{Bytes(300 * 1024, 255)}}, 1729},
        {"alternating", {{alternating}}, 73},
        {"0/255 noise", {{random_bytes(rng, 200000, 2)}}, 0},
        {"four grey levels", {{random_bytes(rng, 200000, 4)}}, 0},
        {"rows like the one above", {{rows_like_above(rng, 1729, 200)}}, 1729},
        {"rows of 73 bytes", {{rows_like_above(rng, 73, 3000)}}, 73},
        {"one row", {{rows_like_above(rng, 1729, 1)}}, 1729},
        {"a run across blocks", {{random_bytes(rng, 100000, 2)}, {Bytes(100000, 255)}, {random_bytes(rng, 100000, 2)}}, 1729},
        {"rows as wide as the window", {{rows_like_above(rng, 32768, 6)}}, 32768},
        {"rows wider than the window", {{rows_like_above(rng, 32769, 6)}}, 32769},
        {"lengths about 258", {{period_258}, {Bytes(257, 7)}, {Bytes(258, 7)}, {Bytes(259, 7)}}, 258},
        {"32 KiB window edges",
         {{random_bytes(rng, 32767, 256)}, {random_bytes(rng, 32769, 256)}, {Bytes(32768, 1)}, {Bytes(65536, 2)}},
         0},
        // Rows drawn from a few, in random order: many positions share each hash and the newest
        // is seldom the longest match; across several blocks and slides of the window.
        {"rows from a small set, 900 KiB", {{rows_from_set(rng, 1729, 5, 540)}}, 1729},
        {"rows from a small set, 73 bytes", {{rows_from_set(rng, 73, 9, 4000)}}, 73},
        // Repeats exactly a window back and one byte beyond it (out of reach).
        {"repeats at the window's edge", {{window_repeats(rng, 32768)}, {window_repeats(rng, 32769)}}, 0},
        {"flushes mid-stream",
         {{random_bytes(rng, 5000, 4), Flush::Full},
          {rows_like_above(rng, 577, 100), Flush::Full},
          {{}, Flush::Full},
          {random_bytes(rng, 200000, 2), Flush::None},
          {Bytes(1, 9), Flush::Full}},
         577},
    };
    for (const Case& c : cases) expect_round_trip(c.steps, c.row_distance, c.name);
    std::vector<Step> small;
    for (int i = 0; i < 2000; ++i) small.push_back({random_bytes(rng, rng() % 40, 3), i % 97 == 0 ? Flush::Full : Flush::None});
    expect_round_trip(small, 17, "many small feeds");
}

// Lines of packed bits as a one-bit sheet gives them: the filter byte 0, then `bytes` of pixels
// (white 1), glyph-like strokes that move a little from line to line.
Bytes packed_lines(std::mt19937& rng, std::size_t bytes, std::size_t count) {
    Bytes b;
    Bytes line(bytes, 0xFF);
    for (std::size_t r = 0; r < count; ++r) {
        for (int k = 0; k < 3; ++k) line[rng() % bytes] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        if (r % 7 == 0) line[rng() % bytes] = 0xFF;
        b.push_back(0);
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

TEST(DeflateEncoder, PackedBitLinesAndRepeatedLinesRoundTrip) {
    std::mt19937 rng(5);
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::uint32_t line;
    };
    // Lines of 217 and 73 bytes (576 dots at scales 3 and 1); repeats whose bytes end 1 or 2
    // past a whole match (no match takes them), cross a block and slide the window.
    const std::vector<Case> cases = {
        {"lines of 217", {{packed_lines(rng, 216, 400)}}, 217},
        {"each line three times", [&] {
             std::vector<Step> steps;
             for (int i = 0; i < 200; ++i) steps.push_back({packed_lines(rng, 216, 1), Flush::None, 2});
             return steps;
         }(), 217},
        {"a repeat crossing blocks and the window", {{packed_lines(rng, 216, 3), Flush::None, 3000}, {packed_lines(rng, 216, 50)}}, 217},
        {"a line of 259: one byte past a match", {{random_bytes(rng, 259, 256), Flush::None, 1}, {random_bytes(rng, 9, 256)}}, 259},
        {"a line of 260: two bytes past", {{random_bytes(rng, 260, 256), Flush::None, 3}}, 260},
        {"a line of 1", {{Bytes{0x5A}, Flush::None, 1000}, {Bytes{1, 2}, Flush::None, 2}}, 1},
        {"a line of 3, the first bytes", {{Bytes{0, 0xF0, 0x0F}, Flush::None, 5}}, 3},
        {"repeats after a full flush and its line", {{packed_lines(rng, 72, 20), Flush::Full}, {packed_lines(rng, 72, 1), Flush::None, 9}}, 73},
        {"noise lines", {{random_bytes(rng, 300000, 256), Flush::None, 4}}, 217},
    };
    for (const Case& c : cases) expect_round_trip(c.steps, c.line, c.name, Samples::Bits);
}

TEST(DeflateEncoder, PackedBitLinesCompressLikeZlibsDefault) {
    // Text-like packed lines, each three times as a sheet at scale 3 has them: within 5 % of
    // zlib's default level (ISA-L's fastest level was 28-36 % above it on receipts).
    std::mt19937 rng(9);
    Bytes rows;
    std::vector<Step> steps;
    const Bytes glyphs = packed_lines(rng, 216, 24);  // one text line's dot rows
    for (int text_line = 0; text_line < 30; ++text_line) {
        for (std::size_t r = 0; r < 24; ++r) {
            Bytes line(glyphs.begin() + static_cast<std::ptrdiff_t>(r * 217), glyphs.begin() + static_cast<std::ptrdiff_t>((r + 1) * 217));
            // Words move along the line from one text line to the next.
            std::rotate(line.begin() + 1, line.begin() + 1 + (text_line * 9) % 216, line.end());
            steps.push_back({line, Flush::None, 2});
            for (int k = 0; k < 3; ++k) rows.insert(rows.end(), line.begin(), line.end());
        }
    }
    StreamPieces stream;
    {
        DeflateEncoder encoder(stream, 217, Samples::Bits);
        for (const Step& step : steps) {
            encoder.feed(step.data.data(), step.data.size(), Flush::None);
            encoder.repeat_line(step.repeats);
        }
        encoder.feed(nullptr, 0, Flush::Finish);
    }
    expect_near_zlib6(joined(stream), rows, 20);
}

TEST(DeflateEncoder, NothingBeforeAFullFlushIsReferredTo) {
    // As the row stream switches compressors: a full flush, blocks of another compressor (a
    // stored block of other bytes here), then the same bytes as before the flush again. A match
    // reaching back over the flush would copy the other bytes.
    std::mt19937 rng(3);
    const Bytes row = random_bytes(rng, 600, 2), other = random_bytes(rng, 600, 2);
    StreamPieces stream;
    Bytes expected;
    DeflateEncoder encoder(stream, 600);
    encoder.feed(row.data(), row.size(), Flush::Full);
    expected.insert(expected.end(), row.begin(), row.end());
    Bytes block = {0x00, static_cast<std::uint8_t>(other.size()), static_cast<std::uint8_t>(other.size() >> 8),
                   static_cast<std::uint8_t>(~other.size()), static_cast<std::uint8_t>(~other.size() >> 8)};
    block.insert(block.end(), other.begin(), other.end());
    stream.append(block.data(), block.size());
    expected.insert(expected.end(), other.begin(), other.end());
    for (int i = 0; i < 3; ++i) {
        encoder.feed(row.data(), row.size(), Flush::None);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    encoder.feed(nullptr, 0, Flush::Finish);
    Bytes decoded;
    std::string error;
    ASSERT_TRUE(inflate_raw(joined(stream), decoded, error)) << error;
    EXPECT_TRUE(decoded == expected);
}

TEST(DeflateEncoder, ImageRowsCompressLikeZlibsDefault) {
    // Rows of 0 and 255 at three bytes a dot, each dot row three times (its repeats as PNG
    // Up rows of zeros), a dither of period 4: what the encoder is for. zlib's default level
    // finds the long matches; the encoder must come within a tenth of it (with only the newest
    // position of each hash tried it was 23 % above).
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const std::size_t dots = 576, line = 1 + 3 * dots;
    Bytes rows;
    for (int y = 0; y < 300; ++y) {
        rows.push_back(0);
        for (std::size_t x = 0; x < dots; ++x) {
            const std::uint8_t v = kBayer[y % 4][x % 4] < static_cast<int>(x * 16 / dots) ? 0 : 255;
            rows.insert(rows.end(), {v, v, v});
        }
        for (int repeat = 0; repeat < 2; ++repeat) {
            rows.push_back(2);
            rows.insert(rows.end(), line - 1, 0);
        }
    }
    StreamPieces stream;
    {
        DeflateEncoder encoder(stream, static_cast<std::uint32_t>(line));
        encoder.feed(rows.data(), rows.size(), Flush::Finish);
    }
    expect_near_zlib6(joined(stream), rows, 10);
}

// Bytes through the encoder in one piece, compressed.
Bytes compressed(const Bytes& rows, std::uint32_t line, std::uint32_t skip_ends_at = 0) {
    StreamPieces stream;
    {
        DeflateEncoder encoder(stream, line, Samples::Bilevel, skip_ends_at);
        encoder.feed(rows.data(), rows.size(), Flush::Finish);
    }
    return joined(stream);
}

TEST(DeflateEncoder, NoiseOfZeroAndFullIsLiteralsOnly) {
    // Random pictures: matches of 0 and 255 are everywhere but short, and each costs more bits
    // than its bytes as literals (0 and 255 take a bit or two each). Taking them made such rows
    // 2.4 bits a byte.
    std::mt19937 rng(49);
    for (const std::uint32_t line : {0u, 73u, 577u}) {
        const Bytes rows = random_bytes(rng, 300000, 2);
        const Bytes out = compressed(rows, line);
        Bytes decoded;
        std::string error;
        ASSERT_TRUE(inflate_raw(out, decoded, error)) << error;
        ASSERT_TRUE(decoded == rows);
        EXPECT_LT(out.size() * 8, rows.size() * 16 / 10) << "line " << line;
    }
}

TEST(DeflateEncoder, RepeatsAfterLongNoiseAreFound) {
    // Past a stretch without matches only some positions are searched: a copy of earlier bytes
    // that starts anywhere after it must still become matches.
    std::mt19937 rng(4949);
    // Dots of one to three bytes (scales 1 to 3), the skipping ended by a match of 32 of them.
    for (const std::uint32_t dot : {1u, 2u, 3u}) {
        const auto dots = [&](std::size_t n) {
            Bytes b = random_bytes(rng, (n + dot - 1) / dot, 2), wide;
            for (const std::uint8_t v : b) wide.insert(wide.end(), dot, v);
            wide.resize(n);
            return wide;
        };
        const Bytes noise = dots(40000), copied = dots(20000);
        for (const std::size_t gap : {64u, 65u, 511u, 512u, 513u, 1027u, 5000u}) {
            const std::string name = "dot " + std::to_string(dot) + ", gap " + std::to_string(gap);
            Bytes rows = copied;
            rows.insert(rows.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(gap));
            rows.insert(rows.end(), copied.begin(), copied.end());
            const Bytes out = compressed(rows, 0, 32 * dot);
            Bytes decoded;
            std::string error;
            ASSERT_TRUE(inflate_raw(out, decoded, error)) << name << ": " << error;
            ASSERT_TRUE(decoded == rows) << name;
            // The copy costs about 80 matches (176 to 240 bytes); its bytes as literals would be at
            // least 20000 / 3 * 1.5 bits (1,250 bytes).
            const Bytes alone = compressed(Bytes(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(copied.size())), 0, 32 * dot);
            EXPECT_LT(out.size(), alone.size() + 150 + 50 * dot) << name;
        }
    }
}

TEST(DeflateEncoder, FuzzedSmallInputs) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 3000; ++round) {
        std::vector<Step> steps;
        const int pieces = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < pieces; ++i) {
            const unsigned alphabet = 1u + rng() % 256;
            Step step{random_bytes(rng, rng() % 600, alphabet), rng() % 4 == 0 ? Flush::Full : Flush::None};
            // Sometimes a stretch copied from earlier, so matches of every length and distance occur.
            if (!step.data.empty() && rng() % 2) {
                const std::size_t from = rng() % step.data.size(), n = rng() % 300;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::uint8_t v = step.data[from + k];
                    step.data.push_back(v);
                }
            }
            steps.push_back(std::move(step));
        }
        expect_round_trip(steps, rng() % 64, "round " + std::to_string(round), round % 2 ? Samples::Bits : Samples::Bilevel);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

}  // namespace

// The row stream of an anti-aliased sheet goes through two compressors: rows of 0 and 255 only
// through our own, the rest through the other, each switch a full flush. A one-bit sheet's rows
// go through ours at scale 2 and up, a row equal to the one above as a match a line back, but
// for noise and the rows past a sheet's first MiB, and through the other at scale 1. Whatever the order of grey, bilevel, white and repeated rows,
// zlib (which checks the Adler-32) and RowDecoder must give every row back.
#include "render/surface/row_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kestrove::render {
namespace {

using Row = std::vector<std::uint8_t>;

// One row as the surface stores it (0 white, 255 full ink).
enum class Kind { Grey, Bilevel, White, Repeat, Blank, LongRepeat, Noise };

// Packed bits (one-bit sheets): Grey is any bits, Bilevel the row above with a few bits changed.
Row make_bits_row(std::mt19937& rng, Kind kind, const RowFormat& format, const Row& above) {
    const std::size_t n = format.row_bytes;
    Row row(n, 0);
    if (kind == Kind::Grey || kind == Kind::Noise) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
    } else if (kind == Kind::Bilevel) {
        if (above.size() == n) row = above;
        for (int k = 0; k < 4; ++k) row[rng() % n] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    } else if ((kind == Kind::Repeat || kind == Kind::LongRepeat) && above.size() == n) {
        row = above;
    }
    if (const std::uint32_t tail = format.width_subpixels & 7) row[n - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - tail));
    return row;
}

Row make_row(std::mt19937& rng, Kind kind, std::size_t n, const Row& above) {
    Row row(n, 0);
    switch (kind) {
        case Kind::Grey:
            for (std::size_t i = rng() % 40; i < n; i += 1 + rng() % 60) row[i] = static_cast<std::uint8_t>(1 + rng() % 254);
            break;
        case Kind::Bilevel:
            // Bars of three bytes a dot, some of them where the row above has them.
            for (std::size_t i = 0; i + 3 <= n; i += 3) {
                const bool ink = above.size() == n && rng() % 4 ? above[i] == 255 : rng() % 3 == 0;
                if (ink) row[i] = row[i + 1] = row[i + 2] = 255;
            }
            break;
        case Kind::Noise:
            // Random dots of 0 and 255, one byte each (a random picture at scale 1).
            for (auto& b : row) b = rng() % 2 ? 255 : 0;
            break;
        case Kind::Repeat:
        case Kind::LongRepeat: row = above; break;
        case Kind::White:
        case Kind::Blank: break;
    }
    return row;
}

// The stream inflated by zlib, unfiltered (only None and Up are written) and turned back into
// stored rows; empty on any error.
std::vector<Row> inflate_rows(const SealedRows& sealed, std::string& error) {
    std::vector<std::uint8_t> compressed;
    for (const auto& piece : sealed.stream.pieces)
        compressed.insert(compressed.end(), piece.data.get(), piece.data.get() + piece.size);
    const std::size_t n = sealed.format.row_bytes;
    std::vector<std::uint8_t> out(sealed.rows * (n + 1) + 1);
    z_stream z{};
    inflateInit(&z);
    z.next_in = compressed.data();
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != sealed.rows * (n + 1) || z.avail_in != 0) {
        error = "inflate " + std::to_string(rc) + (z.msg ? std::string(" ") + z.msg : "") + ", " +
                std::to_string(produced) + " bytes";
        return {};
    }
    std::vector<Row> rows;
    Row png(n, 0);
    for (std::uint64_t y = 0; y < sealed.rows; ++y) {
        const std::uint8_t* line = out.data() + y * (n + 1);
        for (std::size_t i = 0; i < n; ++i)
            png[i] = line[0] == 2 ? static_cast<std::uint8_t>(png[i] + line[1 + i]) : line[1 + i];
        if (line[0] != 0 && line[0] != 2) {
            error = "filter " + std::to_string(line[0]) + " in row " + std::to_string(y);
            return {};
        }
        Row stored(n);
        for (std::size_t i = 0; i < n; ++i) stored[i] = static_cast<std::uint8_t>(~png[i]);
        if (const std::uint32_t tail = sealed.format.width_subpixels & 7; tail && !sealed.format.antialias)
            stored[n - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - tail));
        rows.push_back(std::move(stored));
    }
    return rows;
}

// `kinds` and then `count` more drawn by `rng`, each kind with its odds in tenths, in order.
std::vector<Kind> with_random_kinds(std::vector<Kind> kinds, std::mt19937& rng, int count,
                                    std::initializer_list<std::pair<Kind, unsigned>> tenths) {
    for (int i = 0; i < count; ++i) {
        unsigned pick = rng() % 10;
        for (const auto& [kind, odds] : tenths) {
            if (pick < odds) {
                kinds.push_back(kind);
                break;
            }
            pick -= odds;
        }
    }
    return kinds;
}

void expect_rows_back(const std::vector<Kind>& kinds, const RowFormat& format, std::uint32_t seed, const std::string& name) {
    std::mt19937 rng(seed);
    const std::size_t n = format.row_bytes;
    RowEncoder encoder(format);
    std::vector<Row> expected;
    Row above;
    for (const Kind kind : kinds) {
        if (kind == Kind::Blank) {
            const std::uint64_t count = 1 + rng() % 40;
            encoder.blank_rows(count);
            above.assign(n, 0);
            expected.insert(expected.end(), count, above);
            continue;
        }
        // Repeats come in runs: short ones go through the compressor, long ones are blocks of
        // their own.
        const int count = kind == Kind::Repeat       ? 1 + static_cast<int>(rng() % 30)
                          : kind == Kind::LongRepeat ? 80 + static_cast<int>(rng() % 200)
                                                     : 1;
        for (int i = 0; i < count; ++i) {
            above = format.antialias ? make_row(rng, kind, n, above) : make_bits_row(rng, kind, format, above);
            encoder.row(above.data());
            expected.push_back(above);
        }
    }
    auto sealed = encoder.finish();
    ASSERT_TRUE(sealed) << name << ": " << sealed.error();
    ASSERT_EQ(sealed->rows, expected.size()) << name;
    std::string error;
    const auto rows = inflate_rows(*sealed, error);
    ASSERT_EQ(rows.size(), expected.size()) << name << ": " << error;
    for (std::size_t y = 0; y < rows.size(); ++y) ASSERT_TRUE(rows[y] == expected[y]) << name << ": row " << y;
    auto shared = std::make_shared<const SealedRows>(std::move(*sealed));
    RowDecoder decoder(shared);
    for (std::size_t y = 0; y < expected.size(); ++y)
        ASSERT_TRUE(Row(decoder.row(y), decoder.row(y) + n) == expected[y]) << name << ": decoder row " << y;
}

TEST(RowStream, AntialiasedRowsOfEveryKindInAnyOrderComeBack) {
    using enum Kind;
    struct Case {
        std::string name;
        std::vector<Kind> kinds;
        std::size_t n;
    };
    const std::vector<Case> cases = {
        {"bilevel first and last", {Bilevel, Bilevel, Grey, Bilevel}, 576},
        {"grey first and last", {Grey, Bilevel, Repeat, Grey}, 576},
        {"only bilevel with repeats", {Bilevel, Repeat, Bilevel, Repeat, Repeat, Bilevel}, 1728},
        {"white between kinds", {Grey, White, Bilevel, White, Grey, White, Bilevel}, 1728},
        {"blank paper between kinds", {Bilevel, Blank, Grey, Blank, Bilevel, Blank}, 1728},
        {"one bilevel row", {Bilevel}, 384},
        {"one byte wide", {Grey, Bilevel, Grey, Bilevel, Repeat, Grey}, 1},
    };
    for (const Case& c : cases) expect_rows_back(c.kinds, RowFormat{static_cast<std::uint32_t>(c.n), c.n, true}, 7, c.name);
    // Long mixed sheets, so that switches fall before, after and inside batches and blocks.
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
        const std::vector<Kind> kinds = with_random_kinds({}, rng, 900, {{Grey, 3}, {Bilevel, 4}, {White, 1}, {Repeat, 1}, {Blank, 1}});
        const std::size_t n = round % 2 ? 1728 : 577;
        expect_rows_back(kinds, RowFormat{static_cast<std::uint32_t>(n), n, true}, 100 + round, "mixed " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(RowStream, OneBitRowsOfEveryKindInAnyOrderComeBack) {
    using enum Kind;
    // 576 dots at scales 1 and 3, 58 mm paper at scale 2, a width that ends inside a byte, a
    // row of one byte, a row of 3 bytes (shorter than any match) and one wider than the window
    // (no match reaches the row above: its repeats go in as Up rows).
    const std::vector<RowFormat> formats = {
        {576, 72, false, 1}, {1728, 216, false, 3}, {768, 96, false, 2}, {1727, 216, false, 3},
        {6, 1, false, 3},    {24, 3, false, 2},     {262200, 32775, false, 3},
    };
    std::mt19937 rng(23);
    for (const RowFormat& format : formats) {
        const std::vector<Kind> kinds = with_random_kinds({Repeat, Blank, Bilevel, Repeat, Repeat, White, Grey}, rng,
                                                          format.row_bytes < 4096 ? 700 : 0,
                                                          {{Grey, 2}, {Bilevel, 4}, {White, 1}, {Repeat, 2}, {Blank, 1}});
        expect_rows_back(kinds, format, 31, "width " + std::to_string(format.width_subpixels) + " at scale " + std::to_string(format.scale));
        if (HasFailure()) return;
    }
}

TEST(RowStream, OneBitNoiseAmongOtherRowsAndLongRunsComesBack) {
    using enum Kind;
    // At scale 2 and up, noise (Grey: random bits) goes to the other compressor and the rest to
    // ours; runs of rows equal to the one above follow whichever holds the row above, and long
    // ones are blocks of their own after a full flush, under either.
    const std::vector<RowFormat> formats = {{1728, 216, false, 3}, {768, 96, false, 2}, {1727, 216, false, 3}};
    std::mt19937 rng(49);
    for (const RowFormat& format : formats) {
        const std::vector<Kind> kinds =
            with_random_kinds({Grey, LongRepeat, Bilevel, LongRepeat, Grey, Repeat, Bilevel, Repeat, Grey, Blank}, rng, 400,
                              {{Grey, 3}, {Bilevel, 3}, {LongRepeat, 1}, {Repeat, 2}, {Blank, 1}});
        expect_rows_back(kinds, format, 53, "width " + std::to_string(format.width_subpixels) + " at scale " + std::to_string(format.scale));
        if (HasFailure()) return;
    }
}

TEST(RowStream, AntialiasedNoiseAtScaleOneAmongOtherRowsComesBack) {
    using enum Kind;
    // At scale 1 rows of 0 and 255 that are noise go to the other compressor, other rows of 0 and
    // 255 to ours, grey to the other: each change of hands is a full flush, wherever it falls.
    std::mt19937 rng(4901);
    for (const std::size_t n : {576u, 1729u, 9u}) {
        const std::vector<Kind> kinds =
            with_random_kinds({Noise, Noise, Bilevel, Bilevel, Noise, Repeat, Bilevel, Bilevel, Grey, Noise}, rng, 600,
                              {{Noise, 4}, {Bilevel, 3}, {Grey, 1}, {Repeat, 1}, {LongRepeat, 1}});
        expect_rows_back(kinds, RowFormat{static_cast<std::uint32_t>(n), n, true, 1}, 4903, "width " + std::to_string(n));
        if (HasFailure()) return;
    }
}

TEST(RowStream, LongOneBitSheetsGoOnThroughTheOtherCompressorAndComeBack) {
    using enum Kind;
    // Past its first MiB of searched rows a one-bit sheet's rows go to the other compressor (a
    // full flush), repeats and blank paper after it under that one's rules.
    std::mt19937 rng(4907);
    for (const RowFormat& format : {RowFormat{1152, 144, false, 2}, RowFormat{1727, 216, false, 3}}) {
        // Rows like the one above are ours until the budget; noise (Grey) is followed by white so
        // that the rows after it are not noise too.
        std::vector<Kind> kinds;
        for (int i = 0; i < 12000; ++i) {
            const unsigned pick = rng() % 20;
            kinds.push_back(pick < 13 ? Bilevel : pick < 17 ? Repeat : pick < 18 ? LongRepeat : pick < 19 ? Blank : Grey);
            if (kinds.back() == Grey) kinds.push_back(White);
        }
        expect_rows_back(kinds, format, 4909, "width " + std::to_string(format.width_subpixels) + " at scale " + std::to_string(format.scale));
        if (HasFailure()) return;
    }
}

// The rows' scanlines (filter byte 0, PNG samples) through zlib's default level.
std::size_t zlib6_size(const std::vector<Row>& rows, const RowFormat& format) {
    std::vector<std::uint8_t> lines;
    for (const Row& row : rows) {
        lines.push_back(0);
        for (std::size_t i = 0; i < row.size(); ++i) lines.push_back(static_cast<std::uint8_t>(~row[i]));
        if (const std::uint32_t tail = format.width_subpixels & 7) lines.back() &= static_cast<std::uint8_t>(0xFFu << (8 - tail));
    }
    uLongf size = compressBound(static_cast<uLong>(lines.size()));
    std::vector<std::uint8_t> out(size);
    compress2(out.data(), &size, lines.data(), static_cast<uLong>(lines.size()), 6);
    return size;
}

TEST(RowStream, OneBitDithersCompressLikeZlibsDefault) {
    // Both kinds of dither change colour at about every other dot. An ordered one repeats every
    // 4 dots and is ours to compress (ISA-L made it twice zlib's size): within a fifth of zlib's
    // default. Error diffusion is noise and goes to the fast compressor, ISA-L within a fifth too;
    // zlib's fastest level, which the Windows program has in its place, comes to a quarter over.
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const std::uint32_t dots = 576;
    for (const std::uint32_t scale : {2u, 3u}) {
        const RowFormat format{dots * scale, dots * scale / 8, false, scale};
        for (const bool ordered : {true, false}) {
            std::vector<Row> rows;
            std::vector<double> error(dots + 2, 0.0), next(dots + 2, 0.0);
            for (std::uint32_t y = 0; y < 300; ++y) {
                Row row(format.row_bytes, 0);
                std::fill(next.begin(), next.end(), 0.0);
                for (std::uint32_t x = 0; x < dots; ++x) {
                    const double grey = (x + y) / double(dots + 300);
                    bool ink;
                    if (ordered) {
                        ink = kBayer[y % 4][x % 4] < static_cast<int>(grey * 16);
                    } else {
                        const double v = grey + error[x + 1];
                        ink = v >= 0.5;
                        const double e = v - (ink ? 1.0 : 0.0);
                        error[x + 2] += e * 7 / 16, next[x] += e * 3 / 16, next[x + 1] += e * 5 / 16, next[x + 2] += e / 16;
                    }
                    for (std::uint32_t k = 0; ink && k < scale; ++k) row[(x * scale + k) / 8] |= static_cast<std::uint8_t>(0x80 >> ((x * scale + k) % 8));
                }
                error.swap(next);
                for (std::uint32_t k = 0; k < scale; ++k) rows.push_back(row);
            }
            RowEncoder encoder(format);
            for (const Row& row : rows) encoder.row(row.data());
            auto sealed = encoder.finish();
            ASSERT_TRUE(sealed);
            std::string error_text;
            const auto back = inflate_rows(*sealed, error_text);
            ASSERT_TRUE(back == rows) << error_text;
            const std::size_t zlib = zlib6_size(rows, format);
            EXPECT_LT(sealed->stream.size, zlib + (ordered ? zlib / 5 : zlib / 3))
                << (ordered ? "ordered" : "error diffusion") << " at scale " << scale << ", zlib " << zlib;
        }
    }
}

}  // namespace
}  // namespace kestrove::render

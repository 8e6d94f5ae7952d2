/*
 * Checks that ink put on a MonoSurface reads back where it was put, and that the PNG made from a
 * surface holds the same picture inverted. Surface values run from 0 for white paper to 255 for
 * full ink, while the greyscale PNG has 0 for black. The surface tests take sizes and rectangles
 * in dots but read subpixels, which are scale times finer in both directions. The PNG tests look
 * at the file in two ways: chunks_of splits it and raw_scanlines inflates its image data to check
 * exact bytes, while decode_grey lets libpng turn it into pixels.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/surface/mono.h"
#include "render/surface/png.h"

namespace kestrove::render {
namespace {

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Walks the file from just after the 8-byte signature and copies each chunk's type and data. The
// CRC is stepped over without being compared, so a wrong one does not show here.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_GE(png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(png.data(), kSignature, 8));
    std::vector<Chunk> out;
    std::size_t p = 8;
    // 12 bytes is the smallest chunk: length, type and CRC around no data, as in IEND. A shorter
    // tail ends the loop and then fails the size check below it.
    while (p + 12 <= png.size()) {
        const std::uint32_t length = be32(&png[p]);
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[p + 4]), 4);
        c.data.assign(png.begin() + p + 8, png.begin() + p + 8 + length);
        out.push_back(std::move(c));
        p += 12 + length;
    }
    EXPECT_EQ(p, png.size());
    return out;
}

// The raw scanlines (filter byte first) of a non-interlaced PNG.
std::vector<std::uint8_t> raw_scanlines(const std::vector<Chunk>& chunks, std::size_t expected) {
    // The IDAT payloads are pieces of one zlib stream, so they have to be joined in file order
    // before inflating.
    std::vector<std::uint8_t> compressed;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
    // The 16 spare bytes let a stream that is slightly too long still inflate, so that the caller
    // sees its real size; one that is longer still makes uncompress fail.
    std::vector<std::uint8_t> raw(expected + 16);
    uLongf size = raw.size();
    EXPECT_EQ(Z_OK, uncompress(raw.data(), &size, compressed.data(), compressed.size()));
    raw.resize(size);
    return raw;
}

// The image decoded by libpng as 8-bit grey.
std::vector<std::uint8_t> decode_grey(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // The format is set between the two read calls: it asks libpng to widen 1-bit images to a byte
    // per pixel, and PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without gaps, so pixel (x, y) is at y * w + x.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    w = image.width;
    h = image.height;
    return out;
}

// Neighbouring chunks of one type count once, so the expected list stays the same however many
// IDAT chunks the encoder writes.
std::vector<std::string> chunk_types(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks)
        if (types.empty() || types.back() != c.type) types.push_back(c.type);
    return types;
}

TEST(MonoSurface, GrowingAppendsWhiteRows) {
    MonoSurface s(576, 2, false);
    EXPECT_EQ(s.height_dots(), 0u);
    s.grow_rows(30);
    EXPECT_EQ(s.height_dots(), 30u);
    const auto pixels = s.pixels();
    // One value per subpixel: 60 rows of 1,152 values, 69,120 in all, even though the surface is
    // not anti-aliased.
    EXPECT_EQ(pixels.size(), 30u * 2 * 576 * 2);
    EXPECT_TRUE(s.blank());
    s.grow_rows(10);  // never shrinks
    EXPECT_EQ(s.height_dots(), 30u);
}

TEST(MonoSurface, GrowthKeepsExistingRowsAcrossChunks) {
    MonoSurface s(4096, 3, false);
    s.fill_rect(4095, 0, 1, 1);
    s.grow_rows(100000);  // many chunks
    s.fill_rect(0, 99999, 1, 1);
    // Dot 4095 covers subpixels 12285 to 12287, so this reads the last column and the last of the
    // dot's three rows.
    EXPECT_EQ(s.subpixel(4095 * 3 + 2, 2), 255);
    EXPECT_EQ(s.subpixel(0, 99999ull * 3), 255);
    EXPECT_EQ(s.subpixel(1, 50000), 0);
}

// Blank paper is not stored: only the rows near ink are, and what a copy, a blank cell, white
// ink or lightening does to blank rows stores nothing more.
TEST(MonoSurface, BlankPaperStaysUnstoredUntilInkLands) {
    for (bool aa : {false, true}) {
        MonoSurface s(576, 3, aa);
        s.grow_rows(300000);
        const std::uint64_t rows = s.height_subpixels();
        EXPECT_EQ(s.unstored_rows_from(0), rows);
        EXPECT_TRUE(s.blank());
        EXPECT_EQ(s.subpixel(100, rows - 1), 0);
        // A value of 0 is white, so darkening with it changes nothing; the row numbers given to
        // the ink calls are subpixel rows, well inside the 900,000 here.
        const std::vector<std::uint8_t> white(s.width_subpixels(), 0);
        s.apply_ink_row(5000, 0, white, s.width_subpixels(), MonoSurface::Ink::Darken);
        const std::vector<std::uint8_t> ink(4, 200);
        s.apply_ink_row(6000, 0, ink, s.width_subpixels(), MonoSurface::Ink::Lighten);
        const std::uint8_t no_bits[2] = {0, 0};
        s.apply_bits_row(7000, 0, no_bits, 16, s.width_subpixels(), MonoSurface::Ink::Darken);
        MonoSurface blank_cell(8, 3, aa);
        blank_cell.grow_rows(40);
        s.blit(blank_cell, 0, 3000);
        EXPECT_EQ(s.unstored_rows_from(0), rows);

        s.fill_rect(10, 200000, 1, 1);  // one dot of ink in the middle
        const std::uint64_t ink_row = 200000ull * 3;
        // unstored_rows_from counts the unstored rows that follow on from the given row. From 0 it
        // stops where the stored chunk begins, which must be after row 597,952 and no later than
        // the ink at row 600,000.
        const std::uint64_t before = s.unstored_rows_from(0);
        EXPECT_LE(before, ink_row);
        EXPECT_GT(before, ink_row - 2048);  // the rest of the chunk around it, no more
        EXPECT_EQ(s.unstored_rows_from(ink_row), 0u);
        EXPECT_EQ(s.unstored_rows_from(ink_row + 2048), rows - (ink_row + 2048));
        // Dot 10 at scale 3 covers subpixel columns 30 to 32, so column 33 is the first white one
        // to its right.
        EXPECT_EQ(s.subpixel(30, ink_row + 1), 255);
        EXPECT_EQ(s.subpixel(33, ink_row + 1), 0);

        const MonoSurface copy(s);
        EXPECT_EQ(copy.unstored_rows_from(0), before);
        EXPECT_EQ(copy.subpixel(30, ink_row + 2), 255);
        EXPECT_FALSE(copy.blank());
    }
}

TEST(MonoSurface, BlitClipsAtTheRightEdgeAndKeepsTheDarkerValue) {
    for (bool aa : {false, true}) {
        for (std::uint32_t scale : {1u, 2u, 3u}) {
            MonoSurface target(10, scale, aa);
            MonoSurface cell(4, scale, aa);
            cell.fill_rect(0, 0, 4, 2);
            // The target starts with no rows; the blit itself grows it to 1 + 2 = 3 dots.
            target.blit(cell, 8, 1);  // columns 8, 9 inside; 10, 11 dropped
            EXPECT_EQ(target.height_dots(), 3u);
            for (std::uint32_t x = 0; x < 10 * scale; ++x)
                for (std::uint32_t y = 0; y < 3 * scale; ++y) {
                    const bool ink = x >= 8 * scale && y >= scale;
                    EXPECT_EQ(target.subpixel(x, y), ink ? 255 : 0) << x << "," << y << " aa " << aa;
                }
            // White never overwrites black.
            MonoSurface white(10, scale, aa);
            white.grow_rows(3);
            target.blit(white, 0, 0);
            EXPECT_EQ(target.subpixel(9 * scale, scale), 255);
        }
    }
}

TEST(MonoSurface, BlitAtOddSubpixelOffsetsLandsExactly) {
    // Bit-packed rows are ORed in at arbitrary bit offsets; compare with a per-dot reference.
    for (std::uint32_t scale : {1u, 2u, 3u}) {
        // At scale 1 the offsets 0 to 19 take in all eight bit positions within a byte. The cell
        // ends at dot 32 at the latest, so nothing is clipped at 37.
        for (std::uint32_t x = 0; x < 20; ++x) {
            MonoSurface target(37, scale, false);
            MonoSurface cell(13, scale, false);
            // Inking every other dot puts white beside each inked dot, so a shift by a single dot
            // changes the result.
            for (std::uint32_t c = 0; c < 13; c += 2) cell.fill_rect(c, 0, 1, 1);
            target.blit(cell, x, 0);
            for (std::uint32_t d = 0; d < 37; ++d) {
                const bool ink = d >= x && d < x + 13 && (d - x) % 2 == 0;
                for (std::uint32_t j = 0; j < scale; ++j)
                    ASSERT_EQ(target.subpixel(d * scale + j, 0), ink ? 255 : 0) << "x " << x << " d " << d;
            }
        }
    }
}

TEST(MonoSurface, EmptyCellCopiesNothingAndZeroWidthCellStillGrows) {
    MonoSurface target(10, 1, false);
    MonoSurface empty(4, 1, false);
    // The cell has a width but no rows, so the target stays empty and does not grow to row 5.
    target.blit(empty, 0, 5);
    EXPECT_EQ(target.height_dots(), 0u);
    MonoSurface thin(0, 1, false);
    thin.grow_rows(4);
    // A cell without columns still brings its four rows: 2 + 4 = 6 dots of height, all blank.
    target.blit(thin, 0, 2);
    EXPECT_EQ(target.height_dots(), 6u);
    EXPECT_TRUE(target.blank());
}

TEST(MonoSurface, AntialiasedInkDarkensAndLightens) {
    MonoSurface s(4, 1, true);
    s.grow_rows(1);
    const std::uint8_t grey[] = {100, 200, 0, 50};
    s.apply_ink_row(0, 0, grey, 4, MonoSurface::Ink::Darken);
    const std::uint8_t lighter[] = {50, 100, 0, 0};
    // Darkening keeps the larger value and does not add: 100 against 50 stays 100.
    s.apply_ink_row(0, 0, lighter, 4, MonoSurface::Ink::Darken);
    EXPECT_EQ(s.pixels(), (std::vector<std::uint8_t>{100, 200, 0, 50}));
    const std::uint8_t sub[] = {150, 20, 10, 0};
    // Lightening subtracts and stops at 0: 100 - 150 gives 0 and 200 - 20 gives 180.
    s.apply_ink_row(0, 0, sub, 3, MonoSurface::Ink::Lighten);  // column 3 is beyond the limit
    EXPECT_EQ(s.pixels(), (std::vector<std::uint8_t>{0, 180, 0, 50}));
}

// Packed bits must land exactly where the same values given one per byte land: every bit
// offset, every length around a word, tails cut by the count, the limit and the row's end.
TEST(MonoSurface, PackedBitsInkLikeTheirBytes) {
    std::uint32_t seed = 12345;
    // The low bits of such a generator repeat after very few steps, so they are shifted out before
    // callers take remainders. The fixed seed makes a failing round repeatable.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (bool antialias : {false, true}) {
        for (int round = 0; round < 400; ++round) {
            const std::uint32_t width = 1 + next() % 150;
            MonoSurface by_bytes(width, 1, antialias), by_bits(width, 1, antialias);
            by_bytes.grow_rows(1);
            by_bits.grow_rows(1);
            // Same starting ink on both.
            std::vector<std::uint8_t> start(width);
            // Grey too where a byte can hold it: full ink and none must replace it exactly.
            for (auto& v : start) v = next() % 3 == 0 ? 255 : antialias && next() % 2 ? next() % 256 : 0;
            by_bytes.apply_ink_row(0, 0, start, width, MonoSurface::Ink::Darken);
            by_bits.apply_ink_row(0, 0, start, width, MonoSurface::Ink::Darken);

            const std::uint32_t count = next() % 170;
            // One byte more than the count needs, so that bits.back() lies wholly beyond the
            // count, even when count is 0 or a multiple of 8.
            std::vector<std::uint8_t> values(count), bits((count + 7) / 8 + 1, 0);
            for (std::uint32_t i = 0; i < count; ++i) {
                values[i] = next() % 2 ? 255 : 0;
                // The first value goes to the highest bit: value 10 is bit 0x20 of byte 1.
                if (values[i]) bits[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
            }
            bits.back() = 0xFF;  // beyond the count: must never be read as ink
            // Sets the unused low bits of the last partly used byte too: a count of 13 sets 0x07
            // in byte 1.
            if (count % 8) bits[count / 8] |= static_cast<std::uint8_t>(0xFFu >> (count % 8));
            // The start and the limit can each lie up to 9 columns past the right edge, and the
            // limit can fall before the start, so some rounds must ink nothing.
            const std::uint32_t x = next() % (width + 10);
            const std::uint32_t limit = next() % (width + 10);
            const auto ink = next() % 2 ? MonoSurface::Ink::Darken : MonoSurface::Ink::Lighten;
            by_bytes.apply_ink_row(0, x, values, limit, ink);
            by_bits.apply_bits_row(0, x, bits.data(), count, limit, ink);
            ASSERT_EQ(by_bits.pixels(), by_bytes.pixels())
                << "antialias " << antialias << " width " << width << " x " << x << " count " << count
                << " limit " << limit;
            if (!antialias) {
                const std::uint32_t pad = width % 8;  // padding bits of the packed row stay 0
                if (pad) {
                    // For a width of 13 the remainder is 5 and the mask 0x07, the three bits after
                    // the last column.
                    EXPECT_EQ(by_bits.row(0)[by_bits.row_bytes() - 1] & (0xFFu >> pad), 0u);
                }
            }
        }
    }
}

TEST(SheetPng, OneBitSheetHasOnlyCriticalChunksAndZeroPadding) {
    MonoSurface s(10, 1, false);
    s.grow_rows(3);
    s.fill_rect(0, 0, 1, 1);
    s.fill_rect(9, 2, 1, 1);
    auto png = encode_sheet_png(s);
    ASSERT_TRUE(png);
    const auto chunks = chunks_of(*png);
    EXPECT_EQ(chunk_types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const auto& ihdr = chunks[0].data;
    EXPECT_EQ(be32(&ihdr[0]), 10u);
    EXPECT_EQ(be32(&ihdr[4]), 3u);
    EXPECT_EQ(ihdr[8], 1);  // bit depth
    EXPECT_EQ(ihdr[9], 0);  // greyscale
    // Ten pixels take two bytes, plus the filter byte: 3 bytes for each of the 3 rows.
    const auto raw = raw_scanlines(chunks, 3 * 3);
    ASSERT_EQ(raw.size(), 3u * 3);  // filter byte + 2 bytes per row
    // Row 0: the first pixel black (0), the others white (1), padding bits 0.
    EXPECT_EQ(raw[1], 0x7F);
    // Pixels 8 and 9 are the top two bits, both white; the six bits below them are padding.
    EXPECT_EQ(raw[2], 0xC0);
    EXPECT_EQ(raw[4], 0xFF);
    EXPECT_EQ(raw[5], 0xC0);
    EXPECT_EQ(raw[7], 0xFF);
    // Pixel 9 is black in the last row, which leaves only the bit of pixel 8 set.
    EXPECT_EQ(raw[8], 0x80);
    for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ(raw[row * 3], 0);  // filter none
}

TEST(SheetPng, AntialiasedSheetIsEightBitInvertedGrey) {
    MonoSurface s(10, 1, true);
    s.grow_rows(3);
    const std::uint8_t grey[] = {128};
    s.apply_ink_row(1, 4, grey, 10, MonoSurface::Ink::Darken);
    auto png = encode_sheet_png(s);
    ASSERT_TRUE(png);
    const auto chunks = chunks_of(*png);
    EXPECT_EQ(chunk_types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(chunks[0].data[8], 8);
    std::uint32_t w = 0, h = 0;
    const auto pixels = decode_grey(*png, w, h);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 3u);
    ASSERT_EQ(pixels.size(), 30u);
    // Row 1, column 4 is index 1 * 10 + 4 = 14, and ink 128 becomes 255 - 128 = 127.
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(pixels[i], i == 14 ? 127 : 255) << i;
}

TEST(SheetPng, ScaledSheetDecodesToItsSubpixels) {
    MonoSurface s(7, 3, false);
    // The rectangle also sets the height: it ends at dot row 3, hence 9 PNG rows. Its ink covers
    // columns 6 to 14 of rows 3 to 8.
    s.fill_rect(2, 1, 3, 2);
    auto png = encode_sheet_png(s);
    ASSERT_TRUE(png);
    std::uint32_t w = 0, h = 0;
    const auto pixels = decode_grey(*png, w, h);
    ASSERT_EQ(w, 21u);
    ASSERT_EQ(h, 9u);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(pixels[y * w + x], s.subpixel(x, y) ? 0 : 255);
}

TEST(SheetPng, TallSheetBeyondLibpngDefaultRowLimitEncodes) {
    MonoSurface s(8, 3, false);
    // libpng refuses images of more than 1,000,000 rows unless its limit is raised. Only the
    // height in IHDR is compared here, not the pixels.
    s.grow_rows(1000000);  // 3,000,000 PNG rows
    s.fill_rect(0, 999999, 8, 1);
    auto png = encode_sheet_png(s);
    ASSERT_TRUE(png) << png.error();
    const auto chunks = chunks_of(*png);
    EXPECT_EQ(be32(&chunks[0].data[4]), 3000000u);
}

// PNG allows neither a zero height nor a zero width, so both cases must give an error and no file.
TEST(SheetPng, EmptySheetCannotBeEncoded) {
    EXPECT_FALSE(encode_sheet_png(MonoSurface(10, 1, false)));
    MonoSurface zero_width(0, 1, false);
    zero_width.grow_rows(2);
    EXPECT_FALSE(encode_sheet_png(zero_width));
}

}  // namespace
}  // namespace kestrove::render

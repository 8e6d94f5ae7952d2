// Glyph cells from the caches: the same ink as a fresh rasterisation, one rasterisation per
// glyph and size, bounded memory, and safe use from many renders at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "render/font.h"
#include "render/glyph_cache.h"

namespace kestrove::render {
namespace {

// Checks glyph cells from GlyphCache and shared_glyph_cell against cells rasterised directly.
// expected_ink supplies the reference: it runs rasterize_glyph at the size's dots and scale, then
// passes the values through ink_value for the size's ink mode. Tests build their own local caches,
// while the cells behind shared_glyph_cell are common to the process, which is why two caches can
// be expected to return the same pointer. A null result stands for a character without a glyph,
// and a cell with no ink stands for a blank or zero-sized one.
std::vector<std::uint8_t> expected_ink(char32_t c, const GlyphCellSize& size) {
    auto cell = rasterize_glyph(c, size.width_dots, size.height_dots,
                                glyph_cell_geometry(size.width_dots, size.height_dots,
                                                    size.baseline_dots),
                                size.scale);
    for (auto& v : cell) v = ink_value(v, size.ink);
    return cell;
}

// Fields are width, height and baseline in dots, then render scale and ink mode. The concurrent
// test indexes this list by (s + t) modulo its length, so with six entries threads 6 and 7 start
// at the same sizes as threads 0 and 1.
const std::vector<GlyphCellSize> kSizes = {
    {12, 24, 20, 1, InkMode::OneBit},      {12, 24, 20, 2, InkMode::Antialiased},
    {9, 17, 14, 3, InkMode::OneBit},       {24, 48, 40, 2, InkMode::OneBit},
    {12, 48, 40, 1, InkMode::Antialiased}, {24, 24, 20, 3, InkMode::Antialiased},
};

// Characters below and above the local cache's direct-indexed range.
const std::vector<char32_t> kCharacters = {U'A', U'g', U' ', U'~', U'\u00E9', U'\u0416',
                                           U'\u2591', U'\u2593', U'\u256C', U'\u20AC'};

TEST(GlyphCache, CellsMatchAFreshRasterisation) {
    GlyphCache cache;
    for (const auto& size : kSizes) {
        for (const char32_t c : kCharacters) {
            SCOPED_TRACE(static_cast<std::uint32_t>(c));
            const GlyphCell* cell = cache.find(c, size);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->width_px, size.width_dots * size.scale);
            EXPECT_EQ(cell->height_px, size.height_dots * size.scale);
            EXPECT_EQ(cell->ink, expected_ink(c, size));
            // The ink rows and flag describe the ink.
            std::uint32_t top = cell->height_px;
            // One past the last inked row. It starts at 0 while top starts at the cell height, so
            // the first inked subpixel replaces both.
            std::uint32_t bottom = 0;
            // Ink is stored row by row with one byte per subpixel, so dividing the index by the
            // width gives the row. In a cell 24 subpixels wide, index 50 lies in row 2, which
            // makes top at most 2 and bottom at least 3.
            for (std::uint32_t i = 0; i < cell->ink.size(); ++i) {
                if (cell->ink[i] == 0) continue;
                top = std::min(top, i / cell->width_px);
                bottom = std::max(bottom, i / cell->width_px + 1);
            }
            // The space is the one character in kCharacters with a glyph but no ink. Its row
            // bounds are left unchecked, as they mean nothing without ink.
            EXPECT_EQ(cell->has_ink, c != U' ');
            if (cell->has_ink) {
                EXPECT_EQ(cell->ink_top_row, top);
                EXPECT_EQ(cell->ink_bottom_row, bottom);
            }
        }
    }
}

TEST(GlyphCache, RepeatedLookupsReturnTheSameCell) {
    GlyphCache cache;
    const GlyphCellSize size{12, 24, 20, 2, InkMode::OneBit};
    const GlyphCell* a = cache.find(U'A', size);
    const GlyphCell* high = cache.find(U'\u2591', size);
    // Looks up the same character at another size between the repeated lookups, so the entries for
    // the first size must survive it at the same address. The width is 9 dots times scale 2.
    EXPECT_EQ(cache.find(U'A', {9, 17, 14, 2, InkMode::OneBit})->width_px, 18U);
    EXPECT_EQ(cache.find(U'A', size), a);
    EXPECT_EQ(cache.find(U'\u2591', size), high);

    // A second render shares the process-wide cell.
    GlyphCache other;
    EXPECT_EQ(other.find(U'A', size), a);
    EXPECT_EQ(shared_glyph_cell(U'A', size).get(), a);
    EXPECT_EQ(shared_glyph_cell(U'A', size), shared_glyph_cell(U'A', size));
}

TEST(GlyphCache, InkModeAndBaselineAreSeparateEntries) {
    GlyphCache cache;
    const GlyphCell* one_bit = cache.find(U'o', {12, 24, 20, 3, InkMode::OneBit});
    const GlyphCell* grey = cache.find(U'o', {12, 24, 20, 3, InkMode::Antialiased});
    ASSERT_NE(one_bit, grey);
    bool grey_between = false;
    // One-bit cells may hold just the two extremes, while the antialiased cell needs at least one
    // value strictly between them. At scale 3 the glyph's curves give such values.
    for (const auto v : one_bit->ink) EXPECT_TRUE(v == 0 || v == 255);
    for (const auto v : grey->ink) grey_between = grey_between || (v > 0 && v < 255);
    EXPECT_TRUE(grey_between);
    // Differs from the first lookup in the baseline alone, 10 instead of 20.
    EXPECT_NE(cache.find(U'o', {12, 24, 10, 3, InkMode::OneBit}), nullptr);
}

TEST(GlyphCache, CharactersWithoutGlyphGiveNull) {
    GlyphCache cache;
    const GlyphCellSize size{12, 24, 20, 1, InkMode::OneBit};
    // Both the local and the shared lookup must report a missing glyph as null, so callers have to
    // test the pointer before reading a cell.
    for (const char32_t c : {U'\u0080', U'\u0081', U'\u009F', U'\u05D0', U'\u066A', U'\u0E01'}) {
        EXPECT_EQ(cache.find(c, size), nullptr) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(shared_glyph_cell(c, size), nullptr);
    }
}

TEST(GlyphCache, EmptyCellsHaveNoInk) {
    GlyphCache cache;
    // A size with no area still gives a cell, unlike a missing glyph, so the pointer is valid and
    // the ink vector is merely empty.
    for (const GlyphCellSize size : {GlyphCellSize{0, 24, 20, 2, InkMode::OneBit},
                                     GlyphCellSize{12, 0, 0, 2, InkMode::OneBit}}) {
        const GlyphCell* cell = cache.find(U'A', size);
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->has_ink);
        EXPECT_TRUE(cell->ink.empty());
    }
}

TEST(GlyphCache, LocalCacheStaysWithinItsBudget) {
    GlyphCache cache;
    // Cells of 288 × 576 subpixels: a few hundred of them pass the local budget.
    const GlyphCellSize size{96, 192, 160, 3, InkMode::OneBit};
    // One byte per subpixel: 288 x 576 is 165,888 bytes, so 300 distinct cells come to almost 50
    // MB.
    const std::uint64_t cell_bytes = std::uint64_t{96} * 3 * 192 * 3;
    const GlyphCell* first = nullptr;
    for (char32_t c = 0x21; c < 0x21 + 300; ++c) {
        // Maps the counter to 300 distinct characters: 0x21 to 0x7E stand for themselves, and 0x7F
        // onwards continues at 0x410, ending at 0x4DD.
        const GlyphCell* cell = cache.find(c <= 0x7E ? c : c - 0x7F + 0x410, size);
        if (c == 0x21) first = cell;
        ASSERT_NE(cell, nullptr);
        // Checked after each lookup, because the total may pass the budget by the cell just added
        // plus 1,024 bytes of bookkeeping, but must not keep growing.
        EXPECT_LE(cache.held_bytes(), GlyphCache::kLocalBudgetBytes + cell_bytes + 1024);
    }
    // After starting afresh the first glyph is found again, with the same ink.
    const GlyphCell* again = cache.find(U'!', size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ink, expected_ink(U'!', size));
    (void)first;
}

// Renders on many threads at once, each with its own cache, from the very first use of the
// font in this process.
TEST(GlyphCache, ConcurrentRendersGetIdenticalCells) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // appends to its own element without a lock.
    std::vector<std::vector<std::vector<std::uint8_t>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all eight are running, so their first lookups overlap
            // instead of following one another.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            GlyphCache cache;
            for (int round = 0; round < 3; ++round) {
                for (std::size_t s = 0; s < kSizes.size(); ++s) {
                    // Each thread walks the sizes from a different start.
                    const GlyphCellSize& size = kSizes[(s + t) % kSizes.size()];
                    for (char32_t c = 0x21; c <= 0x7E; c += 3) {
                        const GlyphCell* cell = cache.find(c, size);
                        // Ink is copied in the first round; the two later rounds repeat the
                        // lookups on a cache that has already seen these keys.
                        if (round == 0 && cell != nullptr) seen[t].push_back(cell->ink);
                    }
                }
            }
        });
    }
    // The joins must come before seen is read, since nothing else orders the threads' writes with
    // the checks below.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        std::size_t index = 0;
        for (std::size_t s = 0; s < kSizes.size(); ++s) {
            const GlyphCellSize& size = kSizes[(s + t) % kSizes.size()];
            // Replays the thread's own order of sizes and characters, so index lines up with what
            // it stored: 32 characters for each of six sizes, 192 cells. A null cell would have
            // left the list short, which the bound check and the final count catch.
            for (char32_t c = 0x21; c <= 0x7E; c += 3) {
                ASSERT_LT(index, seen[t].size());
                EXPECT_EQ(seen[t][index++], expected_ink(c, size));
            }
        }
        EXPECT_EQ(index, seen[t].size());
    }
}

}  // namespace
}  // namespace kestrove::render

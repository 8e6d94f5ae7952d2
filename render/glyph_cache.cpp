/*
 * Looks glyph cells up in two levels. A render's GlyphCache::find tries its own size groups first,
 * then shared_glyph_cell, which turns away characters the font lacks and searches one process-wide
 * map. A miss there runs build_cell, which rasterises the glyph, applies the ink mode, finds the
 * inked rows and packs one-bit cells. Both levels hold cells as shared_ptr to const, so either can
 * drop all its entries at its byte budget without freeing cells that others still hold.
 */
#include "render/glyph_cache.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "render/font.h"
#include "render/saturating.h"

namespace kestrove::render {

namespace {

struct CellKey {
    char32_t character;
    GlyphCellSize size;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
    std::size_t operator()(const CellKey& key) const {
        std::uint64_t h = key.character;
        // The shifts of h make the order of the fields count, so a 12 × 24 cell and a 24 × 12 cell
        // normally hash apart. Equality compares whole keys, so a collision costs time but cannot
        // return the wrong cell.
        const auto mix = [&h](std::uint64_t value) {
            h ^= value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        };
        mix(key.size.width_dots);
        mix(key.size.height_dots);
        mix(key.size.baseline_dots);
        mix(key.size.scale);
        mix(static_cast<std::uint64_t>(key.size.ink));
        return static_cast<std::size_t>(h);
    }
};

std::shared_ptr<const GlyphCell> build_cell(char32_t character, const GlyphCellSize& size) {
    auto cell = std::make_shared<GlyphCell>();
    cell->width_px = sat_mul(size.width_dots, size.scale);
    cell->height_px = sat_mul(size.height_dots, size.scale);
    const GlyphCellGeometry geometry =
        glyph_cell_geometry(size.width_dots, size.height_dots, size.baseline_dots);
    cell->ink = rasterize_glyph(character, size.width_dots, size.height_dots, geometry, size.scale);
    bool any = false;
    const bool one_bit = size.ink == InkMode::OneBit;
    // The width in a local: a store through a byte pointer could change it, and the loops would
    // not vectorise.
    const std::uint32_t width = cell->width_px;
    if (one_bit) {
        // A cell too large to rasterise has a height but no bytes; the empty test keeps the loop
        // from reading past them.
        for (std::uint32_t row = 0; row < cell->height_px && !cell->ink.empty(); ++row) {
            std::uint8_t* begin = cell->ink.data() + static_cast<std::size_t>(row) * width;
            // Branch-free over the row, so that it vectorises.
            std::uint8_t row_ink = 0;
            for (std::uint32_t x = 0; x < width; ++x) {
                begin[x] = ink_value(begin[x], InkMode::OneBit);
                row_ink |= begin[x];
            }
            if (row_ink != 0) {
                // The top is set once, at the first inked row, while the bottom moves down with
                // each later one; blank rows between inked ones stay inside the range.
                if (!any) cell->ink_top_row = row;
                cell->ink_bottom_row = row + 1;
                any = true;
            }
        }
    } else if (width != 0) {
        // Coverage is the ink: only the blank rows above and below the ink are read, eight bytes at a time.
        const std::uint8_t* const ink = cell->ink.data();
        const std::size_t size_bytes = cell->ink.size();
        // memcpy reads the word at offsets that need not be aligned for a 64-bit load.
        const auto blank_word = [ink](std::size_t at) {
            std::uint64_t word = 0;
            std::memcpy(&word, ink + at, sizeof word);
            return word == 0;
        };
        // Whole blank words are skipped, then single bytes: with the first ink at byte 21, the
        // words at 0 and 8 are passed and bytes 16 to 20 are stepped over. At width 8 that gives
        // top row 21 / 8 = 2.
        std::size_t first = 0;
        while (first + 8 <= size_bytes && blank_word(first)) first += 8;
        while (first < size_bytes && ink[first] == 0) ++first;
        if (first < size_bytes) {
            // The byte at `first` holds ink, so the backward byte scan stops there at the latest
            // and needs no lower bound.
            std::size_t last = size_bytes;  // one past the last inked byte
            while (last >= first + 8 && blank_word(last - 8)) last -= 8;
            while (ink[last - 1] == 0) --last;
            cell->ink_top_row = static_cast<std::uint32_t>(first / width);
            // `last` is one past the ink, so 1 comes off before dividing: at width 8, last = 32
            // gives 31 / 8 + 1 = 4, where 32 / 8 + 1 would count a row too many.
            cell->ink_bottom_row = static_cast<std::uint32_t>((last - 1) / width + 1);
            any = true;
        }
    }
    cell->has_ink = any;
    if (any && size.ink == InkMode::OneBit) {
        const std::uint32_t row_bytes = (width + 7) / 8;
        cell->bits_row_bytes = row_bytes;
        // The zero fill matters: rows outside the inked range are not visited below, and the tail
        // loop only sets bits.
        cell->bits.assign(std::size_t{row_bytes} * cell->height_px, 0);
        for (std::uint32_t row = cell->ink_top_row; row < cell->ink_bottom_row; ++row) {
            const std::uint8_t* from = cell->ink.data() + static_cast<std::size_t>(row) * width;
            std::uint8_t* to = cell->bits.data() + static_cast<std::size_t>(row) * row_bytes;
            std::uint32_t x = 0;
            // The multiplication relies on the leftmost pixel being the lowest byte of the word.
            // Ink in that byte alone gives a top byte of 0x80, ink in the eighth byte alone gives
            // 0x01. On other byte orders the loop below packs the whole row.
            if constexpr (std::endian::native == std::endian::little) {
                // Eight ink bytes (0 or 255) at once: bit 0 of byte k moves to bit 7 - k of the top byte.
                for (; x + 8 <= width; x += 8) {
                    std::uint64_t eight = 0;
                    std::memcpy(&eight, from + x, sizeof eight);
                    to[x >> 3] = static_cast<std::uint8_t>(((eight & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56);
                }
            }
            // Packs the pixels left over: at width 12, x = 8 to 11 fill bits 7 to 4 of the second
            // byte.
            for (; x < width; ++x)
                if (from[x]) to[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    }
    return cell;
}

// A blank cell still counts sizeof(GlyphCell), so many spaces at different sizes also use up the
// budget.
std::uint64_t cell_bytes(const GlyphCell& cell) { return cell.ink.size() + cell.bits.size() + sizeof(GlyphCell); }

// The process-wide cache. Readers share the lock; a miss rasterises outside it.
class SharedCellCache {
public:
    static constexpr std::uint64_t kBudgetBytes = 64ULL << 20;

    std::shared_ptr<const GlyphCell> get(char32_t character, const GlyphCellSize& size) {
        const CellKey key{character, size};
        {
            std::shared_lock lock(mutex_);
            if (const auto it = cells_.find(key); it != cells_.end()) return it->second;
        }
        auto cell = build_cell(character, size);
        std::unique_lock lock(mutex_);
        // Another thread may have added the same cell while this one was rasterising. The stored
        // cell wins, so its bytes are counted once and later callers share it.
        if (const auto it = cells_.find(key); it != cells_.end()) return it->second;
        const std::uint64_t bytes = cell_bytes(*cell);
        // Such a cell would not fit even in an empty cache, so the caller gets it uncached and the
        // other entries are left alone.
        if (bytes > kBudgetBytes) return cell;
        // Starting afresh when full keeps the bound without bookkeeping per entry; renders
        // keep their own references to the cells they use.
        if (held_bytes_ + bytes > kBudgetBytes) {
            cells_.clear();
            held_bytes_ = 0;
        }
        cells_.emplace(key, cell);
        held_bytes_ += bytes;
        return cell;
    }

private:
    std::shared_mutex mutex_;
    std::unordered_map<CellKey, std::shared_ptr<const GlyphCell>, CellKeyHash> cells_;
    std::uint64_t held_bytes_ = 0;
};

SharedCellCache& shared_cache() {
    static SharedCellCache cache;
    return cache;
}

constexpr char32_t kLowCharacters = 512;

}  // namespace

std::shared_ptr<const GlyphCell> shared_glyph_cell(char32_t character, const GlyphCellSize& size) {
    // Tested first because rasterising would draw glyph 0 for a missing character, and that cell
    // would then be cached.
    if (!has_glyph(character)) return nullptr;
    return shared_cache().get(character, size);
}

// Finds or creates the group for a size. Consecutive lookups at one size stop at the first test;
// others search the list in order. Groups sit behind unique_ptr, so last_group_ stays valid when
// the vector grows.
GlyphCache::SizeGroup& GlyphCache::group_for(const GlyphCellSize& size) {
    if (last_group_ != nullptr && last_group_->size == size) return *last_group_;
    for (const auto& group : groups_) {
        if (group->size == size) {
            last_group_ = group.get();
            return *group;
        }
    }
    auto group = std::make_unique<SizeGroup>();
    group->size = size;
    group->low.resize(kLowCharacters);
    last_group_ = group.get();
    groups_.push_back(std::move(group));
    return *last_group_;
}

void GlyphCache::clear() {
    groups_.clear();
    // Must go with the groups: group_for reads through last_group_ before it looks at the list.
    last_group_ = nullptr;
    held_bytes_ = 0;
}

const GlyphCell* GlyphCache::find(char32_t character, const GlyphCellSize& size) {
    {
        // This reference ends with its block because clear() below may destroy the group; the
        // group is looked up again before storing.
        SizeGroup& group = group_for(size);
        if (character < kLowCharacters) {
            if (const auto& cell = group.low[character]) return cell.get();
        } else if (const auto it = group.high.find(character); it != group.high.end()) {
            return it->second.get();
        }
    }
    auto cell = shared_glyph_cell(character, size);
    // A missing glyph is not remembered, so asking again repeats the font check.
    if (!cell) return nullptr;
    const std::uint64_t bytes = cell_bytes(*cell);
    if (held_bytes_ + bytes > kLocalBudgetBytes) clear();
    held_bytes_ += bytes;
    SizeGroup& group = group_for(size);
    // Taken before the move below empties `cell`; the group's shared_ptr then keeps the pointer
    // valid.
    const GlyphCell* result = cell.get();
    if (character < kLowCharacters) {
        group.low[character] = std::move(cell);
    } else {
        group.high.emplace(character, std::move(cell));
    }
    return result;
}

}  // namespace kestrove::render

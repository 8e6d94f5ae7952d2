#pragma once
// Glyph cells ready to draw, and the caches that keep them.
//
// A glyph's coverage (render/font.h) depends only on the character, the cell size and the render
// scale, so finished cells are kept in a process-wide cache; each render fronts it with its own
// GlyphCache, so repeated glyphs take no lock.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kestrove::render {

// How coverage becomes ink.
enum class InkMode : std::uint8_t {
    OneBit,       // coverage of kInkThreshold or more is full ink (255), less is none
    Antialiased,  // any coverage above 0 is ink of its own value
};
inline constexpr InkMode ink_mode(bool antialias) {
    return antialias ? InkMode::Antialiased : InkMode::OneBit;
}
inline constexpr std::uint8_t kInkThreshold = 80;

// The ink a coverage byte leaves: 0 for none.
inline constexpr std::uint8_t ink_value(std::uint8_t coverage, InkMode mode) {
    if (mode == InkMode::Antialiased) return coverage;
    return coverage >= kInkThreshold ? 255 : 0;
}

// What a cached glyph cell depends on: the magnified cell, its baseline, the scale and the
// ink mode.
struct GlyphCellSize {
    std::uint32_t width_dots = 0;     // cell width × width magnification
    std::uint32_t height_dots = 0;    // cell height × height magnification
    std::uint32_t baseline_dots = 0;  // baseline × height magnification, from the cell top
    std::uint32_t scale = 1;          // subpixels per dot, 1 to 3
    InkMode ink = InkMode::OneBit;
    friend bool operator==(const GlyphCellSize&, const GlyphCellSize&) = default;
};

// A glyph ready to draw: the ink of each subpixel (ink_value of its coverage).
struct GlyphCell {
    std::uint32_t width_px = 0;   // width_dots × scale
    std::uint32_t height_px = 0;  // height_dots × scale
    // width_px × height_px bytes, top row first; 0 no ink. Empty for a cell larger than
    // kMaxGlyphCellBytes (has_ink is then false).
    std::vector<std::uint8_t> ink;
    // One-bit cells also keep their ink packed, bits_row_bytes per row (most significant bit
    // leftmost), so drawing them copies bytes instead of testing every subpixel. Empty otherwise.
    std::vector<std::uint8_t> bits;
    std::uint32_t bits_row_bytes = 0;
    bool has_ink = false;  // false: nothing to draw (a space, for instance)
    std::uint32_t ink_top_row = 0;     // first subpixel row holding ink (when has_ink)
    std::uint32_t ink_bottom_row = 0;  // one past the last subpixel row holding ink
};

// The cell of `character` at `size` from the process-wide cache, rasterised on first request;
// nullptr when the font has no glyph for the character. Thread-safe. The cache is bounded: when
// full it starts afresh, and cells already handed out stay valid with their holders.
std::shared_ptr<const GlyphCell> shared_glyph_cell(char32_t character, const GlyphCellSize& size);

// A render's own cache in front of the shared one: one per render, not thread-safe. Lookups of
// a glyph already seen take no lock and make no allocation.
class GlyphCache {
public:
    // The cell of `character` at `size`, or nullptr when the font has no glyph for it (the text
    // path then fails with MissingGlyph). The cell stays valid until the next find or the
    // cache's end.
    const GlyphCell* find(char32_t character, const GlyphCellSize& size);

    // Bytes of cells this cache holds on to; bounded by kLocalBudgetBytes (then it starts afresh).
    std::uint64_t held_bytes() const { return held_bytes_; }
    static constexpr std::uint64_t kLocalBudgetBytes = 32ULL << 20;

private:
    struct SizeGroup {
        GlyphCellSize size;
        // Cells of the first 512 code points by index; the rest in the map.
        std::vector<std::shared_ptr<const GlyphCell>> low;
        std::unordered_map<char32_t, std::shared_ptr<const GlyphCell>> high;
    };
    SizeGroup& group_for(const GlyphCellSize& size);
    void clear();

    std::vector<std::unique_ptr<SizeGroup>> groups_;
    SizeGroup* last_group_ = nullptr;
    std::uint64_t held_bytes_ = 0;
};

}  // namespace kestrove::render

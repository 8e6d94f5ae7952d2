#pragma once
// MonoSurface: an image measured in printer dots and stored in subpixels (scale x scale per
// dot). Sheets, the line buffer and symbol cells are all MonoSurfaces.
//
// Logically every subpixel is a byte, 0 white to 255 full ink. Without anti-aliasing only 0 and
// 255 occur, so the surface keeps one bit per subpixel (most significant bit leftmost, 1 = ink);
// with anti-aliasing it keeps one byte. Rows are stored in fixed chunks so a sheet grows without
// ever moving the rows it already has, and a chunk is made only when ink lands in it: blank paper
// (a long feed) costs no memory, whatever its length.
//
// A sheet's rows above the paper's position never change again (nothing moves the paper back), so
// the renderer seals them as it goes: they leave the chunks for the sheet's compressed row stream
// (render/surface/row_stream.h), the one its PNG is made of. A sheet thus holds only the rows it
// is still printing on, and a finished sheet holds its stream alone; reading its pixels decodes it.
// A rendered sheet's stream then moves into its PNG file (render/surface/png.h), which the
// surface reads from: the rows are held once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render/surface/row_stream.h"

namespace kestrove::render {

class MonoSurface {
public:
    MonoSurface() = default;
    // A surface of the given width, height 0 and no pixels.
    MonoSurface(std::uint32_t width_dots, std::uint32_t scale, bool antialias);

    MonoSurface(MonoSurface&&) noexcept = default;
    MonoSurface& operator=(MonoSurface&&) noexcept = default;
    MonoSurface(const MonoSurface& other);
    MonoSurface& operator=(const MonoSurface& other);

    std::uint32_t width_dots() const { return width_dots_; }
    std::uint32_t height_dots() const { return height_dots_; }
    std::uint32_t scale() const { return scale_; }
    bool antialias() const { return antialias_; }
    // Width in subpixels (width_dots * scale) and height in subpixel rows.
    std::uint32_t width_subpixels() const { return width_sub_; }
    std::uint64_t height_subpixels() const { return std::uint64_t{height_dots_} * scale_; }
    // Bytes of one stored row: (width_subpixels + 7) / 8 packed, or width_subpixels with anti-aliasing.
    std::size_t row_bytes() const { return row_bytes_; }

    // Grows to `rows` dot rows when shorter; new rows are white. Never shrinks.
    void grow_rows(std::uint32_t rows);
    // Height 0 again, keeping the width (and the storage, for reuse).
    void clear();
    // The same for a surface whose rows are all white still (nothing to wipe).
    void clear_white() { height_dots_ = 0; }

    // The byte value of one subpixel (0..255); 0 outside the surface.
    std::uint8_t subpixel(std::uint32_t x, std::uint64_t y) const;
    // Every subpixel as a byte, row after row from the top (the logical pixel layout).
    std::vector<std::uint8_t> pixels() const;

    // Stored row y (subpixel rows); y must be below height_subpixels() and not sealed (at or
    // below sealed_rows()). Reading a row of blank paper gives white bytes without storing them;
    // the writable form stores its chunk. `Rows` reads sealed rows too.
    const std::uint8_t* row(std::uint64_t y) const;
    std::uint8_t* row(std::uint64_t y);
    // How many rows from y on (at most to the bottom) are blank paper that no ink ever reached.
    // Rows that are white but stored count as not blank, and sealed rows too: 0 then.
    std::uint64_t unstored_rows_from(std::uint64_t y) const;

    // The subpixel rows above dot row `dot_row` are final: they move into the row stream (whole
    // chunks of them: the few rows above the position that share a chunk with it wait).
    void seal_rows_above(std::uint32_t dot_row);
    // The subpixel row from which seal_rows_above has rows to seal (they go a chunk at a time):
    // above it, sealing changes nothing.
    std::uint64_t next_seal_row() const { return ((sealed_rows_ >> chunk_shift_) + 1) << chunk_shift_; }
    // Every row is final: all go into the stream, which is closed. Writing afterwards is a broken
    // invariant; reading is not.
    void seal();
    bool sealed() const { return sealed_ != nullptr || !seal_error_.empty(); }
    // Subpixel rows already in the stream (the top ones).
    std::uint64_t sealed_rows() const { return sealed_rows_; }
    // The closed stream of a sealed surface (null if the compressor failed: seal_error() says why).
    std::shared_ptr<const SealedRows> sealed_stream() const { return sealed_; }
    const std::string& seal_error() const { return seal_error_; }
    // Moving a sealed surface's rows to a new home (the sheet's PNG file) without holding them
    // twice: the closed stream, when nothing else holds it (no copy of the surface, no Rows
    // reader), for the mover to empty as it copies; null otherwise. rehome_sealed_stream must
    // follow before the surface is read or copied.
    SealedRows* sole_sealed_stream();
    // The same rows as the sealed stream, their bytes kept elsewhere; the surface reads these
    // from now on.
    void rehome_sealed_stream(std::shared_ptr<SealedRows> rows);

    // Reads the stored rows of any surface, sealed or not, fastest from the top down. Keeps the
    // surface borrowed.
    class Rows {
    public:
        explicit Rows(const MonoSurface& surface);
        const std::uint8_t* row(std::uint64_t y);
        // As MonoSurface::subpixel.
        std::uint8_t subpixel(std::uint32_t x, std::uint64_t y);

    private:
        const MonoSurface& surface_;
        std::unique_ptr<RowDecoder> decoder_;
    };

    // Full ink in the dot rectangle (x, y, w, h), growing to y + h rows first; columns at or
    // beyond `clip_right_dots` or the width are left out.
    void fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                   std::uint32_t clip_right_dots);
    void fill_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        fill_rect(x, y, w, h, width_dots_);
    }

    enum class Ink : std::uint8_t { Darken, Lighten };
    // Applies `values` (0 = no ink) to subpixel row y from subpixel column x on, skipping
    // columns at or beyond `limit_x` (subpixels) or the width. Darken keeps the larger byte;
    // Lighten subtracts, not below 0. Without anti-aliasing any non-zero value is full ink.
    // The row must exist.
    void apply_ink_row(std::uint64_t y, std::uint32_t x, std::span<const std::uint8_t> values,
                       std::uint32_t limit_x, Ink ink);

    // The same for `count` values given as packed bits (most significant bit first, 1 = full
    // ink): the fast path of one-bit glyphs and raster images, a byte copy with a shift.
    void apply_bits_row(std::uint64_t y, std::uint32_t x, const std::uint8_t* bits, std::uint32_t count,
                        std::uint32_t limit_x, Ink ink);

    // Copies the ink of `cell` (same scale) with its top left corner at dot (x, y): grows to
    // y + cell height rows, keeps the darker byte, drops columns beyond the right edge.
    // A cell of height 0 changes nothing.
    void blit(const MonoSurface& cell, std::uint32_t x, std::uint32_t y);

    // True when no subpixel holds ink.
    bool blank() const;

private:
    void reserve_rows(std::uint64_t sub_rows);
    std::uint8_t* store_chunk(std::size_t index);
    std::size_t chunk_capacity_rows(std::size_t index) const {
        return index == 0 ? first_chunk_rows_ : chunk_rows_;
    }

    std::uint32_t width_dots_ = 0;
    std::uint32_t height_dots_ = 0;
    std::uint32_t scale_ = 1;
    bool antialias_ = false;
    std::uint32_t width_sub_ = 0;
    std::size_t row_bytes_ = 0;
    std::size_t chunk_rows_ = 1;        // subpixel rows per full chunk, a power of two
    std::uint32_t chunk_shift_ = 0;     // log2 of chunk_rows_
    std::size_t first_chunk_rows_ = 0;  // rows allocated in chunk 0 (it starts small)
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;  // null: every row of it is white
    // White bytes for reading unstored rows wider than the shared white row.
    std::unique_ptr<std::uint8_t[]> wide_white_row_;

    // Sealing: the open stream, the rows in it, and when closed the stream itself.
    std::unique_ptr<RowEncoder> encoder_;
    std::uint64_t sealed_rows_ = 0;
    // Shared by copies of the surface; emptied only by a mover that holds it alone.
    std::shared_ptr<SealedRows> sealed_;
    std::string seal_error_;
    // A chunk whose rows were sealed, kept for the next one the sheet needs.
    std::unique_ptr<std::uint8_t[]> spare_chunk_;
    // The decoder subpixel() reads sealed rows with, taken by one reader at a time (a reader
    // that finds it taken makes its own): reading stays safe from several threads.
    struct DecoderSlot {
        std::atomic<RowDecoder*> decoder{nullptr};
        ~DecoderSlot() { delete decoder.load(); }
    };
    std::unique_ptr<DecoderSlot> decoder_slot_;
    RowFormat row_format() const;
    void encode_rows(RowEncoder& encoder, std::uint64_t from, std::uint64_t to) const;
    void release_chunks_below(std::uint64_t sub_rows);
};

}  // namespace kestrove::render

#pragma once
// The compressed form of a sheet's rows: the zlib stream of its PNG scanlines. A sheet's rows go
// into it as soon as nothing can change them any more (the paper only moves forward), so a
// finished row costs what its PNG costs instead of a byte (or a bit) per subpixel; the PNG file
// is this stream wrapped in chunks. RowDecoder gives the rows back for whoever reads pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render/result.h"

namespace kestrove::render {

// Takes a sheet's stream piece by piece instead of the sheet keeping it: the sheet's PNG file
// being written (render/surface/png.h). The pieces come in stream order, each once.
class StreamDrain {
public:
    virtual ~StreamDrain() = default;
    // The next finished piece of the stream; its bytes are reused once this returns.
    virtual void piece(std::span<const std::uint8_t> bytes) = 0;
    // The stream is whole and holds `rows` rows: an empty text, or why the sheet's file cannot
    // be finished.
    virtual std::string end(std::uint64_t rows) = 0;
};

// A zlib stream kept in pieces, so that it grows without moving what it holds.
struct StreamPieces {
    struct Piece {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };
    std::vector<Piece> pieces;
    std::uint64_t size = 0;
    // Set before the first byte: each piece goes to the drain as soon as the next one is needed,
    // and its room is used again, so the stream holds one piece at a time. The pieces end where
    // they would end if they were kept.
    StreamDrain* drain = nullptr;
    std::size_t drained_room = 0;  // what the one piece of a drained stream has room for

    void append(const std::uint8_t* data, std::size_t size);
    // Room for at least `at_least` bytes at the end of the last piece; `commit` takes what was used.
    std::uint8_t* room(std::size_t at_least, std::size_t& available);
    void commit(std::size_t used);
    // Gives back the unused end of the last piece.
    void trim();
    // Hands the last piece to the drain (a drained stream's end).
    void drain_last();
};

// Rows as the surface stores them (1 or 255 = ink), the stream as PNG scanlines (white = 1 or
// 255, padding bits 0), the geometry both share.
struct RowFormat {
    std::uint32_t width_subpixels = 0;
    std::size_t row_bytes = 0;  // stored bytes of one row
    bool antialias = false;
    std::uint32_t scale = 1;  // subpixels per dot each way
};

// A finished stream: the rows it holds and whether any of them holds ink.
struct SealedRows {
    RowFormat format;
    StreamPieces stream;
    std::uint64_t rows = 0;
    bool inked = false;
    // The stream's bytes when they live elsewhere (in the IDAT chunks of the sheet's PNG file,
    // which `home` keeps alive), in order; `stream` is empty then.
    std::shared_ptr<const void> home;
    std::vector<std::span<const std::uint8_t>> home_parts;
    // The stream went to a drain as it was made: its rows cannot be read back.
    bool drained = false;
};

class RowEncoder {
public:
    // `drain`, when given, takes the stream as it is made (it must outlive the encoder).
    explicit RowEncoder(const RowFormat& format, StreamDrain* drain = nullptr);
    ~RowEncoder();
    RowEncoder(const RowEncoder&) = delete;
    RowEncoder& operator=(const RowEncoder&) = delete;

    // Appends one stored row (row_bytes bytes).
    void row(const std::uint8_t* stored);
    // Appends `count` white rows that were never stored.
    void blank_rows(std::uint64_t count);
    std::uint64_t rows() const { return rows_; }
    // Whether any row so far holds ink.
    bool inked() const;
    // Ends the stream (and tells the drain). The encoder is spent afterwards; a compressor
    // failure on any row, or the drain's, is reported here.
    Result<SealedRows, std::string> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint64_t rows_ = 0;
};

// Reads the stored rows back out of a sealed stream, fastest from the top down (going back
// starts over from the top).
class RowDecoder {
public:
    explicit RowDecoder(std::shared_ptr<const SealedRows> rows);
    ~RowDecoder();
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;
    // Stored row y, valid until the next call; y must be below the stream's row count. A stream
    // that does not decode (never the case for one RowEncoder wrote) or went to a drain is a
    // broken invariant.
    const std::uint8_t* row(std::uint64_t y);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrove::render

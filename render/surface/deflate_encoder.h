#pragma once
// A raw deflate encoder made for the rows of 0 and 255 only that images, bars and QR codes give
// an anti-aliased sheet, and for the packed-bit rows of one-bit sheets. Four bytes of 0 and 255
// say little (ISA-L's one position per hash of 4 bytes keeps missing their long matches), so
// their hash takes one bit of each of the next 32 bytes; four bytes of packed bits are 32 pixels
// and are hashed as they are. Before the hash the byte before (the cheapest distance), the last
// match's distance and the row above are tried; after it, for 0 and 255, a few rows up at the
// same column; a match of 0 and 255 is taken only where it costs fewer bits than its bytes as the
// last block's literals, and after a long stretch without one only some positions are searched
// (dithered and random pictures). A greedy parse for 0 and 255, one step of lazy matching for
// packed bits; rows equal to the one above can be given as such. Blocks take dynamic Huffman codes built from their
// own symbol counts (fixed codes or stored bytes where smaller). Any bytes compress correctly,
// only less well. Plain C++, the same on every platform; the caller keeps the zlib header and the
// Adler-32.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/surface/row_stream.h"

namespace kestrove::render {

class DeflateEncoder {
public:
    enum class Flush {
        None,    // compress what is held as it fills
        Full,    // end on a byte boundary and forget the history: a sync point for blocks of others
        Finish,  // the last block
    };

    // What the rows hold: bytes of 0 and 255, or pixels packed eight to a byte.
    enum class Samples { Bilevel, Bits };

    // `line`: the bytes from a position to the same column of the row above (0: no rows);
    // `skip_ends_at`: the length of match that ends the skipping after a stretch of rows of 0 and
    // 255 without matches (0: 32 bytes).
    DeflateEncoder(StreamPieces& out, std::uint32_t line, Samples samples = Samples::Bilevel, std::uint32_t skip_ends_at = 0);
    ~DeflateEncoder();
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    // Appends `size` bytes of input; what is compressed goes to `out`. After Finish the stream
    // is complete and the encoder is spent.
    void feed(const std::uint8_t* data, std::size_t size, Flush flush);
    // Appends `count` copies of the last `line` bytes (rows equal to the one above), as matches
    // at that distance without a search. A whole line must have been fed since the last full
    // flush, and `line` must be within the 32 KiB window.
    void repeat_line(std::uint64_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrove::render

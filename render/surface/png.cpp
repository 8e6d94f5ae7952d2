#include "render/surface/png.h"

#include <zlib.h>
#if KESTROVE_DEFLATE_ISAL
#include <isa-l/crc.h>
#endif

#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace kestrove::render {

namespace {

// The chunk CRC (zlib's CRC-32), going on from `crc`: ISA-L's folding one where it is built,
// several times faster on a sheet's IDAT chunks.
std::uint32_t chunk_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if KESTROVE_DEFLATE_ISAL
    return crc32_gzip_refl(crc, data, size);
#else
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
#endif
}

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Signature and IHDR, before the first IDAT.
constexpr std::size_t kHeadBytes = 8 + 12 + 13;

void put_be32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24), out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8), out[3] = static_cast<std::uint8_t>(v);
}

// A chunk's length and type.
void put_chunk_head(std::uint8_t* out, std::uint32_t size, const char (&type)[5]) {
    put_be32(out, size);
    std::memcpy(out + 4, type, 4);
}

std::uint8_t* put_chunk(std::uint8_t* out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    put_chunk_head(out, static_cast<std::uint32_t>(size), type);
    if (size) std::memcpy(out + 8, data, size);
    put_be32(out + 8 + size, chunk_crc(0, out + 4, size + 4));
    return out + 12 + size;
}

// The signature and IHDR: grey, the bit depth, deflate, adaptive filtering, no interlace.
std::uint8_t* put_head(std::uint8_t* out, std::uint32_t width, std::uint32_t height, bool grey8) {
    std::memcpy(out, kSignature, 8);
    std::uint8_t header[13];
    put_be32(header, width);
    put_be32(header + 4, height);
    const std::uint8_t rest[5] = {static_cast<std::uint8_t>(grey8 ? 8 : 1), 0, 0, 0, 0};
    std::memcpy(header + 8, rest, 5);
    return put_chunk(out + 8, "IHDR", header, sizeof header);
}

// The tallest image the file's header can say (PNG's 2^31 - 1, rounded down to rows).
bool too_tall(std::uint64_t height) { return height > std::numeric_limits<std::uint32_t>::max() / 2; }

// The bytes of the zlib stream, in order, wherever they are kept.
std::vector<std::span<const std::uint8_t>> parts_of(const SealedRows& rows) {
    if (rows.home) return rows.home_parts;
    std::vector<std::span<const std::uint8_t>> parts;
    parts.reserve(rows.stream.pieces.size());
    for (const auto& piece : rows.stream.pieces) parts.emplace_back(piece.data.get(), piece.size);
    return parts;
}

// The most a chunk may hold (PNG's 2^31 - 1 bytes): the row stream goes into as few IDAT chunks
// as that allows, each a run of whole parts, so a file costs 12 bytes a chunk, not a part.
constexpr std::uint64_t kMaxChunkBytes = 0x7fffffff;

// Signature, IHDR, the parts of the row stream in IDAT chunks (none for an empty stream), IEND.
class PngLayout {
public:
    PngLayout(std::uint32_t width, std::uint32_t height, bool grey8, std::span<const std::span<const std::uint8_t>> parts)
        : width_(width), height_(height), grey8_(grey8), parts_(parts) {
        size_ = kHeadBytes + 12;
        std::uint64_t chunk = 0;
        for (const auto& part : parts_) {
            if (part.empty()) continue;
            if (chunk == 0 || chunk + part.size() > kMaxChunkBytes) {
                size_ += 12;
                chunk = 0;
            }
            chunk += part.size();
            size_ += part.size();
        }
    }
    std::size_t size() const { return size_; }

    // Writes the file to `out` (size() bytes). `copied(i, payload)` follows the copy of part i,
    // `payload` being where its bytes now are in `out`.
    template <class Copied>
    void write(std::uint8_t* out, Copied copied) const {
        out = put_head(out, width_, height_, grey8_);
        std::uint8_t* chunk = nullptr;  // the open IDAT's head
        std::uint64_t chunk_size = 0;
        std::uint32_t crc = 0;
        const auto close = [&] {
            if (!chunk) return;
            put_be32(chunk, static_cast<std::uint32_t>(chunk_size));
            put_be32(out, crc);
            out += 4;
            chunk = nullptr;
        };
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const auto part = parts_[i];
            if (part.empty()) {
                copied(i, std::span<const std::uint8_t>());
                continue;
            }
            if (chunk && chunk_size + part.size() > kMaxChunkBytes) close();
            if (!chunk) {
                chunk = out;
                put_chunk_head(out, 0, "IDAT");
                crc = chunk_crc(0, out + 4, 4);
                out += 8;
                chunk_size = 0;
            }
            std::memcpy(out, part.data(), part.size());
            crc = chunk_crc(crc, out, part.size());
            copied(i, std::span<const std::uint8_t>(out, part.size()));
            out += part.size();
            chunk_size += part.size();
        }
        close();
        put_chunk(out, "IEND", nullptr, 0);
    }

private:
    std::uint32_t width_, height_;
    bool grey8_;
    std::span<const std::span<const std::uint8_t>> parts_;
    std::size_t size_ = 0;
};

// Why the sheet cannot be encoded, if it cannot.
std::string unencodable(const MonoSurface& sheet) {
    if (sheet.width_dots() == 0 || sheet.height_dots() == 0) return "image has no pixels";
    if (too_tall(sheet.height_subpixels())) return "image is too tall";
    if (sheet.sealed() && !sheet.sealed_stream()) return sheet.seal_error();
    if (sheet.sealed() && sheet.sealed_stream()->drained) return "the sheet's file went to its sink";
    if (!sheet.sealed() && sheet.sealed_rows() > 0) return "the sheet is still being printed";
    return "";
}

// The rows of a surface that was never sealed (not a renderer's sheet), through an encoder of
// their own.
Result<SealedRows, std::string> encode_rows(const MonoSurface& sheet) {
    RowEncoder encoder(RowFormat{sheet.width_subpixels(), sheet.row_bytes(), sheet.antialias(), sheet.scale()});
    const std::uint64_t height = sheet.height_subpixels();
    for (std::uint64_t y = 0; y < height;) {
        if (const std::uint64_t blank = sheet.unstored_rows_from(y)) {
            encoder.blank_rows(blank);
            y += blank;
        } else {
            encoder.row(sheet.row(y));
            ++y;
        }
    }
    return encoder.finish();
}

std::vector<std::uint8_t> file_of(const MonoSurface& sheet, const SealedRows& rows) {
    const auto parts = parts_of(rows);
    const PngLayout layout(sheet.width_subpixels(), static_cast<std::uint32_t>(sheet.height_subpixels()),
                           sheet.antialias(), parts);
    std::vector<std::uint8_t> out(layout.size());
    layout.write(out.data(), [](std::size_t, std::span<const std::uint8_t>) {});
    return out;
}

struct SharedFile {
    SharedBuffer png;
    std::vector<std::span<const std::uint8_t>> payloads;  // where the stream's parts are in it
};

// The file of `rows`; `release`, when given, is their stream, each piece of which is freed as
// soon as it is copied.
SharedFile shared_file_of(const MonoSurface& sheet, const SealedRows& rows, StreamPieces* release) {
    const auto parts = parts_of(rows);
    const PngLayout layout(sheet.width_subpixels(), static_cast<std::uint32_t>(sheet.height_subpixels()),
                           sheet.antialias(), parts);
    std::shared_ptr<std::uint8_t[]> bytes = std::make_shared_for_overwrite<std::uint8_t[]>(layout.size());
    SharedFile file;
    file.payloads.reserve(parts.size());
    layout.write(bytes.get(), [&](std::size_t i, std::span<const std::uint8_t> payload) {
        file.payloads.push_back(payload);
        if (release) release->pieces[i].data.reset();
    });
    file.png = SharedBuffer(std::move(bytes), layout.size());
    return file;
}

// The file written as the stream is made, as PngLayout lays it out: the head once the first
// bytes come (with height 0 until the end), the pieces in IDAT chunks whose lengths are written
// when each closes, IEND, and then the head again with the height.
class PngStreamWriter final : public StreamDrain {
public:
    PngStreamWriter(PngSink& sink, std::uint32_t width, bool grey8) : sink_(sink), width_(width), grey8_(grey8) {}

    void piece(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return;
        start();
        if (chunk_open_ && chunk_size_ + bytes.size() > kMaxChunkBytes) close_chunk();
        if (!chunk_open_) {
            std::uint8_t head[8];
            put_chunk_head(head, 0, "IDAT");
            chunk_at_ = written_;
            append(head);
            crc_ = chunk_crc(0, head + 4, 4);
            chunk_size_ = 0;
            chunk_open_ = true;
        }
        append(bytes);
        crc_ = chunk_crc(crc_, bytes.data(), bytes.size());
        chunk_size_ += bytes.size();
    }

    std::string end(std::uint64_t rows) override {
        if (too_tall(rows)) return "image is too tall";
        if (width_ == 0 || rows == 0) return "image has no pixels";
        start();
        close_chunk();
        std::uint8_t tail[12];
        put_chunk(tail, "IEND", nullptr, 0);
        append(tail);
        std::uint8_t head[kHeadBytes];
        put_head(head, width_, static_cast<std::uint32_t>(rows), grey8_);
        sink_.overwrite(0, head);
        return "";
    }

private:
    void start() {
        if (started_) return;
        started_ = true;
        std::uint8_t head[kHeadBytes];
        put_head(head, width_, 0, grey8_);
        append(head);
    }
    void append(std::span<const std::uint8_t> bytes) {
        sink_.append(bytes);
        written_ += bytes.size();
    }
    // The open chunk's CRC after it, and its length in its head.
    void close_chunk() {
        if (!chunk_open_) return;
        chunk_open_ = false;
        std::uint8_t crc[4];
        put_be32(crc, crc_);
        append(crc);
        std::uint8_t length[4];
        put_be32(length, static_cast<std::uint32_t>(chunk_size_));
        sink_.overwrite(chunk_at_, length);
    }

    PngSink& sink_;
    std::uint32_t width_;
    bool grey8_;
    bool started_ = false;
    std::uint64_t written_ = 0;
    bool chunk_open_ = false;
    std::uint64_t chunk_at_ = 0;
    std::uint64_t chunk_size_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace

std::unique_ptr<StreamDrain> png_file_writer(PngSink& sink, std::uint32_t width_subpixels, bool antialias) {
    return std::make_unique<PngStreamWriter>(sink, width_subpixels, antialias);
}

Result<std::vector<std::uint8_t>, std::string> encode_sheet_png(const MonoSurface& sheet) {
    if (std::string why = unencodable(sheet); !why.empty()) return Unexpected(std::move(why));
    if (sheet.sealed()) return file_of(sheet, *sheet.sealed_stream());
    auto rows = encode_rows(sheet);
    if (!rows) return Unexpected(std::move(rows).error());
    return file_of(sheet, *rows);
}

Result<SharedBuffer, std::string> encode_sheet_png_sharing_rows(MonoSurface& sheet) {
    if (std::string why = unencodable(sheet); !why.empty()) return Unexpected(std::move(why));
    if (!sheet.sealed()) {
        auto rows = encode_rows(sheet);
        if (!rows) return Unexpected(std::move(rows).error());
        return shared_file_of(sheet, *rows, &rows->stream).png;
    }
    SealedRows* sole = sheet.sole_sealed_stream();
    // Shared, or already in a file: a copy.
    if (!sole || sole->home) return shared_file_of(sheet, *sheet.sealed_stream(), nullptr).png;
    // Made before the pieces are freed: running out of memory then leaves the surface whole.
    auto home = std::make_shared<SealedRows>();
    SharedFile file = shared_file_of(sheet, *sole, &sole->stream);
    home->format = sole->format;
    home->rows = sole->rows;
    home->inked = sole->inked;
    home->home = file.png.owner();
    home->home_parts = std::move(file.payloads);
    sheet.rehome_sealed_stream(std::move(home));
    return std::move(file.png);
}

}  // namespace kestrove::render

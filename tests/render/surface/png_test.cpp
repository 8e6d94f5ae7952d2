// The PNG of every sheet decodes to the same pixels as the encoder of release 0.5.0 gave, over
// the benchmark fixtures and the committed render fuzz seeds, at scales 1 and 3, with and
// without anti-aliasing. The encoder may change its stream (compression, blocks, chunk split);
// the pixels may not. tests/render/surface/png_pixels.txt holds the expected table: one line per
// sheet (or per failed render) with the image size and the CRC-32 of its decoded 8-bit rows.
// KESTROVE_WRITE_PNG_PIXELS=PATH writes the table the current code gives to PATH instead.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "render/surface/png.h"
#include "render/trace.h"
#include "tests/render/render_fixture.h"

namespace kestrove::render {
namespace {

namespace fs = std::filesystem;
using testing::test_profile;

struct Case {
    std::string name;
    std::vector<std::uint8_t> stream;
    bool narrow = false;  // on a 380-dot profile, whose rows end inside a byte
};

// The test profile with every code page number given a table, so that the seeds' ESC t
// selections print (the receipt's code page 2 is CP737, as on the catalog's reference printer).
PrinterProfile wide_profile() {
    static constexpr const char* kTables[] = {"CP437", "CP850", "CP737", "CP852", "CP866", "CP1252", "CP1251", "CP858"};
    PrinterProfile p = test_profile();
    for (int page = 0; page < 256; ++page) p.code_pages[static_cast<std::uint8_t>(page)] = kTables[page % 8];
    return p;
}

PrinterProfile narrow_profile() {
    PrinterProfile p = wide_profile();
    p.id = "narrow-printer";
    p.geometry.printable_width_dots = 380;
    return p;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"receipt-576", bench::typical_receipt(576)});
    out.push_back({"receipt-380", bench::typical_receipt(380), true});
    out.push_back({"feeds-45x255", bench::feeds_45x255()});
    out.push_back({"thirty-two-sheets", bench::thirty_two_sheets()});
    out.push_back({"repeated-qr", bench::repeated_qr(40)});
    out.push_back({"overprinted-text", bench::overprinted_text_1mib()});
    // Ink after a long blank run, and blank runs between inked rows, on a row that ends mid-byte.
    bench::Stream gaps;
    gaps.bytes({0x1b, '@'}).text("top\n").bytes({0x1b, 'd', 200}).raster(47, 300).bytes({0x1b, 'd', 90});
    gaps.text("bottom line\n").bytes({0x1b, 'J', 7}).text("_\n");
    out.push_back({"gaps-380", gaps.data, true});
    // The fuzz seeds' streams (their first two bytes choose a catalog profile and options there).
    const fs::path corpus = fs::path(KESTROVE_SOURCE_DIR) / "fuzz" / "corpus";
    std::vector<fs::path> seeds;
    for (const auto& dir : fs::directory_iterator(corpus))
        if (dir.is_directory() && dir.path().filename().string().rfind("render", 0) == 0)
            for (const auto& f : fs::directory_iterator(dir.path()))
                if (f.is_regular_file()) seeds.push_back(f.path());
    std::sort(seeds.begin(), seeds.end());
    for (const auto& path : seeds) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.size() < 2) continue;
        bytes.erase(bytes.begin(), bytes.begin() + 2);
        const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
        out.push_back({name, bytes});
        out.push_back({name + "@380", bytes, true});
    }
    return out;
}

struct Reader {
    std::span<const std::uint8_t> png;
    std::size_t at = 8;
    std::string error;
};

void read_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->at + length > r->png.size()) png_error(png, "PNG ends early");
    std::memcpy(data, r->png.data() + r->at, length);
    r->at += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->error = message ? message : "libpng error";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The chunk types in file order, runs of one type counted once ("IHDR IDAT IEND").
std::string chunk_layout(std::span<const std::uint8_t> png) {
    std::string out;
    std::string last;
    for (std::size_t p = 8; p + 12 <= png.size();) {
        const std::uint32_t length = be32(&png[p]);
        std::string type(reinterpret_cast<const char*>(&png[p + 4]), 4);
        if (type != last) out += (out.empty() ? "" : " ") + type;
        last = type;
        p += 12 + std::size_t{length};
    }
    return out;
}

// How many chunks the file has.
std::size_t chunk_count(std::span<const std::uint8_t> png) {
    std::size_t count = 0;
    for (std::size_t p = 8; p + 12 <= png.size(); ++count) p += 12 + std::size_t{be32(&png[p])};
    return count;
}

// Decodes the image one row at a time to one byte per pixel (0 black, 255 white), handing each
// row to `visit`, so that tall sheets cost one row. "" or the decoder's complaint.
template <typename Visit>
std::string decode_rows(std::span<const std::uint8_t> png, png_uint_32& width, png_uint_32& height, int& depth,
                        Visit visit) {
    Reader reader{png, 8, {}};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    png_infop info = png_create_info_struct(p);
    std::vector<std::uint8_t> row;
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return "undecodable: " + reader.error;
    }
    png_set_user_limits(p, 0x7fffffffU, 0x7fffffffU);
    png_set_chunk_malloc_max(p, 0);
    png_set_read_fn(p, &reader, read_bytes);
    png_set_sig_bytes(p, 8);
    png_read_info(p, info);
    width = png_get_image_width(p, info), height = png_get_image_height(p, info);
    depth = png_get_bit_depth(p, info);
    if (png_get_color_type(p, info) != PNG_COLOR_TYPE_GRAY || png_get_interlace_type(p, info) != PNG_INTERLACE_NONE)
        png_error(p, "not a plain greyscale image");
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(p);
    png_read_update_info(p, info);
    row.resize(png_get_rowbytes(p, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(p, row.data(), nullptr);
        visit(y, row);
    }
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return "";
}

// An anti-aliased sheet's PNG decoded row by row against 255 minus its subpixels: the image
// size, how many rows differ, the file's size, and "" or what failed.
struct GreyRows {
    png_uint_32 width = 0, height = 0;
    std::uint64_t wrong_rows = 0;
    std::size_t png_bytes = 0;
    std::string error;
};
GreyRows grey_rows_of_png(const MonoSurface& s) {
    GreyRows out;
    const auto png = encode_sheet_png(s);
    if (!png) {
        out.error = png.error();
        return out;
    }
    out.png_bytes = png->size();
    int depth = 0;
    out.error = decode_rows(*png, out.width, out.height, depth, [&](png_uint_32 y, const std::vector<std::uint8_t>& row) {
        for (std::uint32_t x = 0; x < row.size(); ++x)
            if (row[x] != 255 - s.subpixel(x, y)) {
                ++out.wrong_rows;
                break;
            }
    });
    return out;
}

// "WxH depth crc": the image size, bit depth and the CRC-32 of its decoded rows.
std::string pixel_digest(std::span<const std::uint8_t> png) {
    png_uint_32 width = 0, height = 0;
    int depth = 0;
    uLong crc = crc32(0, nullptr, 0);
    const std::string error = decode_rows(png, width, height, depth, [&crc](png_uint_32, const std::vector<std::uint8_t>& row) {
        crc = crc32(crc, row.data(), static_cast<uInt>(row.size()));
    });
    if (!error.empty()) return error;
    std::ostringstream out;
    out << width << "x" << height << " " << depth << " " << std::hex << crc;
    return out.str();
}

// The table lines of one case at one setting.
std::vector<std::string> lines_of(const Case& c, std::uint32_t scale, bool antialias) {
    const PrinterProfile profile = c.narrow ? narrow_profile() : wide_profile();
    std::ostringstream key;
    key << c.name << " scale " << scale << (antialias ? " aa" : " mono");
    auto result = render(c.stream, profile, testing::options(scale, antialias));
    if (!result) return {key.str() + " error " + result.error().message()};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < result->sheets.size(); ++i) {
        const auto& png = result->sheets[i].png;
        std::string line = key.str() + " sheet " + std::to_string(i + 1) + " " + pixel_digest(png);
        // Only the three critical chunks, ever.
        if (chunk_layout(png) != "IHDR IDAT IEND") line += " chunks " + chunk_layout(png);
        out.push_back(line);
    }
    return out;
}

TEST(SheetPng, DecodesToThePixelsOfTheFirstEncoder) {
    std::vector<std::string> got;
    for (const Case& c : cases())
        for (std::uint32_t scale : {1u, 3u})
            for (bool antialias : {false, true})
                for (auto& line : lines_of(c, scale, antialias)) got.push_back(std::move(line));

    if (const char* path = std::getenv("KESTROVE_WRITE_PNG_PIXELS"); path && *path) {
        std::ofstream out(path, std::ios::binary);
        for (const auto& line : got) out << line << "\n";
        GTEST_SKIP() << "wrote the table to " << path;
    }
    std::ifstream in(fs::path(KESTROVE_SOURCE_DIR) / "tests/render/surface/png_pixels.txt", std::ios::binary);
    ASSERT_TRUE(in) << "tests/render/surface/png_pixels.txt is missing";
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) expected.push_back(line);
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < expected.size() ? expected[i] : "(none)") << "line " << i + 1;
    }
}

// Sheets too tall to lay out whole are encoded row by row, blank paper as repeats of a white
// row: ink at the top, the bottom and between long blank runs, grey values, rows that end inside
// a byte, and blank runs of every length from one row up, all decode to the surface's values.
TEST(SheetPng, TallSheetsDecodeToTheirSubpixels) {
    for (bool aa : {true, false}) {
        // Over the size that is laid out whole: 999 x 90,000 grey bytes, 3,003 x 180,000 bits.
        MonoSurface s(aa ? 333 : 1001, 3, aa);
        s.grow_rows(aa ? 30000 : 60000);
        const std::uint32_t bottom = s.height_dots() - 1;
        for (std::uint32_t y : {0u, 1u, 3u, 4000u, 4001u, 4003u, 4006u, 4010u, 4015u, 20000u, bottom})
            s.fill_rect(y % 300, y, 7, 1);
        s.fill_rect(s.width_dots() - 1, 9000, 1, 1);  // the last column, beside the padding bits
        const std::vector<std::uint8_t> grey = {1, 127, 128, 254, 255, 0, 90};
        s.apply_ink_row(3 * 12000 + 1, 5, grey, s.width_subpixels(), MonoSurface::Ink::Darken);
        auto png = encode_sheet_png(s);
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ(chunk_layout(*png), "IHDR IDAT IEND");
        png_uint_32 width = 0, height = 0;
        int depth = 0;
        std::uint64_t wrong_rows = 0;
        const std::string error = decode_rows(*png, width, height, depth, [&](png_uint_32 y, const std::vector<std::uint8_t>& row) {
            const bool blank = s.unstored_rows_from(y) > 0;
            for (std::uint32_t x = 0; x < row.size(); ++x) {
                const std::uint8_t v = blank ? 0 : s.subpixel(x, y);
                const std::uint8_t want = aa ? static_cast<std::uint8_t>(255 - v) : (v >= 128 ? 0 : 255);
                if (row[x] != want) {
                    ++wrong_rows;
                    break;
                }
            }
        });
        ASSERT_EQ(error, "");
        EXPECT_EQ(width, s.width_subpixels());
        EXPECT_EQ(height, s.height_subpixels());
        EXPECT_EQ(depth, aa ? 8 : 1);
        EXPECT_EQ(wrong_rows, 0u) << "aa " << aa;
        // Blank paper costs a few bits per 258 bytes, not a copy of itself.
        EXPECT_LT(png->size(), (std::uint64_t{s.row_bytes()} + 1) * s.height_subpixels() / 100);
    }
}

// Blank paper between ink on a wide grey sheet (1,728 bytes a row) costs about 27 bits a row:
// matches at the row's distance would cost 9 extra bits per 258 bytes, 74 a row. Runs of every
// length around the block's threshold decode to white.
TEST(SheetPng, BlankRowsOfWideGreySheetsCostAFewBytesEach) {
    MonoSurface s(576, 3, true);
    s.grow_rows(8000);
    std::uint32_t y = 0;
    for (std::uint32_t gap : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 20u, 7000u}) {
        s.fill_rect((y * 7) % 500, y, 40, 1);
        y += 1 + gap;
    }
    s.fill_rect(3, s.height_dots() - 1, 9, 1);
    const GreyRows rows = grey_rows_of_png(s);
    ASSERT_EQ(rows.error, "");
    EXPECT_EQ(rows.height, 24000u);
    EXPECT_EQ(rows.wrong_rows, 0u);
    EXPECT_LT(rows.png_bytes, 4u * 24000u);
}

// Rows longer than deflate's 32 KiB window cannot repeat the row above: blank paper goes
// through the compressor like any row, and reads as white without being stored.
TEST(SheetPng, RowsWiderThanTheWindowDecodeToTheirSubpixels) {
    MonoSurface s(11000, 3, true);  // 33,000 grey bytes a row
    s.grow_rows(40);
    s.fill_rect(10990, 30, 10, 2);
    EXPECT_EQ(s.subpixel(5, 3), 0);
    const GreyRows rows = grey_rows_of_png(s);
    ASSERT_EQ(rows.error, "");
    EXPECT_EQ(rows.width, 33000u);
    EXPECT_EQ(rows.height, 120u);
    EXPECT_EQ(rows.wrong_rows, 0u);
    EXPECT_EQ(s.subpixel(32999, 90), 255);
}

}  // namespace
}  // namespace kestrove::render

namespace kestrove::render {
namespace {

// The renderer seals a sheet's rows as the paper moves on: they leave the pixel store for the
// compressed stream. The same marks made on a plain surface and on one sealed as it goes (ink
// at chunk edges, grey values, rows repeated 2 to 40 times, long blank runs between, rows that
// end inside a byte) read back the same through every reader, and both PNGs decode to them.
TEST(SheetPng, SealedRowsReadAsThePlainSurface) {
    for (std::uint32_t scale : {1u, 3u}) {
        for (bool aa : {true, false}) {
            const std::uint32_t width = aa ? 333 : 1001;
            MonoSurface plain(width, scale, aa), sealed(width, scale, aa);
            std::uint32_t y = 0;
            const std::vector<std::uint8_t> grey = {1, 127, 128, 254, 255, 0, 90, 33};
            for (int step = 0; step < 150; ++step) {
                const std::uint32_t h = 1 + step % 40;  // a bar: h dot rows alike
                for (MonoSurface* s : {&plain, &sealed}) {
                    s->fill_rect((step * 37) % width, y, 5 + step % 9, h);
                    s->apply_ink_row(std::uint64_t{y} * scale + scale - 1, (step * 11) % width, grey, s->width_subpixels(),
                                     MonoSurface::Ink::Darken);
                    s->fill_rect(width - 1, y + h, 1, 1);  // the last column, beside the padding bits
                }
                y += h + 1 + (step % 7 == 0 ? 700 : 0);  // now and then a long blank run
                for (MonoSurface* s : {&plain, &sealed}) s->grow_rows(y);
                sealed.seal_rows_above(y);
            }
            EXPECT_GT(sealed.sealed_rows(), 0u);
            sealed.seal();
            ASSERT_TRUE(sealed.sealed_stream()) << sealed.seal_error();
            ASSERT_EQ(sealed.height_subpixels(), plain.height_subpixels());
            EXPECT_FALSE(sealed.blank());

            MonoSurface::Rows rows(sealed);
            std::uint64_t wrong = 0;
            for (std::uint64_t r = 0; r < plain.height_subpixels(); ++r)
                wrong += std::memcmp(rows.row(r), plain.row(r), plain.row_bytes()) != 0;
            EXPECT_EQ(wrong, 0u) << "scale " << scale << " aa " << aa;
            // Reading out of order, and from a copy, which shares the stream.
            const MonoSurface copy = sealed;
            for (std::uint64_t r : {std::uint64_t{5000}, std::uint64_t{7}, plain.height_subpixels() - 1, std::uint64_t{0}})
                for (std::uint32_t x : {0u, 3u, plain.width_subpixels() - 1})
                    EXPECT_EQ(copy.subpixel(x, r), plain.subpixel(x, r)) << x << "," << r;

            auto from_plain = encode_sheet_png(plain);
            auto from_sealed = encode_sheet_png(sealed);
            ASSERT_TRUE(from_plain && from_sealed);
            EXPECT_EQ(chunk_layout(*from_sealed), "IHDR IDAT IEND");
            EXPECT_EQ(pixel_digest(*from_sealed), pixel_digest(*from_plain));
            png_uint_32 w = 0, h = 0;
            int depth = 0;
            std::uint64_t wrong_rows = 0;
            const std::string error = decode_rows(*from_sealed, w, h, depth, [&](png_uint_32 r, const std::vector<std::uint8_t>& row) {
                for (std::uint32_t x = 0; x < row.size(); ++x) {
                    const std::uint8_t v = plain.subpixel(x, r);
                    if (row[x] != (aa ? static_cast<std::uint8_t>(255 - v) : (v >= 128 ? 0 : 255))) {
                        ++wrong_rows;
                        break;
                    }
                }
            });
            ASSERT_EQ(error, "");
            EXPECT_EQ(wrong_rows, 0u);
        }
    }
}

// A rendered sheet is sealed as it is printed: a long, inked one at scale 3 holds only its
// stream when done, its PNG decodes to what the surface's readers give, and rows alike (a
// glyph eight times as tall, a raster image, bars) cost little.
TEST(SheetPng, RenderedTallSheetsDecodeToTheirReaders) {
    bench::Stream s;
    s.bytes({0x1b, '@'});
    for (int i = 0; i < 60; ++i) {
        s.bytes({0x1d, '!', i % 2 ? 0x07 : 0x00}).text("Wide and tall W line\n");
        if (i % 10 == 0) s.raster(40, 60);
        if (i % 15 == 0) s.bytes({0x1b, 'd', 40});
    }
    for (bool aa : {true, false}) {
        auto result = render(s.data, wide_profile(), testing::options(3, aa));
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(result->sheets.size(), 1u);
        const MonoSurface& sheet = result->sheets[0].surface;
        EXPECT_TRUE(sheet.sealed());
        EXPECT_EQ(sheet.sealed_rows(), sheet.height_subpixels());
        MonoSurface::Rows rows(sheet);
        png_uint_32 w = 0, h = 0;
        int depth = 0;
        std::uint64_t wrong_rows = 0, inked_rows = 0;
        const std::string error = decode_rows(result->sheets[0].png, w, h, depth, [&](png_uint_32 y, const std::vector<std::uint8_t>& row) {
            bool inked = false;
            for (std::uint32_t x = 0; x < row.size(); ++x) {
                const std::uint8_t v = rows.subpixel(x, y);
                inked |= v != 0;
                if (row[x] != (aa ? static_cast<std::uint8_t>(255 - v) : (v >= 128 ? 0 : 255))) {
                    ++wrong_rows;
                    break;
                }
            }
            inked_rows += inked;
        });
        ASSERT_EQ(error, "");
        EXPECT_EQ(h, sheet.height_subpixels());
        EXPECT_EQ(wrong_rows, 0u);
        EXPECT_GT(inked_rows, h / 3);
        EXPECT_EQ(sheet.pixels().size(), std::uint64_t{w} * h);
    }
}


// Ink that compresses badly, so that the stream takes several pieces: noise from a fixed seed.
std::uint8_t noise_byte(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
}

// A file in memory as a sink sees it; an overwrite past what was appended is a fault.
class MemoryPng final : public PngSink {
public:
    void append(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        ++appends_;
    }
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        ASSERT_LE(offset + bytes.size(), bytes_.size());
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t appends_ = 0;  // the head, a chunk's head, its pieces, its CRC, IEND
};

class MemorySinks final : public SheetSinks {
public:
    PngSink* sink_for(std::size_t index) override {
        EXPECT_EQ(index, files.size());  // each sheet once, in paper order
        files.push_back(std::make_unique<MemoryPng>());
        return files.back().get();
    }
    std::vector<std::unique_ptr<MemoryPng>> files;
};

// A render whose files go to sinks writes each sheet's file as the render in memory makes it, byte
// for byte, over every case of the pixel table (the fuzz seeds among them) and a noise picture
// of several stream pieces; its sheets keep their size but no file. The sheet begun after the
// last cut gets a sink and writes nothing to it. The trace's render does the same.
TEST(SheetPng, SinksGetTheFilesTheRenderKeepsInMemory) {
    std::vector<Case> all = cases();
    bench::Stream noise;
    noise.bytes({0x1b, '@'}).bytes({0x1d, 'v', '0', 0, 72, 0, 2000 & 0xff, 2000 >> 8});
    std::uint32_t seed = 11;
    for (int i = 0; i < 72 * 2000; ++i) noise.data.push_back(noise_byte(seed));
    noise.text("end\n").bytes({0x1d, 'V', 0});
    all.push_back({"noise", noise.data});
    std::size_t pieced = 0;
    for (const Case& c : all) {
        const PrinterProfile profile = c.narrow ? narrow_profile() : wide_profile();
        for (std::uint32_t scale : {1u, 3u})
            for (bool aa : {false, true}) {
                SCOPED_TRACE(c.name + " scale " + std::to_string(scale) + (aa ? " aa" : " mono"));
                const auto kept = render(c.stream, profile, testing::options(scale, aa));
                MemorySinks sinks;
                const auto sent = render(c.stream, profile, testing::options(scale, aa), sinks);
                ASSERT_EQ(kept.has_value(), sent.has_value());
                if (!kept) {
                    EXPECT_EQ(kept.error().message(), sent.error().message());
                    continue;
                }
                ASSERT_GE(sinks.files.size(), kept->sheets.size());
                for (std::size_t i = 0; i < kept->sheets.size(); ++i) {
                    const auto& file = sinks.files[i]->bytes_;
                    EXPECT_TRUE(std::ranges::equal(file, kept->sheets[i].png)) << "sheet " << i + 1;
                    EXPECT_TRUE(sent->sheets[i].png.empty());
                    EXPECT_EQ(sent->sheets[i].surface.height_dots(), kept->sheets[i].surface.height_dots());
                    EXPECT_EQ(sent->sheets[i].surface.width_dots(), kept->sheets[i].surface.width_dots());
                    EXPECT_EQ(chunk_count(file), 3u);
                    if (sinks.files[i]->appends_ > 5) ++pieced;
                }
                for (std::size_t i = kept->sheets.size(); i < sinks.files.size(); ++i)
                    EXPECT_TRUE(sinks.files[i]->bytes_.empty()) << "unfinished sheet " << i + 1;
            }
    }
    EXPECT_GT(pieced, 4u);  // files of several pieces, each drained as the next began

    MemorySinks traced_sinks;
    const auto traced = render_traced(noise.data, wide_profile(), testing::options(3, true), traced_sinks);
    const auto kept = render(noise.data, wide_profile(), testing::options(3, true));
    ASSERT_TRUE(traced && kept);
    ASSERT_EQ(kept->sheets.size(), 1u);
    EXPECT_TRUE(std::ranges::equal(traced_sinks.files[0]->bytes_, kept->sheets[0].png));
    EXPECT_EQ(traced->trace.sheet_count(), 1u);
}

// A rendered sheet's surface reads its rows from the IDAT chunks of its PNG file: its own stream
// is gone and every part it reads lies in the file. A copy of the sheet, and a copy of the surface
// alone, outlive the render's output (and the surface the file's other handles) and read the
// pixels the file decodes to.
TEST(SheetPng, RenderedSheetsReadTheirRowsFromTheirPng) {
    bench::Stream s;
    s.bytes({0x1b, '@'}).text("noise below\n");
    s.bytes({0x1d, 'v', '0', 0, 72, 0, 2000 & 0xff, 2000 >> 8});
    std::uint32_t seed = 7;
    for (int i = 0; i < 72 * 2000; ++i) s.data.push_back(noise_byte(seed));
    s.text("end\n");
    for (bool aa : {false, true}) {
        auto result = render(s.data, wide_profile(), testing::options(3, aa));
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(result->sheets.size(), 1u);
        const RenderedSheet& sheet = result->sheets[0];
        const auto rows = sheet.surface.sealed_stream();
        ASSERT_TRUE(rows);
        EXPECT_TRUE(rows->stream.pieces.empty());
        ASSERT_GT(rows->home_parts.size(), 1u);
        std::uint64_t payload = 0;
        for (const auto& part : rows->home_parts) {
            EXPECT_GE(part.data(), sheet.png.data());
            EXPECT_LE(part.data() + part.size(), sheet.png.data() + sheet.png.size());
            payload += part.size();
        }
        // The file is its signature, IHDR, IEND and these parts, one after another in one IDAT.
        EXPECT_EQ(payload + 8 + 25 + 12 + 12, sheet.png.size());
        EXPECT_EQ(chunk_count(sheet.png), 3u);
        for (std::size_t i = 1; i < rows->home_parts.size(); ++i)
            EXPECT_EQ(rows->home_parts[i].data(), rows->home_parts[i - 1].data() + rows->home_parts[i - 1].size());

        const std::vector<std::uint8_t> png(sheet.png.begin(), sheet.png.end());
        RenderedSheet copy = sheet;
        MonoSurface surface = sheet.surface;
        result->sheets.clear();
        result->sheets.shrink_to_fit();
        EXPECT_TRUE(std::ranges::equal(copy.png, png));
        const std::vector<std::uint8_t> pixels = copy.surface.pixels();
        copy = RenderedSheet{};
        EXPECT_EQ(surface.pixels(), pixels);
        auto again = encode_sheet_png(surface);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, png);
        png_uint_32 w = 0, h = 0;
        int depth = 0;
        std::uint64_t wrong_rows = 0;
        const std::string error = decode_rows(png, w, h, depth, [&](png_uint_32 y, const std::vector<std::uint8_t>& row) {
            for (std::uint32_t x = 0; x < row.size(); ++x) {
                const std::uint8_t v = pixels[std::size_t{y} * w + x];
                if (row[x] != (aa ? static_cast<std::uint8_t>(255 - v) : (v >= 128 ? 0 : 255))) {
                    ++wrong_rows;
                    break;
                }
            }
        });
        ASSERT_EQ(error, "");
        EXPECT_EQ(std::uint64_t{w} * h, pixels.size());
        EXPECT_EQ(wrong_rows, 0u) << "aa " << aa;
    }
}

// A sheet's rows move into its file only when nothing else holds its stream: a copy of the
// surface or an open reader keeps it, and then the file is a copy. Whichever way, and for a
// surface encoded twice or never sealed, the file has the plain encoder's bytes and every
// surface reads the same pixels.
TEST(SheetPng, SharingRowsWithTheFileKeepsWhatOthersHold) {
    enum class Before { Nothing, Copy, Reader, EncodeOnce, NoSeal };
    for (Before before : {Before::Nothing, Before::Copy, Before::Reader, Before::EncodeOnce, Before::NoSeal}) {
        SCOPED_TRACE(static_cast<int>(before));
        MonoSurface surface(1001, 1, false);
        std::uint32_t seed = 11;
        for (std::uint32_t y = 0; y < 1200; ++y) {
            surface.grow_rows(y + 1);
            std::uint8_t bits[126];
            for (auto& b : bits) b = noise_byte(seed);
            surface.apply_bits_row(y, 0, bits, 1001, 1001, MonoSurface::Ink::Darken);
            if (before != Before::NoSeal && y % 100 == 99) surface.seal_rows_above(y);
        }
        const auto plain = encode_sheet_png(surface);
        ASSERT_TRUE(plain) << plain.error();
        const std::vector<std::uint8_t> pixels = surface.pixels();
        if (before != Before::NoSeal) surface.seal();
        ASSERT_EQ(encode_sheet_png(surface).value(), *plain);

        std::optional<MonoSurface> copy;
        std::optional<MonoSurface::Rows> reader;
        if (before == Before::Copy) copy.emplace(surface);
        if (before == Before::Reader) reader.emplace(surface);
        if (before == Before::EncodeOnce) {
            ASSERT_TRUE(encode_sheet_png_sharing_rows(surface));
        }
        {
            auto shared = encode_sheet_png_sharing_rows(surface);
            ASSERT_TRUE(shared) << shared.error();
            EXPECT_TRUE(std::ranges::equal(*shared, *plain));
            if (before != Before::NoSeal) {
                const auto rows = surface.sealed_stream();
                const bool moved = before == Before::Nothing || before == Before::EncodeOnce;
                EXPECT_EQ(rows->home != nullptr, moved);
                EXPECT_EQ(rows->stream.pieces.empty(), moved);
                if (before == Before::Nothing) {
                    ASSERT_GT(rows->home_parts.size(), 1u);
                    EXPECT_EQ(rows->home_parts.front().data(), shared->data() + 8 + 25 + 8);
                }
            }
            if (reader) {
                for (std::uint64_t y : {std::uint64_t{0}, std::uint64_t{600}, std::uint64_t{1199}})
                    for (std::uint32_t x : {0u, 500u, 1000u}) EXPECT_EQ(reader->subpixel(x, y), pixels[y * 1001 + x]);
                reader.reset();
            }
        }
        EXPECT_EQ(surface.pixels(), pixels);
        if (copy) {
            EXPECT_EQ(copy->pixels(), pixels);
        }
        EXPECT_EQ(encode_sheet_png(surface).value(), *plain);
    }
}

}  // namespace
}  // namespace kestrove::render

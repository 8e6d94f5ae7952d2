// Bit images and raster graphics: the sheet's ink is compared dot for dot (every subpixel, at
// each render scale) with the bits that were sent.
#include <gtest/gtest.h>

#include <functional>

#include "render/trace.h"
#include "tests/render/graphics_checks.h"
#include "tests/render/render_fixture.h"
#include "tests/support/samples.h"

namespace kestrove::render {
namespace {

using namespace testing;

// Sends ESC *, GS v 0 and GS ( L / GS 8 L byte streams through the renderer and compares the
// resulting ink with dots worked out from the same bits. Small builders assemble the commands,
// raster_expected and column_expected model the ink, and sheet_matches compares the two down to
// the subpixel. Stored graphics take two commands in order, a store and then a print, and the
// print empties the buffer. Failing streams are checked by error variant, fields or exact message,
// and sample streams by rendering them with and without a trace.
bool bit(const Bytes& data, std::size_t row_start, std::uint32_t col) {
    return (data[row_start + col / 8] >> (7 - col % 8)) & 1;
}

// The raster rule: blocks of scale_x x scale_y from (x0, y0), clipped at `clip`; added to `e`.
Expected raster_expected(const Bytes& data, std::uint32_t width_bytes, std::uint32_t width_dots, std::uint32_t height,
                         std::uint32_t sx, std::uint32_t sy, std::uint32_t x0, std::uint32_t y0, std::uint32_t clip,
                         Expected e = {}) {
    // Walks width_dots and not the full row bytes, so padding bits after the width never become
    // expected ink. With x0 10 and sx 2, a set bit in column 3 gives dots 16 and 17. Only x is
    // clipped; rows grow as far as the picture goes. Passing an earlier result as e overlays
    // several pictures on one sheet.
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t c = 0; c < width_dots; ++c)
            if (bit(data, std::size_t{r} * width_bytes, c))
                for (std::uint32_t dy = 0; dy < sy; ++dy)
                    for (std::uint32_t dx = 0; dx < sx; ++dx)
                        if (x0 + c * sx + dx < clip) e.set(x0 + c * sx + dx, y0 + r * sy + dy);
    return e;
}

// Width is in bytes and height in dots, both low byte first: a height of 3000 is sent as 0xB8,
// 0x0B. The data is appended without a check against these, which lets tests send pictures that
// are cut short.
Bytes gs_v0(std::uint8_t m, std::uint16_t width_bytes, std::uint16_t height, const Bytes& data) {
    Bytes out = bytes({GS, 'v', '0', m, width_bytes & 0xFF, width_bytes >> 8, height & 0xFF, height >> 8});
    return out + data;
}

// The length is taken from the payload and has 16 bits, so a payload must stay under 65,536 bytes.
// Tests that need a wrong length write the command by hand.
Bytes gs_paren_l(const Bytes& payload) {
    return bytes({GS, '(', 'L', static_cast<int>(payload.size() & 0xFF), static_cast<int>(payload.size() >> 8)}) + payload;
}

// Ten parameter bytes come before the data, with bx at index 3, by at index 4 and the colour byte
// '1' at index 5; the failure table relies on these positions. Width is in dots here, unlike GS v
// 0, so a row takes the width divided by 8, rounded up, in bytes.
Bytes store_payload(std::uint8_t bx, std::uint8_t by, std::uint16_t width, std::uint16_t height, const Bytes& data) {
    return bytes({'0', 112, '0', bx, by, '1', width & 0xFF, width >> 8, height & 0xFF, height >> 8}) + data;
}

Bytes store_graphics(std::uint8_t bx, std::uint8_t by, std::uint16_t width, std::uint16_t height, const Bytes& data) {
    return gs_paren_l(store_payload(bx, by, width, height, data));
}

// Seven bytes: a payload length of 2, then '0' and function 50. Offsets expected in the tests are
// built from this size.
const Bytes kPrintGraphics = bytes({GS, '(', 'L', 2, 0, '0', 50});

// ---------------------------------------------------------------- GS v 0

TEST(RasterBitImage, EveryModeAndScalePaintsExactlyTheBits) {
    const std::uint32_t width_bytes = 5, height = 7;
    const Bytes data = pattern(width_bytes * height, 1);
    // Modes 48 to 51 are the ASCII digits for 0 to 3 and must scale alike. The low bit doubles the
    // width and the next bit doubles the height.
    const struct { std::uint8_t m; std::uint32_t sx, sy; } modes[] = {
        {0, 1, 1}, {1, 2, 1}, {2, 1, 2}, {3, 2, 2}, {48, 1, 1}, {49, 2, 1}, {50, 1, 2}, {51, 2, 2}};
    for (std::uint32_t scale : {1u, 2u, 3u})
        for (const auto& mode : modes) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " m " + std::to_string(mode.m));
            const Rendered r = run(gs_v0(mode.m, width_bytes, height, data), test_profile(), options(scale));
            ASSERT_TRUE(r.ok) << r.error;
            const MonoSurface& sheet = only_sheet(r);
            // The sheet ends with the picture's last row, 7 or 14 dots, with no line feed added
            // after it.
            EXPECT_EQ(sheet.height_dots(), height * mode.sy);
            EXPECT_TRUE(sheet_matches(sheet, raster_expected(data, width_bytes, width_bytes * 8, height, mode.sx, mode.sy,
                                                             0, 0, 576)));
        }
}

TEST(RasterBitImage, JustificationMarginAndPrintAreaPlaceAndClip) {
    const std::uint32_t width_bytes = 4, height = 5;  // 32 dots, 64 when doubled
    const Bytes data = pattern(width_bytes * height, 2);
    struct Case {
        const char* name;
        std::uint8_t justification;
        std::uint16_t margin, area;
        std::uint8_t m;
        std::uint32_t x0, clip;
    };
    // x0 and clip are worked out by hand. For "margin right" the area ends at 100 + 200 = 300 and
    // the doubled picture is 64 wide, so it starts at 236. Odd room rounds down: (575 - 32) / 2 is
    // 271. Justification 49 is the ASCII digit '1' and centres as 1 does.
    const Case cases[] = {
        {"left", 0, 0, 576, 0, 0, 576},
        {"center", 1, 0, 576, 0, (576 - 32) / 2, 576},
        {"right", 2, 0, 576, 0, 576 - 32, 576},
        {"center odd room", 49, 0, 575, 0, (575 - 32) / 2, 575},
        {"margin right", 2, 100, 200, 1, 100 + 200 - 64, 300},
        {"margin center", 1, 37, 101, 0, 37 + (101 - 32) / 2, 138},
        // Wider than the print area: starts at the margin, cut at the area's right edge.
        {"too wide center", 1, 10, 40, 1, 10, 50},
        {"too wide right", 2, 10, 40, 1, 10, 50},
        // The print area runs past the sheet: the sheet's edge cuts.
        {"margin past sheet", 0, 560, 100, 0, 560, 576},
    };
    for (std::uint32_t scale : {1u, 2u, 3u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(scale));
            // Margin, area and justification go first, at the beginning of a line, so they are in
            // force when the picture arrives.
            const Bytes input = bytes({GS, 'L', c.margin & 0xFF, c.margin >> 8, GS, 'W', c.area & 0xFF, c.area >> 8,
                                       ESC, 'a', c.justification}) +
                                gs_v0(c.m, width_bytes, height, data);
            const Rendered r = run(input, test_profile(), options(scale));
            ASSERT_TRUE(r.ok) << r.error;
            // The cases use modes 0 and 1 alone, so just the width can double and the vertical
            // factor stays 1.
            const std::uint32_t sx = c.m == 1 ? 2 : 1;
            EXPECT_TRUE(sheet_matches(only_sheet(r), raster_expected(data, width_bytes, width_bytes * 8, height, sx, 1,
                                                                     c.x0, 0, c.clip)));
        }
}

TEST(RasterBitImage, ModeFiftyOneBlocksAndTheNextLineStartsBelow) {
    // One byte 0b1010'0000, height 1, mode 51: two 2 x 2 blocks; a second picture lands right below.
    const Bytes input = gs_v0(51, 1, 1, {0xA0}) + gs_v0(0, 1, 1, {0x80});
    const Rendered r = run(input);
    ASSERT_TRUE(r.ok) << r.error;
    // The set bits are columns 0 and 2, which doubled cover dots 0-1 and 4-5 on rows 0 and 1. The
    // second picture is a single dot on row 2, with no gap between them.
    EXPECT_EQ(ascii_rows(only_sheet(r), 0, 0, 6, 3), "##..##\n##..##\n#.....\n");
}

TEST(RasterBitImage, InsideALineIsSkippedWholeAndItsBytesAreNeverText) {
    // The picture bytes hold control bytes that would fail if read as input.
    const Bytes picture = gs_v0(0, 2, 2, {0x01, 0x02, 0x1B, 0x00});
    const Rendered r = run(bytes({"A"}) + picture + bytes({LF}));
    ASSERT_TRUE(r.ok) << r.error;
    const Rendered plain = run(bytes({"A", LF}));
    ASSERT_TRUE(plain.ok);
    // Equal pixels show both that the picture painted nothing and that it did not move the text or
    // the feed.
    EXPECT_EQ(only_sheet(r).pixels(), only_sheet(plain).pixels());

    auto traced = render_traced(bytes({"A"}) + picture + bytes({LF}), test_profile(), options());
    ASSERT_TRUE(traced.has_value());
    const auto commands = traced->trace.sheet(0);
    // The text, the skipped picture and the line feed, in that order.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<traced::RasterBitImageSkipped>(commands[1].kind));
    // The skipped command's span has to cover its header and its data, 8 + 4 = 12 bytes, or the
    // data would be left over as input.
    EXPECT_EQ(commands[1].byte_end - commands[1].byte_start, picture.size());
}

TEST(RasterBitImage, TallerThanTheSheetLimitFailsAndDrawsNothing) {
    RenderOptions opts = options();
    opts.limits.max_sheet_height_dots = 20;
    // Mode 2 doubles the height, so 10 rows reach the limit of 20 exactly and pass, while 11 rows
    // make 22 and fail. The message must give the doubled height, not the one that was sent.
    // error_of yields an empty string when the render succeeds.
    EXPECT_EQ(error_of(gs_v0(2, 1, 10, Bytes(10, 0xFF)), test_profile(), opts), "");
    const std::string message = error_of(gs_v0(2, 1, 11, Bytes(11, 0xFF)), test_profile(), opts);
    EXPECT_NE(message.find("22"), std::string::npos) << message;
    EXPECT_NE(message, "");
    opts = options();
    // The total counts full sheet rows, not the picture's own 8 dots of width: 9 rows of 576 just
    // fit and a tenth goes over.
    opts.limits.max_total_dots = 576 * 9;
    EXPECT_NE(error_of(gs_v0(0, 1, 10, Bytes(10, 0xFF)), test_profile(), opts), "");
    EXPECT_EQ(error_of(gs_v0(0, 1, 9, Bytes(9, 0xFF)), test_profile(), opts), "");
}

// ---------------------------------------------------------------- GS ( L / GS 8 L

TEST(StoredGraphics, StoreAndPrintAtEveryScaleIgnoringBitsPastTheWidth) {
    // Nine dots need two bytes per row, and the seven spare bits hold noise from pattern. If they
    // were painted, the comparison would find ink to the right of the picture.
    const std::uint32_t width = 9, height = 6, row_bytes = 2;
    const Bytes data = pattern(row_bytes * height, 3);
    for (std::uint32_t scale : {1u, 2u, 3u})
        for (std::uint8_t bx : {1, 2})
            for (std::uint8_t by : {1, 2}) {
                SCOPED_TRACE("scale " + std::to_string(scale) + " bx " + std::to_string(bx) + " by " + std::to_string(by));
                const Rendered r =
                    run(bytes({ESC, 'a', 1}) + store_graphics(bx, by, width, height, data) + kPrintGraphics,
                        test_profile(), options(scale));
                ASSERT_TRUE(r.ok) << r.error;
                // Centring uses the scaled width: 9 dots start at 283, and 18 dots start at 279.
                const std::uint32_t x0 = (576 - width * bx) / 2;
                EXPECT_EQ(only_sheet(r).height_dots(), height * by);
                EXPECT_TRUE(sheet_matches(only_sheet(r),
                                          raster_expected(data, row_bytes, width, height, bx, by, x0, 0, 576)));
            }
}

TEST(StoredGraphics, LongFormStoresAndPrintEmptiesTheBuffer) {
    const Bytes payload = store_payload(1, 1, 8, 2, {0xFF, 0x81});
    const int length = static_cast<int>(payload.size());
    // The long form has a four-byte length, low byte first, where the short form has two. The
    // payload behind it is laid out the same way, here 10 + 2 = 12 bytes.
    const Bytes long_store = bytes({GS, '8', 'L', length & 0xFF, (length >> 8) & 0xFF, 0, 0}) + payload;
    const Rendered r = run(long_store + kPrintGraphics);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ascii_rows(only_sheet(r), 0, 0, 8, 2), "########\n#......#\n");

    auto twice = render(long_store + kPrintGraphics + kPrintGraphics, test_profile(), options());
    ASSERT_FALSE(twice.has_value());
    const auto* empty = twice.error().get_if<error::GraphicsBufferEmpty>();
    ASSERT_NE(empty, nullptr);
    // The offset points at the start of the refused command: 19 bytes of store and 7 bytes of the
    // first print put it at 26.
    EXPECT_EQ(empty->offset, long_store.size() + kPrintGraphics.size());
    // Storing again after the print works; fn 2 prints as 50 does.
    EXPECT_EQ(error_of(long_store + kPrintGraphics + long_store + bytes({GS, '(', 'L', 2, 0, '0', 2})), "");
}

TEST(StoredGraphics, FailuresNameTheirParameter) {
    const Bytes good = store_payload(1, 1, 8, 1, {0xFF});
    // Copies the valid payload and overwrites one byte, so each case built with it has a single
    // wrong parameter and the error can come from nothing else.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes p = good;
        p[at] = value;
        return gs_paren_l(p);
    };
    const PrinterProfile no_graphics = test_profile_without(&Features::graphics);
    // The last case alone names a profile, one without graphics. The hand-written streams declare
    // lengths that their bytes do not meet or that the function does not accept, which the
    // builders cannot produce.
    const FailingStream cases[] = {  // expected: the error's variant
        {"short length", bytes({GS, '(', 'L', 1, 0, '0'}), "TruncatedCommand"},
        {"cut short", bytes({GS, '(', 'L', 12, 0, '0', 112}), "TruncatedCommand"},
        {"m", with(0, '1'), "InvalidGraphicsParameter"},
        {"a", with(2, '1'), "InvalidGraphicsParameter"},
        {"bx", with(3, 3), "InvalidGraphicsParameter"},
        {"by", with(4, 0), "InvalidGraphicsParameter"},
        {"c", with(5, '2'), "InvalidGraphicsParameter"},
        {"zero width", gs_paren_l(store_payload(1, 1, 0, 1, {0xFF})), "InvalidGraphicsDimensions"},
        {"wrong length", gs_paren_l(store_payload(1, 1, 9, 1, {0xFF})), "InvalidGraphicsPayloadLength"},
        {"too short store", gs_paren_l(bytes({'0', 112, '0', 1, 1, '1', 8, 0, 1})), "InvalidGraphicsPayloadLength"},
        {"print with parameters", bytes({GS, '(', 'L', 3, 0, '0', 50, 0}), "InvalidGraphicsPayloadLength"},
        {"function", bytes({GS, '(', 'L', 2, 0, '0', 51}), "UnsupportedGraphicsFunction"},
        {"long form print", bytes({GS, '8', 'L', 2, 0, 0, 0, '0', 50}), "UnsupportedGraphicsFunction"},
        {"long form cut short", bytes({GS, '8', 'L', 2, 0}), "TruncatedCommand"},
        {"empty buffer", kPrintGraphics, "GraphicsBufferEmpty"},
        {"store inside a line", bytes({"A"}) + gs_paren_l(good), "CommandRequiresBeginningOfLine"},
        {"print inside a line", gs_paren_l(good) + bytes({"A"}) + kPrintGraphics, "CommandRequiresBeginningOfLine"},
        {"profile", gs_paren_l(good), "CommandUnsupportedByProfile", no_graphics},
    };
    // Variant names are compared here; the fields inside two of the errors are checked after the
    // loop.
    for (const FailingStream& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = render(c.input, c.profile, options());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().variant_name(), c.expected) << result.error().debug_string();
    }
    // Index 3 is bx, so the error has to carry that name and the refused value.
    auto result = render(with(3, 7), test_profile(), options());
    ASSERT_FALSE(result.has_value());
    const auto* e = result.error().get_if<error::InvalidGraphicsParameter>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parameter, "bx");
    EXPECT_EQ(e->value, 7u);
    result = render(gs_paren_l(store_payload(1, 1, 9, 1, {0xFF})), test_profile(), options());
    const auto* length = result.error().get_if<error::InvalidGraphicsPayloadLength>();
    ASSERT_NE(length, nullptr);
    // A width of 9 needs two bytes for its one row, so the payload should hold 10 + 2 bytes, but
    // it was built with one data byte.
    EXPECT_EQ(length->expected, 12u);
    EXPECT_EQ(length->actual, 11u);
}

TEST(StoredGraphics, AFailedStoreKeepsTheEarlierPicture) {
    const Bytes first = store_graphics(1, 1, 8, 1, {0xF0});
    // A bx of 3 is outside the accepted 1 and 2, so the second store is refused and the whole
    // render gives an error.
    const Bytes bad = gs_paren_l(store_payload(3, 1, 8, 1, {0xFF}));
    auto result = render(first + bad, test_profile(), options());
    ASSERT_FALSE(result.has_value());
    // A store inside a line fails; the picture stored before still prints afterwards.
    const Rendered r = run(first + bytes({"A"}) + bytes({LF}) + kPrintGraphics);
    ASSERT_TRUE(r.ok) << r.error;
    // The text line feeds 30 dots, so the picture's single row is row 30. 0xF0 sets its first four
    // dots, and ink_span gives the first and last inked dot, both inclusive.
    EXPECT_EQ(ink_span(only_sheet(r), 30), std::make_pair(0, 3));
}

TEST(StoredGraphics, HugeDeclaredLengthFailsAtOnce) {
    // 4 GiB declared, a few bytes present: the payload limit answers before anything is read.
    auto result = render(bytes({GS, '8', 'L', 0xFF, 0xFF, 0xFF, 0xFF, '0', 112}), test_profile(), options());
    ASSERT_FALSE(result.has_value());
    const auto* e = result.error().get_if<error::LimitExceeded>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, RenderLimitKind::CommandPayloadBytes);
    // The error reports the declared length unchanged, so the value must survive as an unsigned
    // 32-bit number.
    EXPECT_EQ(e->value, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- tall pictures

// Rows of a picture in bands: noise, ink on every third row only, blank, solid black ending in
// noise, so that a picture sealed as it goes down crosses row chunks that are whole, partly
// blank, never made and repeated.
Bytes banded_picture(std::uint32_t row_bytes, std::uint32_t height, std::uint32_t seed) {
    // Noise is made for the whole picture and then copied by position, so a noisy row has the same
    // bytes whichever band it belongs to.
    const Bytes noise = pattern(std::size_t{row_bytes} * height, seed);
    Bytes out(noise.size(), 0);
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::size_t at = std::size_t{r} * row_bytes;
        // Splits the height into quarters. At 2700 rows, band 0 is rows 0 to 674, band 1 runs to
        // 1349, band 2 to 2024, and band 3 to the end.
        const std::uint32_t band = r * 4 / height;
        // The last term puts noise in the final five rows, so a mistake at the very end of the
        // picture would show up against the solid black above it.
        const bool noisy = band == 0 || (band == 1 && r % 3 == 0) || (band == 3 && r + 5 >= height);
        for (std::uint32_t i = 0; i < row_bytes; ++i)
            out[at + i] = noisy ? noise[at + i] : band == 3 ? 0xFF : 0x00;
    }
    return out;
}

TEST(TallPictures, SealedAsTheyGoDownTheyPaintExactlyTheBits) {
    // An ESC * line whose ink reaches 14 rows below the line's feed, then a GS v 0 picture and
    // centred stored graphics right below it, each thousands of rows tall.
    // Tall enough at each scale to cross several of the sheet's row chunks (a one-bit chunk at
    // scale 1 holds 2,048 rows).
    const std::uint32_t raster_bytes = 20, stored_width = 150, stored_bytes = 19;
    const Bytes columns = pattern(40 * 3, 9);
    const struct { std::uint8_t m; std::uint32_t sx, sy; std::uint8_t bx, by; } cases[] = {
        {0, 1, 1, 2, 1}, {3, 2, 2, 1, 2}, {49, 2, 1, 2, 2}, {50, 1, 2, 1, 1}};
    for (std::uint32_t scale : {1u, 2u, 3u})
        for (bool antialias : {false, true})
            for (const auto& c : cases) {
                // Dividing by the scale keeps the height in subpixels close to the same at each
                // scale: 2700, 1350 and 900 dots all make 2700 subpixel rows before the mode's own
                // doubling.
                const std::uint32_t raster_height = 2700 / scale, stored_height = 1400 / scale;
                const Bytes raster = banded_picture(raster_bytes, raster_height, 4);
                const Bytes stored = banded_picture(stored_bytes, stored_height, 5);
                SCOPED_TRACE("scale " + std::to_string(scale) + (antialias ? " AA" : " one-bit") + " m " +
                             std::to_string(c.m) + " bx " + std::to_string(c.bx) + " by " + std::to_string(c.by));
                // ESC 3 sets a feed of 10 dots under a column image 24 dots high, so the raster
                // picture starts at row 10 on top of the image's lower 14 rows. Centring comes
                // after the raster picture, which therefore stays at the left edge.
                const Bytes input = bytes({ESC, '3', 10}) + esc_star(33, 40, columns) + bytes({LF}) +
                                    gs_v0(c.m, raster_bytes, raster_height, raster) + bytes({ESC, 'a', 1}) +
                                    store_graphics(c.bx, c.by, stored_width, stored_height, stored) + kPrintGraphics;
                const Rendered r = run(input, test_profile(), options(scale, antialias));
                ASSERT_TRUE(r.ok) << r.error;
                // The raster picture starts at row 10 and fills its scaled height: at scale 1 with
                // mode 3 that is 10 + 2700 x 2 = 5410.
                const std::uint32_t stored_top = 10 + raster_height * c.sy;
                // The three expectations build up in one object, so where the column image and the
                // raster picture overlap, a dot is expected if either one sets it.
                Expected e = column_expected(columns, 3, 1, 1, 0, 576);
                e = raster_expected(raster, raster_bytes, raster_bytes * 8, raster_height, c.sx, c.sy, 0, 10, 576,
                                    std::move(e));
                e = raster_expected(stored, stored_bytes, stored_width, stored_height, c.bx, c.by,
                                    (576 - stored_width * c.bx) / 2, stored_top, 576, std::move(e));
                const MonoSurface& sheet = only_sheet(r);
                // Neither picture adds a feed of its own, so the sheet ends with the last row of
                // the stored graphics.
                EXPECT_EQ(sheet.height_dots(), stored_top + stored_height * c.by);
                EXPECT_TRUE(sheet_matches(sheet, e));
            }
}

TEST(TallPictures, ACommandFailingAfterSealedRowsGivesItsOwnError) {
    // The first picture is sealed in many pieces before the command that fails is read.
    const Bytes tall = gs_v0(0, 36, 3000, banded_picture(36, 3000, 6));
    RenderOptions limited = options(3, true);
    // One picture of 3000 rows fits and two make 6000, so the limit is met by the second picture
    // and not by the first.
    limited.limits.max_sheet_height_dots = 4000;
    const struct {
        const char* name;
        Bytes input;
        RenderOptions opts;
        std::string message;
    } cases[] = {
        {"picture cut short", tall + gs_v0(0, 36, 3000, Bytes(36 * 3000 - 1, 0xFF)), options(3, true),
         "truncated GS v 0 command at byte offset " + std::to_string(tall.size())},
        {"stored graphics of the wrong length", tall + store_graphics(1, 1, 9, 2, Bytes(3, 0xFF)), options(3, true),
         "graphics payload has 13 byte(s), expected 14, at byte offset " + std::to_string(tall.size())},
        {"zero height", tall + gs_v0(0, 36, 0, {}), options(2, false),
         "invalid GS v 0 raster dimensions 36 byte(s) by 0 dot(s) at byte offset " + std::to_string(tall.size())},
        {"past the sheet height", tall + tall, limited, "render limit SheetHeightDots exceeded: value 6000, limit 4000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, so the offset and numbers must belong to the failing
        // command and not to the tall picture already painted before it.
        EXPECT_EQ(error_of(c.input, test_profile(), c.opts), c.message);
    }
}

// ---------------------------------------------------------------- ESC *

TEST(ColumnBitImage, EveryModeAtEveryScale) {
    for (std::uint32_t scale : {1u, 2u, 3u}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // Runs modes 0, 1, 32 and 33. The 8-dot modes space their rows by the profile's pitch,
        // while the 24-dot modes use a pitch of 1.
        check_column_modes(test_profile(), scale);
    }
}

TEST(ColumnBitImage, PlacedWithTheLineAndClippedAtTheArea) {
    // A 24-dot column of ink, then text: x moved by exactly one column.
    Rendered r = run(esc_star(33, 1, {0xFF, 0xFF, 0xFF}) + bytes({LF}));
    ASSERT_TRUE(r.ok) << r.error;
    // Mode 33 columns are one dot wide, so the ink starts and ends at x 0 on each of the 24 rows.
    // A span of -1, -1 marks the row below as blank.
    for (std::uint32_t y = 0; y < 24; ++y) EXPECT_EQ(ink_span(only_sheet(r), y), std::make_pair(0, 0)) << y;
    EXPECT_EQ(ink_span(only_sheet(r), 24), std::make_pair(-1, -1));

    // Right justified with a margin: the line's extent is the image's width.
    const Bytes data(20 * 3, 0xFF);
    // Mode 32 makes each column two dots wide, so 20 columns take 40 dots. The area ends at 150,
    // which puts the ink at dots 110 to 149.
    r = run(bytes({GS, 'L', 50, 0, GS, 'W', 100, 0, ESC, 'a', 2}) + esc_star(32, 20, data) + bytes({LF}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ink_span(only_sheet(r), 0), std::make_pair(50 + 100 - 40, 50 + 100 - 1));

    // Columns past the print area are dropped, and x still advances past them.
    r = run(bytes({GS, 'W', 30, 0}) + esc_star(33, 40, Bytes(120, 0xFF)) + bytes({LF}));
    ASSERT_TRUE(r.ok) << r.error;
    // The area is 30 dots wide, so 30 of the 40 columns print and the last inked dot is 29.
    EXPECT_EQ(ink_span(only_sheet(r), 0), std::make_pair(0, 29));

    // Zero columns: five bytes consumed, nothing changes (the next byte is text at x 0).
    r = run(esc_star(0, 0, {}) + bytes({"|", LF}));
    const Rendered plain = run(bytes({"|", LF}));
    ASSERT_TRUE(r.ok && plain.ok);
    EXPECT_EQ(only_sheet(r).pixels(), only_sheet(plain).pixels());
}

TEST(ColumnBitImage, Failures) {
    const PrinterProfile no_columns = test_profile_without(&Features::bit_image_column);
    // The stream stops after the low byte of the column count, inside the command's parameters.
    EXPECT_EQ(render(bytes({ESC, '*', 0, 1}), test_profile(), options()).error().variant_name(), "TruncatedCommand");
    // Two columns in mode 33 need 2 x 3 = 6 bytes of data, and five are there.
    EXPECT_EQ(render(esc_star(33, 2, {1, 2, 3, 4, 5}), test_profile(), options()).error().variant_name(), "TruncatedCommand");
    EXPECT_EQ(render(esc_star(2, 1, {1}), test_profile(), options()).error().variant_name(), "UnsupportedBitImageMode");
    EXPECT_EQ(render(esc_star(0, 1, {1}), no_columns, options()).error().variant_name(), "CommandUnsupportedByProfile");
    RenderOptions small = options();
    // Two columns of three bytes make a payload of 6, one over the limit. The data is complete, so
    // the limit is the one thing that can refuse the command.
    small.limits.max_command_payload_bytes = 5;
    auto result = render(esc_star(32, 2, Bytes(6, 0)), test_profile(), small);
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().get_if<error::LimitExceeded>(), nullptr);
    EXPECT_EQ(result.error().get_if<error::LimitExceeded>()->value, 6u);
}

// ---------------------------------------------------------------- sample streams

void expect_renders_alike(const Bytes& input, const PrinterProfile& profile) {
    auto plain = render(input, profile, options());
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_FALSE(plain->sheets.empty());
    auto traced = render_traced(input, profile, options());
    ASSERT_TRUE(traced.has_value());
    // Must hold before the loop below indexes both lists with the same i.
    ASSERT_EQ(traced->sheets.size(), plain->sheets.size());
    for (std::size_t i = 0; i < plain->sheets.size(); ++i) EXPECT_EQ(traced->sheets[i].png, plain->sheets[i].png);
}

TEST(GraphicsSamples, RenderWithoutError) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    for (const char* name : {"bit-image.bin", "graphics.bin", "receipt-with-logo.bin"}) {
        SCOPED_TRACE(name);
        expect_renders_alike(kestrove::testing::read_sample_stream(name), test_profile());
    }
}

TEST(GraphicsSamples, QrSampleStopsAtItsModelOneRequest) {
    // The stream asks for QR model 1 midway; only model 2 exists, so that command is refused
    // with its own message. Without that one command the whole stream renders.
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    Bytes input = kestrove::testing::read_sample_stream("qr-code.bin");
    auto result = render(input, test_profile(), options());
    ASSERT_FALSE(result.has_value());
    // 49 is the ASCII digit '1' as it stands in the stream, not a model number 49.
    EXPECT_EQ(result.error().message(), "unsupported QR model 49 at byte offset 1310");
    // The model commands it holds other than model 2 (models 1 and 3), removed.
    std::size_t removed = 0;
    // The step is left out of the loop header because erasing moves the next bytes down to i, and
    // stepping as well would skip them. The bound keeps nine bytes ahead, enough for the
    // seven-byte prefix, the model byte at i + 7 and the one after it.
    for (std::size_t i = 0; i + 9 <= input.size();) {
        const Bytes model = bytes({GS, '(', 'k', 4, 0, '1', 'A'});
        if (std::equal(model.begin(), model.end(), input.begin() + i) && input[i + 7] != '2') {
            // Removes the whole command: three bytes of name, two of length and the four payload
            // bytes that the length declares.
            input.erase(input.begin() + i, input.begin() + i + 9);
            ++removed;
        } else {
            ++i;
        }
    }
    // Makes sure the scan found the commands it was meant to take out, before the rest of the
    // stream is expected to render.
    EXPECT_GE(removed, 2u);
    expect_renders_alike(input, test_profile());
}

}  // namespace
}  // namespace kestrove::render

// The render entry: every error message, every limit at its edge, the main loop's byte rules,
// the geometry of lines (reverse cells, underline, justification, feeds, wraps) where the glyph
// rasteriser plays no part, scale as an exact upscale, and the sample streams.
#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "render/command.h"
#include "render/render.h"
#include "render/trace.h"
#include "tests/render/render_fixture.h"
#include "tests/support/samples.h"

namespace kestrove::render {
namespace {

using namespace testing;

// Adds three pages to the 0, 16 and 20 of the test profile. Pages 5 and 6 have bytes without a
// character or without a glyph, and page 7 spells its encoding in lower case, which the table
// below expects to be refused although page 0, "CP437", is accepted.
PrinterProfile profile_with_pages() {
    PrinterProfile p = test_profile();
    p.code_pages[5] = "CP857";
    p.code_pages[6] = "CP1253";
    p.code_pages[7] = "cp437";
    return p;
}

// A value-initialised Features replaces the whole set, the barcode systems included, so the table
// can expect the profile error from bit images, raster images, drawer pulses and barcodes alike.
PrinterProfile without_features() {
    PrinterProfile p = test_profile();
    p.features = Features{};
    return p;
}

// Replaces the limits as a whole on top of scale 1 without anti-aliasing. A test starts from a
// default RenderLimits and changes one field, so the other limits keep their standard values and
// cannot be what fails.
RenderOptions with_limits(RenderLimits limits) {
    RenderOptions o = options();
    o.limits = limits;
    return o;
}

// ---------------------------------------------------------------- errors from streams

struct ErrorCase {
    // The profile comes last with a default, so a row of two values runs under the test profile
    // and a third value replaces it.
    std::vector<std::uint8_t> input;
    std::string message;
    PrinterProfile profile = test_profile();
};

// A refused command is reported at its introducer, not at the bad parameter: "A" ESC "G" 1 gives
// offset 1. A byte of text is reported at its own place: after ESC t 20 and "A", the byte 0x80
// gives offset 4, and the "A" before it has passed even though the page's encoding is unknown.
TEST(RenderErrors, EveryStreamErrorHasItsExactMessage) {
    const PrinterProfile pages = profile_with_pages();
    const PrinterProfile bare = without_features();
    // Takes UPC-A out of function B alone, which is the form that GS k 65 uses. The refusal must
    // come from the barcode set of that form, while the rest of the profile stays as it was.
    PrinterProfile no_upc = test_profile();
    no_upc.features.barcodes.function_b.erase(BarcodeSystem::UpcA);
    std::vector<ErrorCase> cases = {
        // Truncation, by short command name (the ones at the end of the stream follow the table).
        {bytes({"ABCDEFG", ESC}), "truncated ESC command at byte offset 7"},
        // Unknown commands and bytes.
        {bytes({ESC, "c", 0}), "unsupported ESC/POS command ESC 0x63 at byte offset 0"},
        {bytes({"A", ESC, "G", 1}), "unsupported ESC/POS command ESC 0x47 at byte offset 1"},
        {bytes({GS, "Q"}), "unsupported ESC/POS command GS 0x51 at byte offset 0"},
        {bytes({GS, "(", "x"}), "unsupported ESC/POS command GS 0x28 at byte offset 0"},
        {bytes({GS, "v", "1"}), "unsupported ESC/POS command GS 0x76 at byte offset 0"},
        {bytes({"ABCDE", NUL}), "unsupported data byte 0x00 at byte offset 5"},
        {bytes({0x7F}), "unsupported data byte 0x7f at byte offset 0"},
        {bytes({0x10}), "unsupported data byte 0x10 at byte offset 0"},
        {bytes({0x1C, "p"}), "unsupported data byte 0x1c at byte offset 0"},
        {bytes({0x0C}), "unsupported data byte 0x0c at byte offset 0"},
        // Parameter values.
        {bytes({ESC, "*", 2, 0, 0}), "unsupported ESC * bit-image mode 2 at byte offset 0"},
        {bytes({ESC, "M", 2}), "unsupported character font 2 at byte offset 0"},
        {bytes({ESC, "-", 3}), "unsupported underline mode 3 at byte offset 0"},
        {bytes({ESC, "a", 51}), "unsupported justification 51 at byte offset 0"},
        {bytes({ESC, "t", 99}), "unsupported code page 99 (<not present in printer profile>) at byte offset 0"},
        {bytes({ESC, "R", 18}), "unsupported international character set 18 at byte offset 0"},
        {bytes({GS, "v", "0", 7, 1, 0, 1, 0, 0}), "unsupported GS v 0 raster bit-image mode 7 at byte offset 0"},
        {bytes({GS, "v", "0", 0, 0, 0, 2, 0}), "invalid GS v 0 raster dimensions 0 byte(s) by 2 dot(s) at byte offset 0"},
        {bytes({GS, "v", "0", 0, 3, 0, 0, 0, 1, 2, 3}), "invalid GS v 0 raster dimensions 3 byte(s) by 0 dot(s) at byte offset 0"},
        {bytes({GS, "k", 7}), "invalid unknown barcode data at byte offset 0: barcode system is not supported"},
        {bytes({GS, "k", 64}), "invalid unknown barcode data at byte offset 0: barcode system is not supported"},
        {bytes({GS, "k", 80}), "invalid unknown barcode data at byte offset 0: barcode system is not supported"},
        {bytes({GS, "h", 0}), "invalid barcode parameter height=0 at byte offset 0"},
        {bytes({GS, "w", 7}), "invalid barcode parameter module_width=7 at byte offset 0"},
        {bytes({GS, "w", 1}), "invalid barcode parameter module_width=1 at byte offset 0"},
        {bytes({GS, "H", 4}), "invalid barcode parameter hri_position=4 at byte offset 0"},
        {bytes({GS, "f", 2}), "invalid barcode parameter hri_font=2 at byte offset 0"},
        {bytes({GS, "V", 2}), "unsupported GS V cut mode 2 at byte offset 0"},
        {bytes({GS, "V", 97, 0}), "unsupported GS V cut mode 97 at byte offset 0"},
        {bytes({GS, "V", 104, 3}), "unsupported GS V cut mode 104 at byte offset 0"},
        {bytes({ESC, "p", 2, 0, 0}), "unsupported ESC p drawer connector 2 at byte offset 0"},
        // Profile features.
        {bytes({ESC, "*", 33, 2, 0}), "ESC * column bit image is not supported by printer profile \"test-printer\" at byte offset 0", bare},
        {bytes({GS, "v", "0"}), "GS v 0 raster bit image is not supported by printer profile \"test-printer\" at byte offset 0", bare},
        {bytes({ESC, "p", 0, 1, 1}), "ESC p drawer pulse is not supported by printer profile \"test-printer\" at byte offset 0", bare},
        {bytes({GS, "k", 65, 11}), "GS k UPC-A is not supported by printer profile \"test-printer\" at byte offset 0", no_upc},
        {bytes({GS, "k", 79}), "GS k Code 128 auto is not supported by printer profile \"test-printer\" at byte offset 0", bare},
        {bytes({GS, "k", 0}), "GS k UPC-A is not supported by printer profile \"test-printer\" at byte offset 0", bare},
        // Text decoding.
        {bytes({ESC, "t", 20, "A", 0x80}), "unsupported code page 20 (Unknown) at byte offset 4"},
        {bytes({ESC, "t", 7, "abc", 0xE9}), "unsupported code page 7 (cp437) at byte offset 6", pages},
        {bytes({ESC, "t", 5, 0xD5}), "byte 0xd5 is undefined in code page 5 (CP857) at byte offset 3", pages},
        {bytes({ESC, "t", 6, 0xAA}), "byte 0xaa is undefined in code page 6 (CP1253) at byte offset 3", pages},
        {bytes({ESC, "t", 6, 0x81}), "bundled font has no glyph for '\\u{81}' at byte offset 3", pages},
        {bytes({ESC, "R", 17, 0x25}), "bundled font has no glyph for '\u066A' at byte offset 3"},
    };
    // A command cut short at the end of the stream: first each one given only its introducer and
    // letter, then ones cut inside their parameters or data.
    auto truncated = [&](std::string_view name, std::vector<std::uint8_t> input) {
        // Fits only inputs that begin with the cut command, since the expected offset is fixed at
        // 0. The rows are added to the same table, so these calls must come before the loop that
        // runs it.
        cases.push_back({std::move(input), "truncated " + std::string(name) + " command at byte offset 0"});
    };
    // The introducer follows from the name's prefix and the command letter is the name's last
    // character: "GS (" becomes the bytes 0x1D 0x28. A name whose last character is not the byte
    // to send, such as "ESC SP", belongs in the next table.
    for (std::string_view name : {"ESC !", "ESC -", "ESC 3", "ESC E", "ESC J", "ESC M", "ESC R", "ESC a", "ESC d",
                                  "ESC t", "GS !", "GS (", "GS B", "GS H", "GS V", "GS f", "GS h", "GS k", "GS w"})
        truncated(name, bytes({name.starts_with("ESC") ? ESC : GS, name.substr(name.size() - 1)}));
    // These end after some of their parameters or data. ESC * 33 with a count of 2 needs two
    // columns of three bytes, so five data bytes are one short; GS k 73 5 promises five bytes and
    // gets two. The name is the one the message uses, which can differ from the bytes sent: GS 8 K
    // is reported as GS 8 L.
    const std::pair<std::string_view, std::vector<std::vector<std::uint8_t>>> cut_inside[] = {
        {"GS", {bytes({GS})}},
        {"ESC SP", {bytes({ESC, " "})}},
        {"ESC $", {bytes({ESC, "$", 1})}},
        {"ESC *", {bytes({ESC, "*", 33, 1}), bytes({ESC, "*", 33, 2, 0, 1, 2, 3, 4, 5})}},
        {"ESC D", {bytes({ESC, "D", 1, 2})}},
        {"ESC \\", {bytes({ESC, "\\", 1})}},
        {"ESC p", {bytes({ESC, "p", 0, 1})}},
        {"GS ( L", {bytes({GS, "(", "L", 2}), bytes({GS, "(", "L", 2, 0, 48})}},
        {"GS ( k", {bytes({GS, "(", "k", 3, 0, 49}), bytes({GS, "(", "k", 1, 0, 49})}},
        {"GS 8 L",
         {bytes({GS, "8", "L", 1, 0, 0}), bytes({GS, "8", "K", 1, 0, 0, 0, 0}), bytes({GS, "8", "L", 3, 0, 0, 0, 48, 112})}},
        {"GS L", {bytes({GS, "L", 1})}},
        {"GS P", {bytes({GS, "P", 1})}},
        {"GS V", {bytes({GS, "V", 65}), bytes({GS, "V", 97})}},
        {"GS W", {bytes({GS, "W", 1})}},
        {"GS k",
         {bytes({GS, "k", 0}), bytes({GS, "k", 0, "123"}), bytes({GS, "k", 4, "*"}), bytes({GS, "k", 73}),
          bytes({GS, "k", 73, 5, "12"})}},
        {"GS v 0",
         {bytes({GS, "v"}), bytes({GS, "v", "0", 0, 1, 0}), bytes({GS, "v", "0", 0, 1, 0, 2, 0, 0xFF})}},
    };
    for (const auto& [name, inputs] : cut_inside)
        for (const auto& input : inputs) truncated(name, input);
    // A stream that renders gives an empty string from error_of, so an input that is wrongly
    // accepted shows up here as a mismatch too.
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.input, c.profile), c.message) << c.message;
}

TEST(RenderErrors, MessagesOfEveryVariant) {
    // Variants raised by the delegated units are checked here by value; the stream table above
    // covers the ones the core raises itself. Each case: its message and its debug form.
    struct Case {
        // The error is given as one of the variant's alternatives and converts to RenderError, so
        // a row can name any alternative directly without a stream that raises it.
        RenderError error;
        std::string message;
        std::string debug;
    };
    // The two forms write the same value differently: a command byte is hexadecimal in the message
    // and decimal in the debug form, 0x1b against 27. Strings in the debug form are quoted and
    // escaped, as the profile name holding a quote and a backslash shows, but the EncodePng text
    // stands bare.
    const Case cases[] = {
        {error::TruncatedCommand{"GS ( k Function 165", 4}, "truncated GS ( k Function 165 command at byte offset 4",
         R"(TruncatedCommand { command: "GS ( k Function 165", offset: 4 })"},
        {error::UnsupportedEscCommand{0x1b, 1}, "unsupported ESC/POS command ESC 0x1b at byte offset 1",
         "UnsupportedEscCommand { command: 27, offset: 1 }"},
        {error::UnsupportedGsCommand{0xff, 2}, "unsupported ESC/POS command GS 0xff at byte offset 2",
         "UnsupportedGsCommand { command: 255, offset: 2 }"},
        {error::UnsupportedBitImageMode{3, 0}, "unsupported ESC * bit-image mode 3 at byte offset 0",
         "UnsupportedBitImageMode { mode: 3, offset: 0 }"},
        {error::UnsupportedCharacterFont{9, 0}, "unsupported character font 9 at byte offset 0",
         "UnsupportedCharacterFont { font: 9, offset: 0 }"},
        {error::UnsupportedUnderlineMode{3, 0}, "unsupported underline mode 3 at byte offset 0",
         "UnsupportedUnderlineMode { mode: 3, offset: 0 }"},
        {error::UnsupportedJustification{3, 0}, "unsupported justification 3 at byte offset 0",
         "UnsupportedJustification { justification: 3, offset: 0 }"},
        {error::UnsupportedCodePage{1, "KATAKANA", 9}, "unsupported code page 1 (KATAKANA) at byte offset 9",
         R"(UnsupportedCodePage { code_page: 1, encoding: "KATAKANA", offset: 9 })"},
        {error::UnsupportedInternationalCharacterSet{200, 0}, "unsupported international character set 200 at byte offset 0",
         "UnsupportedInternationalCharacterSet { character_set: 200, offset: 0 }"},
        {error::UndefinedCodePageByte{0xff, 3, "CP874", 1}, "byte 0xff is undefined in code page 3 (CP874) at byte offset 1",
         R"(UndefinedCodePageByte { byte: 255, code_page: 3, encoding: "CP874", offset: 1 })"},
        {error::MissingGlyph{U'\u05D0', 2}, "bundled font has no glyph for '\u05D0' at byte offset 2",
         "MissingGlyph { character: '\u05D0', offset: 2 }"},
        {error::UnsupportedRasterBitImageMode{4, 0}, "unsupported GS v 0 raster bit-image mode 4 at byte offset 0",
         "UnsupportedRasterBitImageMode { mode: 4, offset: 0 }"},
        {error::UnsupportedGraphicsFunction{50, 0}, "unsupported graphics function 50 at byte offset 0",
         "UnsupportedGraphicsFunction { function: 50, offset: 0 }"},
        {error::InvalidBarcodeData{"UPC-A", 3, "expected 11 or 12 digits"},
         "invalid UPC-A barcode data at byte offset 3: expected 11 or 12 digits",
         R"(InvalidBarcodeData { system: "UPC-A", offset: 3, reason: "expected 11 or 12 digits" })"},
        {error::InvalidBarcodeParameter{"height", 0, 0}, "invalid barcode parameter height=0 at byte offset 0",
         R"(InvalidBarcodeParameter { parameter: "height", value: 0, offset: 0 })"},
        {error::UnsupportedQrFunction{82, 0}, "unsupported QR function 82 at byte offset 0",
         "UnsupportedQrFunction { function: 82, offset: 0 }"},
        {error::UnsupportedQrModel{49, 0}, "unsupported QR model 49 at byte offset 0",
         "UnsupportedQrModel { model: 49, offset: 0 }"},
        {error::InvalidQrParameter{"module_size", 17, 0}, "invalid QR parameter module_size=17 at byte offset 0",
         R"(InvalidQrParameter { parameter: "module_size", value: 17, offset: 0 })"},
        {error::InvalidQrData{5, "data does not fit in a QR symbol"},
         "invalid QR data at byte offset 5: data does not fit in a QR symbol",
         R"(InvalidQrData { offset: 5, reason: "data does not fit in a QR symbol" })"},
        {error::QrDataEmpty{7}, "QR data storage is empty at byte offset 7", "QrDataEmpty { offset: 7 }"},
        {error::InvalidGraphicsParameter{"bx", 3, 0}, "invalid graphics parameter bx=3 at byte offset 0",
         R"(InvalidGraphicsParameter { parameter: "bx", value: 3, offset: 0 })"},
        {error::InvalidGraphicsDimensions{0, 5, 0}, "invalid graphics dimensions 0 dot(s) by 5 dot(s) at byte offset 0",
         "InvalidGraphicsDimensions { width_dots: 0, height_dots: 5, offset: 0 }"},
        {error::InvalidGraphicsPayloadLength{10, 9, 0}, "graphics payload has 9 byte(s), expected 10, at byte offset 0",
         "InvalidGraphicsPayloadLength { expected: 10, actual: 9, offset: 0 }"},
        {error::GraphicsBufferEmpty{0}, "graphics print buffer is empty at byte offset 0", "GraphicsBufferEmpty { offset: 0 }"},
        {error::CommandRequiresBeginningOfLine{"GS k", 1}, "GS k requires the beginning of a line at byte offset 1",
         R"(CommandRequiresBeginningOfLine { command: "GS k", offset: 1 })"},
        {error::UnsupportedCutMode{2, 0}, "unsupported GS V cut mode 2 at byte offset 0",
         "UnsupportedCutMode { mode: 2, offset: 0 }"},
        {error::UnsupportedDrawerConnector{2, 0}, "unsupported ESC p drawer connector 2 at byte offset 0",
         "UnsupportedDrawerConnector { connector: 2, offset: 0 }"},
        {error::CommandUnsupportedByProfile{"GS ( k QR code", "a\"b\\c", 0},
         R"(GS ( k QR code is not supported by printer profile "a\"b\\c" at byte offset 0)",
         R"(CommandUnsupportedByProfile { command: "GS ( k QR code", profile: "a\"b\\c", offset: 0 })"},
        {error::InvalidRasterBitImageDimensions{0, 0, 0}, "invalid GS v 0 raster dimensions 0 byte(s) by 0 dot(s) at byte offset 0",
         "InvalidRasterBitImageDimensions { width_bytes: 0, height_dots: 0, offset: 0 }"},
        {error::UnsupportedDataByte{0, 5}, "unsupported data byte 0x00 at byte offset 5", "UnsupportedDataByte { byte: 0, offset: 5 }"},
        {error::LimitExceeded{RenderLimitKind::Sheets, 33, 32}, "render limit Sheets exceeded: value 33, limit 32",
         "LimitExceeded { kind: Sheets, value: 33, limit: 32 }"},
        {error::EncodePng{"boom"}, "could not encode the rendered sheet as PNG", "EncodePng(boom)"},
    };
    // Collects the variant index of each row. The size check after the loop compares the number of
    // distinct indices with the number of alternatives, so an alternative added to
    // RenderErrorVariant without a row in this table fails the test. Two rows for one alternative
    // count once.
    std::set<std::size_t> kinds;
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        // Searching from position 0 and finding the name there means the debug form starts with
        // it, which ties variant_name to the text written by hand in the row.
        EXPECT_EQ(c.debug.rfind(c.error.variant_name(), 0), 0u) << c.debug;
        kinds.insert(c.error.value.index());
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<RenderErrorVariant>);
    // A missing character is written as a quoted character, escaped where it would not show.
    const std::pair<char32_t, std::string> characters[] = {
        {U'\'', R"('\'')"}, {U'\\', R"('\\')"}, {U'\t', R"('\t')"}, {0, R"('\0')"}, {0x0E31, R"('\u{e31}')"},
    };
    // Message and debug form must quote alike. U+0E31 is a combining mark that would attach itself
    // to the quote before it, so it is expected as its code in lower-case hexadecimal; a visible
    // letter such as U+05D0 in the table above stays as it is.
    for (const auto& [character, quoted] : characters) {
        const RenderError missing = error::MissingGlyph{character, 2};
        EXPECT_EQ(missing.message(), "bundled font has no glyph for " + quoted + " at byte offset 2");
        EXPECT_EQ(missing.debug_string(), "MissingGlyph { character: " + quoted + ", offset: 2 }");
    }
    EXPECT_EQ(RenderError(error::TruncatedCommand{"ESC", 7}).debug_string(),
              "TruncatedCommand { command: \"ESC\", offset: 7 }");
    EXPECT_EQ(RenderError(error::LimitExceeded{RenderLimitKind::TotalDots, 2, 1}).debug_string(),
              "LimitExceeded { kind: TotalDots, value: 2, limit: 1 }");
    EXPECT_EQ(RenderError(error::EncodePng{"no rows"}).debug_string(), "EncodePng(no rows)");
    EXPECT_EQ(RenderError(error::QrDataEmpty{1}).variant_name(), "QrDataEmpty");
}

TEST(RenderScaleValidation, AcceptsOneToThree) {
    for (std::uint32_t v : {1u, 2u, 3u}) EXPECT_EQ(validate_render_scale(v).value().value(), v);
    // Tries both neighbours of the accepted range and the largest 32-bit value. The last one must
    // be printed as 4294967295, which a conversion to a signed type on the way would turn into -1.
    for (std::uint32_t v : {0u, 4u, 4294967295u}) {
        auto r = validate_render_scale(v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "render scale must be between 1 and 3, got " + std::to_string(v));
        EXPECT_EQ(r.error().debug_string(), "InvalidRenderScale { value: " + std::to_string(v) + " }");
    }
}

// ---------------------------------------------------------------- limits at their edges

TEST(RenderLimits, InputBytesAtTheLimitAndOneAbove) {
    // 16 MiB of CR on a profile that ignores CR: accepted, and linear in time.
    std::vector<std::uint8_t> input(kMaxInputBytes, CR);
    // No sheet results because an ignored CR neither prints nor feeds. As an ignored CR counts as
    // a command, this also needs a standard command budget of at least 16,777,216.
    auto ok = run(input);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_TRUE(ok.output.sheets.empty());
    input.push_back(CR);
    EXPECT_EQ(error_of(input), "render limit InputBytes exceeded: value 16777217, limit 16777216");
    // Tested before anything else: the first byte would fail otherwise.
    input[0] = 0;
    EXPECT_EQ(error_of(input), "render limit InputBytes exceeded: value 16777217, limit 16777216");
}

TEST(RenderLimits, ManyTabsAndLineFeedsStayLinear) {
    // ESC 3 0 sets the line spacing to zero, so millions of feeds move no paper. At the usual 30
    // dots, the 33,334th feed would reach row 1,000,020 and stop at the sheet height limit
    // instead. The resize keeps these three bytes and fills up to the input limit. Time is not
    // measured; work that grew faster than the input would show as a very long run.
    std::vector<std::uint8_t> tabs = bytes({ESC, "3", 0});
    tabs.resize(kMaxInputBytes, HT);
    auto r = run(tabs);
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::uint8_t> feeds = bytes({ESC, "3", 0});
    feeds.resize(kMaxInputBytes, LF);
    r = run(feeds);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(RenderLimits, SheetWidth) {
    PrinterProfile p = test_profile();
    p.geometry.printable_width_dots = 4096;
    EXPECT_TRUE(run(bytes({"A", LF}), p).ok);
    p.geometry.printable_width_dots = 4097;
    // The input is a NUL, which would be refused as a data byte if it were read. Getting the width
    // error instead shows that the width is tested before the stream.
    EXPECT_EQ(error_of(bytes({NUL}), p), "render limit SheetWidthDots exceeded: value 4097, limit 4096");
}

TEST(RenderLimits, CommandPayloadPerCommand) {
    RenderLimits small;
    small.max_command_payload_bytes = 6;
    const auto at_limit = with_limits(small);
    // with_limits took a copy, so at_limit keeps its 6 when the field is lowered here for the
    // second set of options.
    small.max_command_payload_bytes = 5;
    const auto below = with_limits(small);
    // At the limit each command gets past its payload test (what its own unit then says of the
    // short payload is not the point here); one byte more fails it before the data is looked at.
    const std::vector<std::vector<std::uint8_t>> cases = {
        bytes({ESC, "*", 33, 2, 0, 1, 2, 3, 4, 5, 6}),
        bytes({GS, "v", "0", 0, 3, 0, 2, 0, 1, 2, 3, 4, 5, 6}),
        bytes({GS, "(", "L", 6, 0, 48, 112, 48, 1, 1, 49}),
        bytes({GS, "(", "k", 6, 0, 49, 80, 48, "abc"}),
        bytes({GS, "8", "L", 6, 0, 0, 0, 48, 112, 48, 1, 1, 49}),
        bytes({GS, "k", 73, 6, "{B1234"}),
        bytes({GS, "k", 5, "123456", NUL}),
    };
    // The payload is six bytes in each case, reached in different ways: two columns of three
    // bytes, three bytes by two rows, a length field of 6, or six digits. In the last case the
    // closing NUL is not counted.
    const std::string exceeded = "render limit CommandPayloadBytes exceeded: value 6, limit 5";
    for (const auto& input : cases) {
        // Looks only for the absence of a limit error, because a payload may still be refused for
        // its content.
        EXPECT_EQ(error_of(input, test_profile(), at_limit).find("render limit"), std::string::npos)
            << error_of(input, test_profile(), at_limit);
        EXPECT_EQ(error_of(input, test_profile(), below), exceeded);
    }
    // The two image commands carry complete and valid data, so with the limit at 6 they must
    // render without any error.
    EXPECT_EQ(error_of(cases[0], test_profile(), at_limit), "");
    EXPECT_EQ(error_of(cases[1], test_profile(), at_limit), "");
    // With the standard limit a long GS 8 L fails on its length before its data must be there.
    EXPECT_EQ(error_of(bytes({GS, "8", "L", 1, 0, 0x80, 0, 48, 112})),
              "render limit CommandPayloadBytes exceeded: value 8388609, limit 8388608");
    // The length is little-endian: 0, 0, 0x80, 0 is 8,388,608, exactly the limit. The limit test
    // lets it pass, and the error becomes the missing data.
    EXPECT_EQ(error_of(bytes({GS, "8", "L", 0, 0, 0x80, 0, 48, 112})), "truncated GS 8 L command at byte offset 0");
}

TEST(RenderLimits, SheetHeightAndTotalDots) {
    RenderLimits height;
    height.max_sheet_height_dots = 60;
    // Two lines of 30 dots fill the 60 exactly, which is allowed; the third would end at row 90.
    EXPECT_EQ(error_of(bytes({"A", LF, "A", LF}), test_profile(), with_limits(height)), "");
    EXPECT_EQ(error_of(bytes({"A", LF, "A", LF, "A", LF}), test_profile(), with_limits(height)),
              "render limit SheetHeightDots exceeded: value 90, limit 60");
    // A raster image checks its bottom before painting (double height: 2 rows per image row).
    auto raster = [&](int rows) {
        // Mode 2 doubles the height, and the width of one byte makes each image row one data byte.
        // After the text line of 30 dots, 15 rows end at 30 + 30 = 60 and 16 rows at 30 + 32 = 62.
        auto input = bytes({"A", LF, GS, "v", "0", 2, 1, 0, rows, 0});
        input.insert(input.end(), rows, 0xFF);
        return error_of(input, test_profile(), with_limits(height));
    };
    EXPECT_EQ(raster(15), "");
    EXPECT_EQ(raster(16), "render limit SheetHeightDots exceeded: value 62, limit 60");

    RenderLimits total;
    // The total runs over all sheets of a render. One line before the cut and one after it use 576
    // × 30 twice, which is the limit of 34,560; one more line makes 576 × 90 = 51,840, though
    // neither sheet is tall by itself.
    total.max_total_dots = 576 * 60;
    EXPECT_EQ(error_of(bytes({"A", LF, GS, "V", 0, "A", LF}), test_profile(), with_limits(total)), "");
    EXPECT_EQ(error_of(bytes({"A", LF, GS, "V", 0, "A", LF, "A", LF}), test_profile(), with_limits(total)),
              "render limit TotalDots exceeded: value 51840, limit 34560");
    // The standard limits pass a sheet of a million rows at 200 dots (exactly the dot total).
    PrinterProfile narrow = test_profile();
    narrow.geometry.printable_width_dots = 200;
    std::vector<std::uint8_t> tall;
    for (int i = 0; i < 3921; ++i) tall.insert(tall.end(), {ESC, 'J', 255});  // 999,855 rows
    tall.insert(tall.end(), {ESC, 'J', 145});                                 // 1,000,000 exactly
    auto r = run(tall, narrow);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output.sheets.at(0).surface.height_dots(), 1000000u);
    // One row more breaks both limits, as 1,000,001 rows of 200 dots also pass 200,000,000 dots.
    // The expected message fixes the order: height is tested before the total.
    tall.insert(tall.end(), {ESC, 'J', 1});
    EXPECT_EQ(error_of(tall, narrow), "render limit SheetHeightDots exceeded: value 1000001, limit 1000000");
    narrow.geometry.printable_width_dots = 201;
    // Takes the last ESC J 1 off again, so the height is back at its limit and the width of 201
    // alone is to blame. The total is tested at each feed, not at the end: 3902 feeds of 255 rows
    // make 199,997,010 dots, and the 3903rd makes the reported 200,048,265.
    tall.pop_back(), tall.pop_back(), tall.pop_back();
    EXPECT_EQ(error_of(tall, narrow), "render limit TotalDots exceeded: value 200048265, limit 200000000");
}

// The command budget bounds a render's work however little ink or input it takes: every
// command counts, a run of ignored CRs (recorded by the trace in one call) too, and the render
// stops before the first command past it, traced or not.
TEST(RenderLimits, CommandsBeyondTheBudgetStopTheRender) {
    RenderLimits budget;
    budget.max_commands = 4;
    const auto limited = with_limits(budget);
    // Gives the error text of a traced render in the same form as error_of, so that one expected
    // message serves both ways of rendering.
    const auto traced_error = [&](const std::vector<std::uint8_t>& input) {
        auto result = render_traced(input, test_profile(), limited);
        return result ? std::string() : result.error().message();
    };
    struct Case {
        std::vector<std::uint8_t> input;
        std::string message;
    };
    // The rows come in pairs, four commands and then five. A printed character counts as one
    // command, and so does a command with its parameters: the third row has ten bytes but four
    // commands. The last pair shows ignored CRs using up the budget one by one.
    const std::vector<Case> cases = {
        {bytes({"A", LF, "B", LF}), ""},
        {bytes({"A", LF, "B", LF, "C"}), "render limit Commands exceeded: value 5, limit 4"},
        {bytes({ESC, "$", 0, 0, "A", ESC, "$", 0, 0, "B"}), ""},
        {bytes({ESC, "$", 0, 0, "A", ESC, "$", 0, 0, "B", LF}), "render limit Commands exceeded: value 5, limit 4"},
        {bytes({"A", CR, CR, CR}), ""},
        {bytes({"A", CR, CR, CR, CR}), "render limit Commands exceeded: value 5, limit 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.input, test_profile(), limited), c.message) << c.input.size() << " bytes";
        EXPECT_EQ(traced_error(c.input), c.message) << c.input.size() << " bytes, traced";
    }
}

TEST(RenderLimits, SheetsAtTheEndOfTheInput) {
    std::vector<std::uint8_t> input;
    // Makes 31 cut sheets; the line added after the loop opens the 32nd, which has no cut and is
    // closed by the end of the input. The later addition cuts that one and starts a 33rd, again
    // left open, so an uncut last sheet counts towards the limit.
    for (int i = 0; i < 31; ++i) input.insert(input.end(), {'A', LF, GS, 'V', 0});
    input.insert(input.end(), {'A', LF});
    auto r = run(input);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output.sheets.size(), 32u);
    input.insert(input.end(), {GS, 'V', 0, 'A', LF});
    EXPECT_EQ(error_of(input), "render limit Sheets exceeded: value 33, limit 32");
}

// ---------------------------------------------------------------- the main loop

TEST(RenderLoop, OutputOfSimpleStreams) {
    // An empty stream is a successful render with no sheets, not an error, and the output still
    // names the profile, its hash and the renderer version. The version is compared as a fixed
    // text, so raising it means changing this test as well.
    auto empty = run({});
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.output.sheets.empty());
    EXPECT_TRUE(empty.output.drawer_pulses.empty());
    EXPECT_TRUE(empty.output.warnings.empty());
    EXPECT_EQ(empty.output.profile_id, "test-printer");
    EXPECT_EQ(empty.output.profile_sha256, std::string(64, 'a'));
    EXPECT_EQ(empty.output.renderer_version, "0.5.0");
    // The three values are the line spacing, code page and character set that the test profile
    // sets as defaults.
    EXPECT_EQ(empty.output.style_defaults, (StyleDefaults{30, 0, 0}));

    // Characters wait in the line until something prints it. Without a feed, there is nothing on
    // paper and so no sheet.
    EXPECT_TRUE(run(bytes({"no line feed"})).output.sheets.empty());
    auto one = run(bytes({"A", LF}));
    ASSERT_EQ(one.output.sheets.size(), 1u);
    EXPECT_EQ(one.output.sheets[0].surface.height_dots(), 30u);
    EXPECT_EQ(one.output.sheets[0].surface.width_dots(), 576u);
    EXPECT_FALSE(one.output.sheets[0].png.empty());

    // A cut at the very end closes the sheet and must not leave an empty second one behind it.
    auto cut_last = run(bytes({"A", LF, GS, "V", 0}));
    EXPECT_EQ(cut_last.output.sheets.size(), 1u);
    auto trailing = run(bytes({"A", LF, "B"}));  // text after the last LF is dropped
    ASSERT_EQ(trailing.output.sheets.size(), 1u);
    EXPECT_EQ(trailing.output.sheets[0].surface.height_dots(), 30u);
}

TEST(RenderLoop, CarriageReturnFollowsTheProfile) {
    EXPECT_TRUE(run(bytes({"A", CR})).output.sheets.empty());
    PrinterProfile p = test_profile();
    p.defaults.carriage_return = CarriageReturnBehavior::LineFeed;
    // With CR feeding, CR LF feeds twice, since the LF prints an empty line of its own: "A" ends
    // at 30, "B" at 60 and the LF at 90.
    auto r = run(bytes({"A", CR, "B", CR, LF}), p);
    ASSERT_EQ(r.output.sheets.size(), 1u);
    EXPECT_EQ(r.output.sheets[0].surface.height_dots(), 90u);
}

TEST(RenderLoop, LineFeedRightAfterARasterImage) {
    PrinterProfile p = test_profile();
    p.commands.gs_v_0_following_lf = FeedBehavior::Ignored;
    // One byte wide and two rows high: 0xF0 inks the left four dots of the first row and 0x0F the
    // right four of the second.
    const auto image = bytes({GS, "v", "0", 0, 1, 0, 2, 0, 0xF0, 0x0F});
    auto first = run(image + std::vector<std::uint8_t>{LF}, p);
    ASSERT_EQ(first.output.sheets.size(), 1u);
    EXPECT_EQ(first.output.sheets[0].surface.height_dots(), 2u);
    EXPECT_EQ(ascii_rows(first.output.sheets[0].surface, 0, 0, 9, 2), "####.....\n....####.\n");
    auto second = run(image + std::vector<std::uint8_t>{LF, LF}, p);
    // The profile swallows one LF, and only the one directly after the image. The second LF feeds
    // as usual, giving 2 + 30 = 32 rows.
    EXPECT_EQ(second.output.sheets[0].surface.height_dots(), 32u);
    auto broken = run(image + std::vector<std::uint8_t>{CR, LF}, p);  // any byte between cancels the rule
    EXPECT_EQ(broken.output.sheets[0].surface.height_dots(), 32u);
    auto feeding = run(image + std::vector<std::uint8_t>{LF});
    // The unchanged test profile has no such rule, so the first LF already feeds and a single one
    // gives the 32 rows.
    EXPECT_EQ(feeding.output.sheets[0].surface.height_dots(), 32u);
}

TEST(RenderLoop, RasterImageAwayFromTheLineStartIsSkippedWhole) {
    // Its raster bytes would be ESC @ and NUL if read as input; they are never looked at.
    auto r = run(bytes({"A", GS, "v", "0", 0, 2, 0, 1, 0, ESC, "@", LF}));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.output.sheets.size(), 1u);
    // Thirty rows are the line with the "A" alone, so the skipped image has added no height.
    EXPECT_EQ(r.output.sheets[0].surface.height_dots(), 30u);
    // Also on a profile without raster images; its framing is still checked.
    EXPECT_TRUE(run(bytes({"A", GS, "v", "0", 0, 1, 0, 1, 0, NUL, LF}), without_features()).ok);
    // Skipping still reads the header and needs the data to be there. Two rows of one byte are
    // announced and one byte follows, so the command is truncated; an unknown mode is refused as
    // well, even though nothing would be drawn.
    EXPECT_EQ(error_of(bytes({"A", GS, "v", "0", 0, 1, 0, 2, 0, NUL})), "truncated GS v 0 command at byte offset 1");
    EXPECT_EQ(error_of(bytes({"A", GS, "v", "0", 9, 1, 0, 1, 0, 0})),
              "unsupported GS v 0 raster bit-image mode 9 at byte offset 1");
}

// ---------------------------------------------------------------- line geometry

const MonoSurface& only_sheet(const Rendered& r) {
    // The returned reference points into r, so a surface that is kept needs a named Rendered that
    // outlives it; a temporary will do only within a single expression. These checks do not stop
    // the calling test, and at(0) throws when there is no sheet.
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output.sheets.size(), 1u);
    return r.output.sheets.at(0).surface;
}

TEST(TextLines, ReverseSpacesAreBlackCells) {
    auto r = run(bytes({GS, "B", 1, "  ", LF}));
    const MonoSurface& s = only_sheet(r);
    EXPECT_EQ(s.height_dots(), 30u);
    // Two cells of 12 dots cover columns 0 to 23. The black is as high as the cell, 24 rows, and
    // the remaining six rows of the line spacing of 30 stay white.
    for (std::uint32_t y = 0; y < 24; ++y) EXPECT_EQ(ink_span(s, y), std::make_pair(0, 23)) << y;
    for (std::uint32_t y = 24; y < 30; ++y) EXPECT_EQ(ink_span(s, y), std::make_pair(-1, -1)) << y;
    // Spacing is magnified with the cell: (12 + 2) x 2 = 28 dots per character.
    auto wide = run(bytes({GS, "B", 1, ESC, " ", 2, GS, "!", 0x10, "  ", LF}));
    EXPECT_EQ(ink_span(only_sheet(wide), 0), std::make_pair(0, 55));
}

TEST(TextLines, UnderlineRowsUnderTheCellAndSpacing) {
    for (int t : {1, 2}) {
        auto r = run(bytes({ESC, "-", t, ESC, " ", 3, " ", LF}));
        const MonoSurface& s = only_sheet(r);
        // The underline takes the bottom rows of the 24-row cell instead of adding any: row 23 for
        // thickness 1, rows 22 and 23 for thickness 2. It runs on under the spacing, so 12 + 3
        // dots end at column 14.
        for (std::uint32_t y = 0; y < 24; ++y)
            EXPECT_EQ(ink_span(s, y), y >= 24u - t ? std::make_pair(0, 14) : std::make_pair(-1, -1)) << y;
    }
    // ESC ! bit 7 is a 1-dot underline; double height puts it under the tall cell.
    auto tall = run(bytes({ESC, "!", 0x90, " ", LF}));
    // 0x90 is bit 7 with bit 4, double height. The cell becomes 48 rows and pushes the feed past
    // the line spacing of 30, but the underline is not magnified: it stays one dot thick in row
    // 47.
    const MonoSurface& s = only_sheet(tall);
    EXPECT_EQ(s.height_dots(), 48u);
    EXPECT_EQ(ink_span(s, 47), std::make_pair(0, 11));
    EXPECT_EQ(ink_span(s, 46), std::make_pair(-1, -1));
    // No underline in reverse mode: the cell is black all over, nothing below it.
    auto reversed = run(bytes({ESC, "-", 2, GS, "B", 1, " ", LF}));
    for (std::uint32_t y = 0; y < 24; ++y) EXPECT_EQ(ink_span(only_sheet(reversed), y), std::make_pair(0, 11));
}

TEST(TextLines, JustificationAndLeftMargin) {
    const auto five = bytes({GS, "B", 1, "     ", LF});  // 60 dots
    auto centre = run(bytes({ESC, "a", 1}) + five);
    // The 60 dots leave 516 of the 576 free. Centring puts half of that, 258, before the line, and
    // right justification puts all 516 there.
    EXPECT_EQ(ink_span(only_sheet(centre), 0), std::make_pair(258, 317));
    auto right = run(bytes({ESC, "a", 2}) + five);
    EXPECT_EQ(ink_span(only_sheet(right), 0), std::make_pair(516, 575));
    auto margin = run(bytes({GS, "L", 40, 0, ESC, "a", 49}) + five);
    // The margin takes 40 dots off the area, leaving 536. Half of the free 476 is 238, and adding
    // the margin gives 278. The parameter 49 is the digit '1' and means the same as 1.
    EXPECT_EQ(ink_span(only_sheet(margin), 0), std::make_pair(278, 337));
    auto area = run(bytes({GS, "L", 40, 0, GS, "W", 100, 0, ESC, "a", 2}) + five);
    // The area starts at 40 and is 100 wide, so its right edge is 140 and the line starts at 140 -
    // 60 = 80.
    EXPECT_EQ(ink_span(only_sheet(area), 0), std::make_pair(80, 139));
    // A tab counts towards the extent: the line is 96 + 12 dots wide.
    auto tab = run(bytes({ESC, "a", 2, HT, GS, "B", 1, " ", LF}));
    // The line of 108 dots starts at 576 - 108 = 468. The tab has no ink of its own, so the first
    // black dot is the cell's, 96 further on at 564.
    EXPECT_EQ(ink_span(only_sheet(tab), 0), std::make_pair(564, 575));
}

TEST(TextLines, WrapPrintsTheFullLineFirst) {
    std::vector<std::uint8_t> input = bytes({GS, "B", 1});
    // The area holds 576 / 12 = 48 cells, so the 49th wraps. The full line prints at rows 0 to 23,
    // the last cell starts at row 30, and its ink ends before row 54.
    input.insert(input.end(), 49, ' ');
    input.push_back(LF);
    auto r = run(input);
    const MonoSurface& s = only_sheet(r);
    EXPECT_EQ(s.height_dots(), 60u);
    EXPECT_EQ(ink_span(s, 0), std::make_pair(0, 575));
    EXPECT_EQ(ink_span(s, 30), std::make_pair(0, 11));
    EXPECT_EQ(ink_span(s, 54), std::make_pair(-1, -1));
}

TEST(TextLines, CellWiderThanThePrintAreaFeedsAnEmptyLineAndIsCut) {
    // A cell of 12 dots cannot fit an area of 10 even on an empty line. The first one therefore
    // feeds a blank line of 30 rows, then prints cut to columns 0 to 9; the second wraps again and
    // lands at row 60. One wrap per cell, not a wrap repeated until it fits, gives the 90 rows.
    auto r = run(bytes({GS, "W", 10, 0, GS, "B", 1, "  ", LF}));
    const MonoSurface& s = only_sheet(r);
    EXPECT_EQ(s.height_dots(), 90u);
    EXPECT_EQ(ink_span(s, 0), std::make_pair(-1, -1));
    EXPECT_EQ(ink_span(s, 30), std::make_pair(0, 9));
    EXPECT_EQ(ink_span(s, 60), std::make_pair(0, 9));
}

TEST(TextLines, FeedsOfTallLinesAndEscD) {
    EXPECT_EQ(only_sheet(run(bytes({GS, "!", 1, " ", LF}))).height_dots(), 48u);
    // Only the first of the three feeds carries the tall line: 48 + 30 + 30 = 108.
    EXPECT_EQ(only_sheet(run(bytes({GS, "!", 1, " ", ESC, "d", 3}))).height_dots(), 108u);
    // ESC d 0 places the line without moving the paper; the next line prints over it.
    auto over = run(bytes({GS, "B", 1, " ", ESC, "d", 0, "  ", LF}));
    const MonoSurface& s = only_sheet(over);
    EXPECT_EQ(s.height_dots(), 30u);
    EXPECT_EQ(ink_span(s, 0), std::make_pair(0, 23));
    // Here the spacing of 50 is larger than the 24-row cell and decides the height.
    EXPECT_EQ(only_sheet(run(bytes({ESC, "3", 50, "A", LF}))).height_dots(), 50u);
}

TEST(TextLines, ColumnBitImagesGoIntoTheLine) {
    // The first image is one column of 24 dots from three full bytes. The second is one column of
    // eight dots in mode 0, drawn two dots wide and so covering columns 1 and 2.
    auto r = run(bytes({ESC, "*", 33, 1, 0, 0xFF, 0xFF, 0xFF, ESC, "*", 0, 1, 0, 0x81, LF}));
    const MonoSurface& s = only_sheet(r);
    for (std::uint32_t y = 0; y < 24; ++y) EXPECT_TRUE(s.subpixel(0, y)) << y;
    // Mode 0 with pitch 3: bits 0 and 7 land on rows 0 and 21, two dots wide, after the column.
    EXPECT_EQ(ascii_rows(s, 0, 0, 4, 1), "###.\n");
    // Row 3 belongs to the second-highest bit of the mode 0 column, which 0x81 leaves clear, so
    // the first image's column is the only ink there.
    EXPECT_EQ(ascii_rows(s, 0, 3, 4, 1), "#...\n");
    EXPECT_EQ(ascii_rows(s, 0, 21, 4, 1), "###.\n");
    // k = 0: nothing changes (still at the line start, so ESC a acts), 5 bytes consumed.
    auto nothing = run(bytes({ESC, "*", 33, 0, 0, ESC, "a", 1, GS, "B", 1, " ", LF}));
    // A centred cell of 12 dots starts at (576 - 12) / 2 = 282. Had the empty image counted as
    // line content, ESC a would have had no effect and the cell would sit at 0.
    EXPECT_EQ(ink_span(only_sheet(nothing), 0), std::make_pair(282, 293));
}

TEST(TextLines, GlyphInkOnlyInBlackAndWhiteWithoutAntialiasing) {
    auto mono = run(bytes({"Ag", LF}));
    const MonoSurface& s = only_sheet(mono);
    EXPECT_FALSE(s.blank());
    auto grey = run(bytes({"Ag", LF}), test_profile(), options(1, true));
    ASSERT_TRUE(grey.ok);
    // Anti-aliased surfaces hold coverage as bytes, so one value strictly between 0 and 255 is
    // enough to show that glyph edges were blended.
    const auto pixels = grey.output.sheets[0].surface.pixels();
    EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v > 0 && v < 255; }));
}

// The dot box holding every inked subpixel of a surface: {left, top, right, bottom}, one past.
std::array<std::uint32_t, 4> ink_box_dots(const MonoSurface& s) {
    // The start values are the reverse of a box, so that the first inked subpixel replaces all
    // four. A blank surface keeps them, and a width taken from that would wrap round, so the
    // caller must make sure there is ink.
    std::array<std::uint32_t, 4> box{~0u, ~0u, 0, 0};
    for (std::uint64_t y = 0; y < s.height_subpixels(); ++y)
        for (std::uint32_t x = 0; x < s.width_subpixels(); ++x)
            if (s.subpixel(x, y)) {
                // Integer division maps a subpixel to its dot: at scale 2, columns 10 and 11 are
                // both dot 5, and the right edge becomes 6.
                const auto dx = x / s.scale();
                const auto dy = static_cast<std::uint32_t>(y / s.scale());
                box = {std::min(box[0], dx), std::min(box[1], dy), std::max(box[2], dx + 1), std::max(box[3], dy + 1)};
            }
    return box;
}

// CP437 0xFC is the superscript n, drawn from 'n' scaled 0.65 across and 0.60 up: its ink is
// that much of the ink of 'n', in both ink modes.
TEST(TextLines, SuperscriptNIsDrawnAtItsOwnSize) {
    for (const bool antialias : {false, true}) {
        SCOPED_TRACE(antialias ? "anti-aliased" : "one bit");
        const auto n = run(bytes({ESC, 't', 0, "n", LF}), test_profile(), options(2, antialias));
        const auto sup = run(bytes({ESC, 't', 0, 0xFC, LF}), test_profile(), options(2, antialias));
        ASSERT_TRUE(n.ok && sup.ok);
        const auto nb = ink_box_dots(n.output.sheets.at(0).surface);
        const auto sb = ink_box_dots(sup.output.sheets.at(0).surface);
        // The boxes are rounded outwards to whole dots, which can move each measured width or
        // height by a fraction of a dot at both ends; the 1.5 dots of tolerance absorb that.
        EXPECT_NEAR(sb[2] - sb[0], 0.65 * (nb[2] - nb[0]), 1.5);
        EXPECT_NEAR(sb[3] - sb[1], 0.60 * (nb[3] - nb[1]), 1.5);
        EXPECT_LE(sb[1], nb[1]);  // reaches the x-height
    }
}

// Text written over itself: drawing what is already there changes nothing, and what changes
// the picture is drawn. Each stream must give exactly the sheets of its plain equivalent.
TEST(TextLines, TextWrittenOverItselfGivesThePicture) {
    // Joins copies of one stream. Settings carry over from copy to copy, so a piece has to set
    // what it depends on or leave the state as it found it.
    const auto repeat = [](std::vector<std::uint8_t> piece, int times) {
        std::vector<std::uint8_t> out;
        for (int i = 0; i < times; ++i) out = out + piece;
        return out;
    };
    // GS ! 0x77 is eight times in both directions, a cell of 96 by 192 dots. ESC d 0 prints the
    // line without feeding, so the next copy lands on exactly the same dots.
    const auto big_w = bytes({GS, '!', 0x77, "W", ESC, 'd', 0});
    const auto column_image = bytes({ESC, '*', 0, 3, 0, 0xF0, 0x0F, 0xAA});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream, equivalent;
    };
    // The expected side is itself rendered, from a stream that reaches the same picture by a
    // plainer way. In the case with other places, "AB" is 24 dots wide, so right justification
    // starts it at 576 - 24 = 552, which ESC $ writes as 0x28 + 2 × 256. A case where a later
    // glyph was wrongly taken for one already drawn would lose ink against its equivalent.
    const std::vector<Case> cases = {
        {"a big glyph printed over itself", repeat(big_w, 5), big_w},
        {"a line printed over itself", repeat(bytes({ESC, 'E', 1, ESC, '-', 2, "Ag ", ESC, 'd', 0}), 4),
         bytes({ESC, 'E', 1, ESC, '-', 2, "Ag ", ESC, 'd', 0})},
        {"two lines taking turns", repeat(bytes({"AB", ESC, 'd', 0, "CD", ESC, 'd', 0}), 3),
         bytes({"AB", ESC, 'd', 0, "CD", ESC, 'd', 0})},
        // Right justification places "AB" at dot 552, as ESC $ 552 does.
        {"the same line at other places",
         bytes({"AB", ESC, 'd', 0, ESC, 'a', 2, "AB", ESC, 'd', 0, ESC, 'J', 40, "AB", ESC, 'd', 0}),
         bytes({"AB", ESC, 'd', 0, ESC, '$', 0x28, 2, "AB", ESC, 'd', 0, ESC, 'J', 40, ESC, '$', 0x28, 2, "AB", ESC, 'd', 0})},
        // The same glyphs drawn in another order are the same picture.
        {"the same line one line lower", bytes({"AB", ESC, 'd', 1, "AB", ESC, 'd', 0}),
         bytes({"AB", ESC, 'd', 1, ESC, '$', 12, 0, "B", ESC, '$', 0, 0, "A", ESC, 'd', 0})},
        {"glyphs over themselves in the line", bytes({"WM", ESC, '$', 0, 0, "WM", ESC, '$', 0, 0, "WM", LF}),
         bytes({"WM", LF})},
        {"reverse taken off and put back",
         bytes({GS, 'B', 1, "W", ESC, '$', 0, 0, GS, 'B', 0, "W", ESC, '$', 0, 0, GS, 'B', 1, "W", LF}),
         bytes({GS, 'B', 1, "W", LF})},
        // Reverse printing takes ink off its own cell only, never off the line under it.
        {"a reverse line over a printed line", bytes({"W", ESC, 'd', 0, GS, 'B', 1, "W", LF}),
         bytes({GS, 'B', 1, "W", ESC, 'd', 0, GS, 'B', 0, "W", LF})},
        {"a column image under the text, printed twice", repeat(column_image + bytes({"Ab", ESC, 'd', 0}), 2),
         column_image + bytes({"Ab", ESC, 'd', 0})},
        // Equivalent to each of the sheets.
        {"a new sheet after a cut", bytes({"AB", ESC, 'd', 0, GS, 'V', 0, "AB", ESC, 'd', 0}),
         bytes({"AB", ESC, 'd', 0})},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t scale : {1u, 3u}) {
            for (const bool antialias : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", scale " << scale << (antialias ? ", AA" : ""));
                const auto got = run(c.stream, test_profile(), options(scale, antialias));
                const auto want = run(c.equivalent, test_profile(), options(scale, antialias));
                ASSERT_TRUE(got.ok) << got.error;
                ASSERT_TRUE(want.ok) << want.error;
                const auto& sheets = got.output.sheets;
                const auto& expected = want.output.sheets;
                ASSERT_FALSE(expected.empty());
                // Lets one expected sheet stand for several: the case with the cut gives two
                // sheets and its equivalent one, and the index taken modulo the expected count
                // compares both with it.
                ASSERT_EQ(sheets.size() % expected.size(), 0U);
                for (std::size_t i = 0; i < sheets.size(); ++i) {
                    const MonoSurface& e = expected[i % expected.size()].surface;
                    EXPECT_EQ(sheets[i].surface.height_dots(), e.height_dots());
                    // Compared inside EXPECT_TRUE so that a mismatch does not print the pixel
                    // arrays; the sheet number and the scoped trace tell which picture differs.
                    EXPECT_TRUE(sheets[i].surface.pixels() == e.pixels()) << "sheet " << i;
                    EXPECT_FALSE(sheets[i].surface.blank());
                }
            }
        }
    }
}

// ---------------------------------------------------------------- scale

TEST(RenderScale, ScaledSheetsAreExactUpscalesOfNonTextContent) {
    // Uses black cells, underlines, a column image, a raster image in mode 3, a margin and
    // justification, but no glyph. The edges of these lie on whole dots, so a larger scale has
    // nothing to refine, while a letter would be rasterised anew with finer outlines and break the
    // comparison.
    const auto input = bytes({GS, "B", 1, "  ", GS, "B", 0, ESC, "-", 2, "   ", ESC, "*", 33, 2, 0, 0xF0, 0, 0x0F,
                              0xAA, 0x55, 0xAA, LF, ESC, "a", 1, GS, "v", "0", 3, 2, 0, 2, 0, 0xF0, 0x0F, 0x81, 0x18,
                              LF, GS, "L", 7, 0, ESC, "a", 2, GS, "B", 1, " ", LF});
    auto one = run(input, test_profile(), options(1));
    ASSERT_TRUE(one.ok) << one.error;
    const MonoSurface& base = one.output.sheets.at(0).surface;
    for (std::uint32_t scale : {2u, 3u}) {
        for (bool aa : {false, true}) {
            auto r = run(input, test_profile(), options(scale, aa));
            ASSERT_TRUE(r.ok) << r.error;
            const MonoSurface& s = r.output.sheets.at(0).surface;
            // The sizes are asserted before the loops because these index the base surface by the
            // scaled one's dimensions.
            ASSERT_EQ(s.width_dots(), base.width_dots());
            ASSERT_EQ(s.height_dots(), base.height_dots());
            ASSERT_EQ(s.width_subpixels(), base.width_dots() * scale);
            // A subpixel must equal the dot it lies in: at scale 3, columns 3, 4 and 5 all map to
            // dot 1. With anti-aliasing on, the values must be the same, since full dots have no
            // partial coverage.
            for (std::uint64_t y = 0; y < s.height_subpixels(); ++y)
                for (std::uint32_t x = 0; x < s.width_subpixels(); ++x)
                    ASSERT_EQ(s.subpixel(x, y), base.subpixel(x / scale, y / scale)) << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------- trace hooks

struct RecordingObserver : RenderObserver {
    // The callbacks are flattened into one list of strings, so a single comparison checks their
    // arguments and also how they interleave: drawing events must fall between the begin and end
    // of the command that caused them.
    std::vector<std::string> events;
    // The class is recorded as its number in the enumeration, so reordering CommandClass changes
    // the expected strings below.
    void command_begin(const PrinterState&, CommandClass kind, std::uint64_t offset) override {
        events.push_back("begin " + std::to_string(static_cast<int>(kind)) + " @" + std::to_string(offset));
    }
    // Keeps the length and not the content; it spans the whole command with introducer, parameters
    // and data, such as ten bytes for the raster image.
    void command_end(const PrinterState&, CommandClass, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        events.push_back("end @" + std::to_string(offset) + " +" + std::to_string(bytes.size()));
    }
    void text_cell(std::uint32_t x, std::uint32_t w, std::uint32_t h) override {
        events.push_back("cell " + std::to_string(x) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void line_placed(std::uint32_t x0, std::uint32_t y) override {
        events.push_back("line " + std::to_string(x0) + "," + std::to_string(y));
    }
    void line_replaced() override { events.push_back("replaced"); }
    void sheet_finished() override { events.push_back("sheet"); }
    void paint_bounds(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
        events.push_back("paint " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
    }
};

TEST(TraceHooks, ObserverSeesEveryCommandAndWhatItDrew) {
    RecordingObserver observer;
    // The offsets add up from the command lengths: 1, 3, 1, 10, 3 and 2 bytes put the commands at
    // 0, 1, 4, 5, 15 and 18. ESC a 1 comes after the "A", away from the line start, and so has no
    // effect: the line is still placed at 0.
    const auto input = bytes({"A", ESC, "a", 1, LF, GS, "v", "0", 0, 1, 0, 2, 0, 0xFF, 0xFF, GS, "V", 0, ESC, "@"});
    auto with = render_with_observer(input, test_profile(), options(), &observer);
    ASSERT_TRUE(with) << with.error().message();
    // The line is placed during the LF, not with its character, and the image paints at row 30,
    // where that feed has left the paper. ESC @ reports a replaced line although the line is empty
    // at that point.
    const std::vector<std::string> expected = {
        "begin 0 @0", "cell 0 12x24", "end @0 +1",
        "begin 4 @1", "end @1 +3",
        "begin 1 @4", "line 0,0", "end @4 +1",
        "begin 5 @5", "paint 0,30 8x2", "end @5 +10",
        "begin 5 @15", "sheet", "end @15 +3",
        "begin 4 @18", "replaced", "end @18 +2",
    };
    EXPECT_EQ(observer.events, expected);
    // The observer changes nothing in the output.
    auto without = render(input, test_profile(), options());
    ASSERT_TRUE(without);
    ASSERT_EQ(with->sheets.size(), without->sheets.size());
    // Comparing the encoded files covers the pixels and the encoding at once.
    EXPECT_EQ(with->sheets[0].png, without->sheets[0].png);
    // A failing command gets no end.
    RecordingObserver failing;
    // The refused byte at offset 1 still gets its begin, with the same class as text. The missing
    // end lets an observer see which command failed.
    EXPECT_FALSE(render_with_observer(bytes({"A", 0x01}), test_profile(), options(), &failing));
    EXPECT_EQ(failing.events.back(), "begin 0 @1");
}

TEST(TextLines, EmphasisStaysInsideTheAdvance) {
    for (bool aa : {false, true}) {
        // Two cells of 12 dots end at dot 24, which is column 48 at scale 2. Double strike widens
        // strokes to the right, so the scan from column 48 on would catch ink leaving the last
        // cell.
        auto r = run(bytes({ESC, "E", 1, "MW", ESC, "$", 0, 0, LF}), test_profile(), options(2, aa));
        const MonoSurface& s = only_sheet(r);
        // Nothing of the second cell's double strike reaches beyond 24 dots.
        for (std::uint64_t y = 0; y < s.height_subpixels(); ++y)
            for (std::uint32_t x = 24 * 2; x < s.width_subpixels(); ++x) ASSERT_EQ(s.subpixel(x, y), 0) << x << "," << y;
        EXPECT_FALSE(s.blank());
    }
    // Reversed text is white ink on the black cell: the cell has both.
    auto reversed = run(bytes({GS, "B", 1, "H", LF}));
    const MonoSurface& s = only_sheet(reversed);
    int white = 0;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) white += s.subpixel(x, y) == 0;
    // The cell has 12 × 24 = 288 dots. More than 10 white ones prove that the letter was cut out
    // of the black, and fewer than 144 that the cell and not the letter is the black part.
    EXPECT_GT(white, 10);
    EXPECT_LT(white, 12 * 24 / 2);
}

// ---------------------------------------------------------------- sample streams

// Each stream's outcome on the test profile: the number of sheets it renders, or its exact
// error with the offset of the refused command. Scale and anti-aliasing change neither.
TEST(SampleStreams, RenderOrFailWithAClearError) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    // Compared as a whole map at the end, so a sample added to or removed from the set fails the
    // test just as a changed outcome does. An error pins the first refused command; what follows
    // it in the stream is not examined.
    const std::map<std::string, std::string> expected = {
        {"barcode.bin", "invalid barcode parameter module_width=1 at byte offset 180"},
        {"bit-image.bin", "renders 1 sheet(s)"},
        {"character-encodings.bin", "unsupported code page 2 (<not present in printer profile>) at byte offset 80"},
        {"character-tables.bin", "unsupported code page 255 (<not present in printer profile>) at byte offset 2"},
        {"demo.bin", "unsupported ESC/POS command ESC 0x65 at byte offset 29"},
        {"graphics.bin", "renders 1 sheet(s)"},
        {"margins-and-spacing.bin", "renders 1 sheet(s)"},
        {"pdf417-code.bin", "invalid QR parameter cn=48 at byte offset 25"},
        {"qr-code.bin", "unsupported QR model 49 at byte offset 1310"},
        {"receipt-with-logo.bin", "renders 1 sheet(s)"},
        {"text-size.bin", "renders 1 sheet(s)"},
        {"unifont-print-buffer.bin", "unsupported ESC/POS command ESC 0x25 at byte offset 5"},
    };
    std::map<std::string, std::string> seen;
    for (const auto& [name, data] : kestrove::testing::sample_streams()) {
        for (std::uint32_t scale : {1u, 2u}) {
            // Scale 1 runs without anti-aliasing and scale 2 with it, so the one comparison covers
            // both settings.
            auto r = render(data, test_profile(), options(scale, scale == 2));
            std::string outcome;
            if (r) {
                outcome = "renders " + std::to_string(r->sheets.size()) + " sheet(s)";
                // A PNG begins with a signature of eight bytes, so a longer file holds something
                // beyond it.
                for (const auto& sheet : r->sheets) EXPECT_GT(sheet.png.size(), 8u);
            } else {
                outcome = r.error().message();
            }
            // Scale 1 comes first in the loop and fills the entry that scale 2 is then compared
            // with, so the order of the two matters.
            if (scale == 1) {
                seen[name] = outcome;
            } else {
                EXPECT_EQ(outcome, seen[name]) << name << " at scale 2";
            }
        }
    }
    EXPECT_EQ(seen, expected);
}

// Threads that render and end, as serve's connections do: nothing a render keeps for the next one
// may live in storage that ends with its thread (the Windows toolchain freed such storage before
// destroying what was in it, and the heap broke). Each render draws glyphs no earlier one drew, a
// picture of 0 and 255 rows and text, and must give the pixels the same stream gives afterwards.
TEST(Render, RendersOnThreadsThatEndKeepTheHeapWhole) {
    // Gives 8 × 24 = 192 jobs, numbered round × 8 + thread. Jobs 0 to 63 run through the sizes in
    // font 0, 64 to 127 in font 1, and 128 to 191 in font 0 again at scale 2, so no two jobs share
    // size, font and scale.
    constexpr int kThreads = 8;
    constexpr int kRounds = 24;
    const auto stream = [](int job) {
        const int size = job % 64;  // every GS ! width and height
        const int font = (job / 64) % 2;
        // The low three bits of size become the width and the next three the height: size 10 gives
        // 2 × 16 + 1 = 0x21, three times wide and twice high. The raster image of two bytes by
        // eight rows takes the 16 bytes added next.
        auto data = bytes({ESC, "M", font, GS, "!", (size % 8) * 16 + size / 8, "Ag", LF, GS, "v0", 0, 2, 0, 8, 0});
        // The bytes differ from job to job, so a picture mixed up between threads would not match;
        // the cast keeps the low eight bits of the sum.
        for (int i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + job));
        return data;
    };
    const auto scale_of_job = [](int job) { return 1u + static_cast<std::uint32_t>(job / 128) % 3u; };
    // Sized before any thread starts, with one slot per job. The threads write different elements
    // of a vector that is not resized, so they need no lock.
    std::vector<std::vector<std::uint8_t>> pixels(kThreads * kRounds);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The job number is computed and captured by value when the thread is created, because
            // t goes on changing while the thread runs. The rest is captured by reference, which
            // holds because the threads are joined within the round.
            threads.emplace_back([&, job = round * kThreads + t] {
                const auto r = render(stream(job), test_profile(), options(scale_of_job(job), true));
                // A failed render leaves its slot empty instead of asserting on the worker thread;
                // the comparison below then reports it, as a rendered sheet has pixels.
                if (r && r->sheets.size() == 1) pixels[job] = r->sheets[0].surface.pixels();
            });
        }
        // Joining here ends the threads before the next round starts new ones, so storage bound to
        // a thread is given up 24 times between renders.
        for (auto& thread : threads) thread.join();
    }
    for (int job = 0; job < kThreads * kRounds; ++job) {
        SCOPED_TRACE(job);
        // The reference is rendered after the threads have gone, one job at a time on the test's
        // own thread, with the same stream and options.
        const auto r = render(stream(job), test_profile(), options(scale_of_job(job), true));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->sheets.size(), 1u);
        EXPECT_TRUE(pixels[job] == r->sheets[0].surface.pixels());
    }
}

}  // namespace
}  // namespace kestrove::render

// The job view's command texts, from the kinds the trace records.
#include <gtest/gtest.h>

#include "app/features/capture/command_descriptions.h"
#include "render/trace.h"
#include "tests/render/render_fixture.h"
#include "tests/render/trace_fixture.h"

namespace kestrove::capture {
namespace {

namespace t = render::traced;
using Bytes = std::vector<std::uint8_t>;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(CommandDescriptions, TableOfKinds) {
    struct Case {
        render::TracedCommandKind kind;
        std::string name, detail;
        std::size_t code_length;
    };
    const Case cases[] = {
        {t::HorizontalTab{}, "HT", "Horizontal tab", 1},
        {t::CarriageReturn{}, "CR", "Print and carriage return", 1},
        {t::Initialize{}, "ESC @", "Initialize printer", 2},
        {t::RightSideSpacing{3}, "ESC SP", "Set right-side character spacing: 3 × horizontal motion unit", 2},
        {t::AbsolutePosition{300}, "ESC $", "Set absolute print position: 300 × horizontal motion unit", 2},
        {t::PrintModes{0x39}, "ESC !", "Set print mode(s): Font B · emphasized · double-height · double-width", 2},
        {t::PrintModes{0x80}, "ESC !", "Set print mode(s): Font A · underline", 2},
        {t::BitImage{33, 200}, "ESC *", "Set bit-image mode: 24-dot double-density · 200 dots wide", 2},
        {t::BitImage{0, 8}, "ESC *", "Set bit-image mode: 8-dot single-density · 8 dots wide", 2},
        {t::BitImage{1, 8}, "ESC *", "Set bit-image mode: 8-dot double-density · 8 dots wide", 2},
        {t::BitImage{32, 8}, "ESC *", "Set bit-image mode: 24-dot single-density · 8 dots wide", 2},
        {t::Underline{0}, "ESC -", "Turn underline mode: off", 2},
        {t::Underline{1}, "ESC -", "Turn underline mode: on, 1 dot thick", 2},
        {t::Underline{2}, "ESC -", "Turn underline mode: on, 2 dots thick", 2},
        {t::DefaultLineSpacing{}, "ESC 2", "Set default line spacing", 2},
        {t::LineSpacing{24}, "ESC 3", "Set line spacing: 24 × vertical motion unit", 2},
        {t::TabPositions{{}}, "ESC D", "Set horizontal tab positions: cleared", 2},
        {t::TabPositions{{8}}, "ESC D", "Set horizontal tab positions: column 8", 2},
        {t::TabPositions{{8, 16, 24}}, "ESC D", "Set horizontal tab positions: columns 8, 16, 24", 2},
        {t::Emphasized{true}, "ESC E", "Turn emphasized mode: on", 2},
        {t::Emphasized{false}, "ESC E", "Turn emphasized mode: off", 2},
        {t::FeedPaper{10}, "ESC J", "Print and feed paper: 10 × vertical motion unit", 2},
        {t::CharacterFont{1}, "ESC M", "Set character font: Font B", 2},
        {t::InternationalCharacterSet{14}, "ESC R", "Set international character set: Slovenia / Croatia", 2},
        {t::RelativePosition{0xFFF6}, "ESC \\", "Set relative print position: -10 × horizontal motion unit", 2},
        {t::RelativePosition{10}, "ESC \\", "Set relative print position: 10 × horizontal motion unit", 2},
        {t::FeedLines{1}, "ESC d", "Print and feed n lines: 1 line", 2},
        {t::FeedLines{0}, "ESC d", "Print and feed n lines: 0 lines", 2},
        {t::DrawerKick{0, 25, 250}, "ESC p", "Generate pulse: drawer kick-out connector pin 2 · 50 ms on · 500 ms off", 2},
        {t::DrawerKick{1, 1, 2}, "ESC p", "Generate pulse: drawer kick-out connector pin 5 · 2 ms on · 4 ms off", 2},
        {t::CodeTable{16, "CP1252"}, "ESC t", "Set character code table: CP1252", 2},
        {t::CodeTable{99, std::nullopt}, "ESC t", "Set character code table: page 99", 2},
        {t::Justification{0}, "ESC a", "Set justification: left", 2},
        {t::Justification{1}, "ESC a", "Set justification: centered", 2},
        {t::Justification{2}, "ESC a", "Set justification: right", 2},
        {t::CharacterSize{0x12}, "GS !", "Set character size: 2 × width · 3 × height", 2},
        {t::ReversePrinting{true}, "GS B", "Turn white/black reverse print mode: on", 2},
        {t::HriPosition{0}, "GS H", "Set print position of HRI characters: not printed", 2},
        {t::HriPosition{1}, "GS H", "Set print position of HRI characters: above the barcode", 2},
        {t::HriPosition{2}, "GS H", "Set print position of HRI characters: below the barcode", 2},
        {t::HriPosition{3}, "GS H", "Set print position of HRI characters: above and below the barcode", 2},
        {t::LeftMargin{40}, "GS L", "Set left margin: 40 × horizontal motion unit", 2},
        {t::SetMotionUnits{0, 180}, "GS P", "Set horizontal and vertical motion units: the default × 1/180 inch", 2},
        {t::PrintAreaWidth{512}, "GS W", "Set print area width: 512 × horizontal motion unit", 2},
        {t::HriFont{98}, "GS f", "Set font for HRI characters: Special font B", 2},
        {t::BarcodeHeight{80}, "GS h", "Set barcode height: 80 dots", 2},
        {t::BarcodeWidth{3}, "GS w", "Set barcode width: 3 dots", 2},
        {t::PrintBarcode{67, b("4006381333931")}, "GS k", "Print barcode: EAN-13 · \"4006381333931\"", 2},
        {t::PrintBarcode{73, b(std::string(40, 'A'))}, "GS k",
         "Print barcode: Code 128 · \"" + std::string(32, 'A') + "…\"", 2},
        {t::PrintBarcode{69, b("AB\nC")}, "GS k", "Print barcode: Code 39 · 41 42 0A 43", 2},
        {t::PrintBarcode{79, b("caf\xC3\xA9")}, "GS k", "Print barcode: Code 128 auto · \"café\"", 2},
        {t::PrintBarcode{79, b("\xC2\x85")}, "GS k", "Print barcode: Code 128 auto · C2 85", 2},
        {t::PrintBarcode{80, {}}, "GS k", "Print barcode: system 80 · \"\"", 2},
        {t::CutPaper{true, false, 0}, "GS V", "Set cut mode and cut paper: full cut", 2},
        {t::CutPaper{true, true, 3}, "GS V", "Set cut mode and cut paper: full cut · feeds 3 × vertical motion unit first", 2},
        {t::CutPaper{false, false, 0}, "GS V", "Set cut mode and cut paper: partial cut", 2},
        {t::PrintGraphics{}, "GS ( L", "Print the graphics data in the print buffer: Function 50", 3},
        {t::StoreGraphics{0, 9, 6}, "GS ( L", "Store the graphics data in the print buffer (raster format): Function 112 · 9 × 6 dots", 3},
        {t::StoreGraphics{1, 9, 6}, "GS 8 L", "Store the graphics data in the print buffer (raster format): Function 112 · 9 × 6 dots", 3},
        {t::QrModel{2}, "GS ( k", "QR Code: Set the model · Function 165 · model 2", 3},
        {t::QrModuleSize{6}, "GS ( k", "QR Code: Set the size of module · Function 167 · 6 dots", 3},
        {t::QrErrorCorrection{0}, "GS ( k", "QR Code: Set the error correction level · Function 169 · level L", 3},
        {t::QrErrorCorrection{2}, "GS ( k", "QR Code: Set the error correction level · Function 169 · level Q", 3},
        {t::QrErrorCorrection{7}, "GS ( k", "QR Code: Set the error correction level · Function 169 · level H", 3},
        {t::QrStore{1}, "GS ( k", "QR Code: Store the data in the symbol storage area · Function 180 · 1 byte", 3},
        {t::QrStore{12}, "GS ( k", "QR Code: Store the data in the symbol storage area · Function 180 · 12 bytes", 3},
        {t::Text{'A'}, "Text", "A", 0},
        {t::Text{0xE9}, "Text", "0xE9", 0},
        {t::Text{0x7F}, "Text", "0x7F", 0},
        {t::LineFeed{}, "LF", "Print and line feed", 1},
        {t::RasterBitImage{1, 1, 64, 20}, "GS v 0", "Print raster bit image: 64 × 20 dots", 3},
        {t::RasterBitImage{2, 2, 64, 20}, "GS v 0", "Print raster bit image: 64 × 20 dots · double-width · double-height", 3},
        {t::RasterBitImage{1, 2, 8, 1}, "GS v 0", "Print raster bit image: 8 × 1 dots · double-height", 3},
        {t::RasterBitImageSkipped{}, "GS v 0", "Print raster bit image: skipped, the line already holds data", 3},
        {t::QrPrint{b("x")}, "GS ( k", "QR Code: Print the symbol data in the symbol storage area · Function 181", 3},
        {t::UnrecognizedSequence{0, 0x1F}, "Control 1F", "Unknown byte sequence", 1},
        {t::UnrecognizedSequence{1, 'c'}, "ESC c", "Unknown byte sequence", 2},
        {t::UnrecognizedSequence{2, 0}, "GS 00", "Unknown byte sequence", 2},
        {t::UnrecognizedSequence{1, ' '}, "ESC 20", "Unknown byte sequence", 2},
    };
    for (const Case& c : cases) {
        const CommandDescription d = describe_command(c.kind);
        EXPECT_EQ(d.name, c.name) << c.detail;
        EXPECT_EQ(d.detail, c.detail);
        EXPECT_EQ(d.code_length, c.code_length) << c.detail;
    }
}

TEST(CommandDescriptions, EveryKindHasADescription) {
    // The default payload of every kind, built by index.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((void)[&] {
            const render::TracedCommandKind kind{std::in_place_index<I>};
            const CommandDescription d = describe_command(kind);
            EXPECT_FALSE(d.name.empty()) << I;
            EXPECT_FALSE(d.detail.empty()) << I;
        }(), ...);
    }(std::make_index_sequence<render::kCommandKindCount>{});
}

TEST(CommandDescriptions, Helpers) {
    EXPECT_EQ(international_charset_name(0), "U.S.A.");
    EXPECT_EQ(international_charset_name(14), "Slovenia / Croatia");
    EXPECT_EQ(international_charset_name(17), "Arabia");
    EXPECT_EQ(international_charset_name(18), "set 18");
    EXPECT_EQ(international_charset_name(200), "set 200");
    EXPECT_EQ(font_label(0), "Font A");
    EXPECT_EQ(font_label(4), "Font E");
    EXPECT_EQ(font_label(97), "Special font A");
    EXPECT_EQ(font_label(5), "font 5");
    EXPECT_EQ(hex_bytes(Bytes{0x1B, 0x40}), "1B 40");
    EXPECT_EQ(hex_bytes(Bytes{}), "");
    EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("ab", 0), "");
    EXPECT_EQ(escape_default_string("a\tb\nc\rd'e\"f\\g"), "a\\tb\\nc\\rd\\'e\\\"f\\\\g");
    EXPECT_EQ(escape_default_string("\xC3\xA9\x07"), "\\u{e9}\\u{7}");
    EXPECT_EQ(escape_default_string("\xF0\x9F\x98\x80"), "\\u{1f600}");
}

TEST(CommandDescriptions, QrAnnotation) {
    EXPECT_EQ(qr_annotation_text(Bytes{0x48, 0x69, 0x0A}), (QrAnnotation{"Hi\\n", "Hi\n"}));
    EXPECT_EQ(qr_annotation_text(Bytes{0xFF, 0x00}), (QrAnnotation{"FF 00", "FF 00"}));
    const std::string long_text(5000, 'x');
    EXPECT_EQ(qr_annotation_text(b(long_text)).content, long_text);
    // Overlong forms and surrogates are not UTF-8.
    EXPECT_EQ(qr_annotation_text(Bytes{0xC0, 0x80}).label, "C0 80");
    EXPECT_EQ(qr_annotation_text(Bytes{0xED, 0xA0, 0x80}).label, "ED A0 80");
}

// Every command a real trace records has a description whose code fits in its bytes: the
// three-sheet receipt, and random picture, QR and text streams.
void expect_described(const render::CommandTrace& trace) {
    for (std::size_t s = 0; s < trace.sheet_count(); ++s)
        for (const render::TracedCommand& c : trace.sheet(s)) {
            const CommandDescription d = describe_command(c.kind);
            EXPECT_FALSE(d.name.empty()) << c.byte_start;
            EXPECT_FALSE(d.detail.empty()) << c.byte_start;
            EXPECT_LE(d.code_length, c.byte_end - c.byte_start) << c.byte_start;
        }
}

TEST(CommandDescriptions, EveryTracedCommandOfAReceiptIsDescribed) {
    const auto out = render::render_traced(render::testing::receipt(), render::testing::test_profile(),
                                           render::testing::options());
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->trace.sheet_count(), 3u);
    expect_described(out->trace);
}

TEST(CommandDescriptions, EveryTracedCommandOfRandomStreamsIsDescribed) {
    render::testing::TraceStreamPieces stream;
    int traced = 0;
    for (int round = 0; round < 400; ++round) {
        const auto out = render::render_traced(stream.next_stream(), render::testing::test_profile(),
                                               render::testing::options());
        if (!out) continue;
        ++traced;
        expect_described(out->trace);
    }
    EXPECT_GT(traced, 40);
}

}  // namespace
}  // namespace kestrove::capture

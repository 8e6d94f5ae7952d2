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

// Copies the text byte for byte, so "caf\xC3\xA9" gives five bytes, not four characters. A literal
// ends at its first zero byte on the way into the string_view, so data holding 0x00 has to be
// written as a Bytes list instead.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(CommandDescriptions, TableOfKinds) {
    // By command: its name, code length and the head of its text, then each kind with the rest of
    // the text after ": " (nothing where the head is the whole text).
    struct Command {
        // Not unique in the table: "GS ( L" has two rows because its functions have different
        // heads, so a row stands for a name together with a head.
        std::string name;
        // Counts the bytes that identify the command, without its parameters. It is 0 for Text,
        // where the single byte is itself the data, and 3 for "GS ( k", whose function number is
        // not counted.
        std::size_t code_length;
        // Empty for Text alone, whose description is just the character or its hex value.
        std::string head;
        // All kinds of a row share its name, code length and head, so only the text that depends
        // on the payload is spelled out here.
        std::vector<std::pair<render::TracedCommandKind, std::string>> kinds;
    };
    // The payloads are picked for their decoding. Print mode 0x39 has bits 0, 3, 4 and 5 set: font
    // B, emphasized, double height, double width. Size 0x12 holds width minus one in the high half
    // and height minus one in the low half, so 2 × 3. Position 0xFFF6 is read as signed 16-bit,
    // -10. Pulse times count in 2 ms steps, so 25 is 50 ms. Barcode data is quoted up to 32
    // characters and then cut with an ellipsis, but turns to hex when it holds a control
    // character, even one that is valid UTF-8 such as C2 85.
    const Command commands[] = {
        {"HT", 1, "Horizontal tab", {{t::HorizontalTab{}, ""}}},
        {"CR", 1, "Print and carriage return", {{t::CarriageReturn{}, ""}}},
        {"ESC @", 2, "Initialize printer", {{t::Initialize{}, ""}}},
        {"ESC SP", 2, "Set right-side character spacing", {{t::RightSideSpacing{3}, "3 × horizontal motion unit"}}},
        {"ESC $", 2, "Set absolute print position", {{t::AbsolutePosition{300}, "300 × horizontal motion unit"}}},
        {"ESC !", 2, "Set print mode(s)",
         {{t::PrintModes{0x39}, "Font B · emphasized · double-height · double-width"},
          {t::PrintModes{0x80}, "Font A · underline"}}},
        {"ESC *", 2, "Set bit-image mode",
         {{t::BitImage{33, 200}, "24-dot double-density · 200 dots wide"},
          {t::BitImage{0, 8}, "8-dot single-density · 8 dots wide"},
          {t::BitImage{1, 8}, "8-dot double-density · 8 dots wide"},
          {t::BitImage{32, 8}, "24-dot single-density · 8 dots wide"}}},
        {"ESC -", 2, "Turn underline mode",
         {{t::Underline{0}, "off"}, {t::Underline{1}, "on, 1 dot thick"}, {t::Underline{2}, "on, 2 dots thick"}}},
        {"ESC 2", 2, "Set default line spacing", {{t::DefaultLineSpacing{}, ""}}},
        {"ESC 3", 2, "Set line spacing", {{t::LineSpacing{24}, "24 × vertical motion unit"}}},
        {"ESC D", 2, "Set horizontal tab positions",
         {{t::TabPositions{{}}, "cleared"}, {t::TabPositions{{8}}, "column 8"},
          {t::TabPositions{{8, 16, 24}}, "columns 8, 16, 24"}}},
        {"ESC E", 2, "Turn emphasized mode", {{t::Emphasized{true}, "on"}, {t::Emphasized{false}, "off"}}},
        {"ESC J", 2, "Print and feed paper", {{t::FeedPaper{10}, "10 × vertical motion unit"}}},
        {"ESC M", 2, "Set character font", {{t::CharacterFont{1}, "Font B"}}},
        {"ESC R", 2, "Set international character set", {{t::InternationalCharacterSet{14}, "Slovenia / Croatia"}}},
        {"ESC \\", 2, "Set relative print position",
         {{t::RelativePosition{0xFFF6}, "-10 × horizontal motion unit"},
          {t::RelativePosition{10}, "10 × horizontal motion unit"}}},
        {"ESC d", 2, "Print and feed n lines", {{t::FeedLines{1}, "1 line"}, {t::FeedLines{0}, "0 lines"}}},
        {"ESC p", 2, "Generate pulse",
         {{t::DrawerKick{0, 25, 250}, "drawer kick-out connector pin 2 · 50 ms on · 500 ms off"},
          {t::DrawerKick{1, 1, 2}, "drawer kick-out connector pin 5 · 2 ms on · 4 ms off"}}},
        {"ESC t", 2, "Set character code table",
         {{t::CodeTable{16, "CP1252"}, "CP1252"}, {t::CodeTable{99, std::nullopt}, "page 99"}}},
        {"ESC a", 2, "Set justification",
         {{t::Justification{0}, "left"}, {t::Justification{1}, "centered"}, {t::Justification{2}, "right"}}},
        {"GS !", 2, "Set character size", {{t::CharacterSize{0x12}, "2 × width · 3 × height"}}},
        {"GS B", 2, "Turn white/black reverse print mode", {{t::ReversePrinting{true}, "on"}}},
        {"GS H", 2, "Set print position of HRI characters",
         {{t::HriPosition{0}, "not printed"}, {t::HriPosition{1}, "above the barcode"},
          {t::HriPosition{2}, "below the barcode"}, {t::HriPosition{3}, "above and below the barcode"}}},
        {"GS L", 2, "Set left margin", {{t::LeftMargin{40}, "40 × horizontal motion unit"}}},
        {"GS P", 2, "Set horizontal and vertical motion units",
         {{t::SetMotionUnits{0, 180}, "the default × 1/180 inch"}}},
        {"GS W", 2, "Set print area width", {{t::PrintAreaWidth{512}, "512 × horizontal motion unit"}}},
        {"GS f", 2, "Set font for HRI characters", {{t::HriFont{98}, "Special font B"}}},
        {"GS h", 2, "Set barcode height", {{t::BarcodeHeight{80}, "80 dots"}}},
        {"GS w", 2, "Set barcode width", {{t::BarcodeWidth{3}, "3 dots"}}},
        {"GS k", 2, "Print barcode",
         {{t::PrintBarcode{67, b("4006381333931")}, "EAN-13 · \"4006381333931\""},
          {t::PrintBarcode{73, b(std::string(40, 'A'))}, "Code 128 · \"" + std::string(32, 'A') + "…\""},
          {t::PrintBarcode{69, b("AB\nC")}, "Code 39 · 41 42 0A 43"},
          {t::PrintBarcode{79, b("caf\xC3\xA9")}, "Code 128 auto · \"café\""},
          {t::PrintBarcode{79, b("\xC2\x85")}, "Code 128 auto · C2 85"},
          {t::PrintBarcode{80, {}}, "system 80 · \"\""}}},
        {"GS V", 2, "Set cut mode and cut paper",
         {{t::CutPaper{true, false, 0}, "full cut"},
          {t::CutPaper{true, true, 3}, "full cut · feeds 3 × vertical motion unit first"},
          {t::CutPaper{false, false, 0}, "partial cut"}}},
        {"GS ( L", 3, "Print the graphics data in the print buffer", {{t::PrintGraphics{}, "Function 50"}}},
        {"GS ( L", 3, "Store the graphics data in the print buffer (raster format)",
         {{t::StoreGraphics{0, 9, 6}, "Function 112 · 9 × 6 dots"}}},
        {"GS 8 L", 3, "Store the graphics data in the print buffer (raster format)",
         {{t::StoreGraphics{1, 9, 6}, "Function 112 · 9 × 6 dots"}}},
        {"GS ( k", 3, "QR Code",
         {{t::QrModel{2}, "Set the model · Function 165 · model 2"},
          {t::QrModuleSize{6}, "Set the size of module · Function 167 · 6 dots"},
          {t::QrErrorCorrection{0}, "Set the error correction level · Function 169 · level L"},
          {t::QrErrorCorrection{2}, "Set the error correction level · Function 169 · level Q"},
          {t::QrErrorCorrection{7}, "Set the error correction level · Function 169 · level H"},
          {t::QrStore{1}, "Store the data in the symbol storage area · Function 180 · 1 byte"},
          {t::QrStore{12}, "Store the data in the symbol storage area · Function 180 · 12 bytes"},
          {t::QrPrint{b("x")}, "Print the symbol data in the symbol storage area · Function 181"}}},
        {"Text", 0, "", {{t::Text{'A'}, "A"}, {t::Text{0xE9}, "0xE9"}, {t::Text{0x7F}, "0x7F"}}},
        {"LF", 1, "Print and line feed", {{t::LineFeed{}, ""}}},
        {"GS v 0", 3, "Print raster bit image",
         {{t::RasterBitImage{1, 1, 64, 20}, "64 × 20 dots"},
          {t::RasterBitImage{2, 2, 64, 20}, "64 × 20 dots · double-width · double-height"},
          {t::RasterBitImage{1, 2, 8, 1}, "8 × 1 dots · double-height"},
          {t::RasterBitImageSkipped{}, "skipped, the line already holds data"}}},
        {"Control 1F", 1, "Unknown byte sequence", {{t::UnrecognizedSequence{0, 0x1F}, ""}}},
        {"ESC c", 2, "Unknown byte sequence", {{t::UnrecognizedSequence{1, 'c'}, ""}}},
        {"GS 00", 2, "Unknown byte sequence", {{t::UnrecognizedSequence{2, 0}, ""}}},
        {"ESC 20", 2, "Unknown byte sequence", {{t::UnrecognizedSequence{1, ' '}, ""}}},
    };
    // Walks each row and each of its kinds; the checks do not stop at a mismatch, so one run
    // reports every wrong description.
    for (const Command& c : commands)
        for (const auto& [kind, rest] : c.kinds) {
            // Joins the expected text in three cases: head alone when rest is empty, rest alone
            // when head is empty, otherwise both, as in "Turn underline mode: off".
            const std::string detail = rest.empty() ? c.head : c.head.empty() ? rest : c.head + ": " + rest;
            const CommandDescription d = describe_command(kind);
            // The expected detail goes into the message because rows hold several kinds and the
            // name alone would not tell which one failed.
            EXPECT_EQ(d.name, c.name) << detail;
            EXPECT_EQ(d.detail, detail);
            EXPECT_EQ(d.code_length, c.code_length) << detail;
        }
}

// Guards against a kind that was added without a description: the table above lists kinds by hand,
// while this test takes them from the variant itself.
TEST(CommandDescriptions, EveryKindHasADescription) {
    // The default payload of every kind, built by index.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((void)[&] {
            // Selecting the alternative by index needs no list of type names, but requires that
            // every kind can be built without arguments.
            const render::TracedCommandKind kind{std::in_place_index<I>};
            const CommandDescription d = describe_command(kind);
            // The index is the only thing that identifies the kind here, so it is printed on
            // failure.
            EXPECT_FALSE(d.name.empty()) << I;
            EXPECT_FALSE(d.detail.empty()) << I;
        }(), ...);
    }(std::make_index_sequence<render::kCommandKindCount>{});
}

// Probes both sides of each limit where a known name gives way to a numbered fallback.
TEST(CommandDescriptions, Helpers) {
    EXPECT_EQ(international_charset_name(0), "U.S.A.");
    EXPECT_EQ(international_charset_name(14), "Slovenia / Croatia");
    // 17 is the last set with a name; 18, on the next line, already falls back to its number.
    EXPECT_EQ(international_charset_name(17), "Arabia");
    EXPECT_EQ(international_charset_name(18), "set 18");
    EXPECT_EQ(international_charset_name(200), "set 200");
    EXPECT_EQ(font_label(0), "Font A");
    // 0 to 4 map to the letters A to E, so 5 is the first value without one, while 97 starts a
    // separate range of special fonts.
    EXPECT_EQ(font_label(4), "Font E");
    EXPECT_EQ(font_label(97), "Special font A");
    EXPECT_EQ(font_label(5), "font 5");
    EXPECT_EQ(hex_bytes(Bytes{0x1B, 0x40}), "1B 40");
    // Separators stand between bytes only, so no bytes give an empty string and no stray space.
    EXPECT_EQ(hex_bytes(Bytes{}), "");
    // The limit counts characters, not bytes: two characters are "h" and the two-byte "é", three
    // bytes in all. Cutting at two bytes would split the "é" and leave invalid UTF-8.
    EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    // A limit beyond the end returns the whole text.
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("ab", 0), "");
}

TEST(CommandDescriptions, QrAnnotation) {
    // The label holds a backslash and the letter n, the content a real line feed. The parentheses
    // around the expected value are needed, since the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(qr_annotation_text(Bytes{0x48, 0x69, 0x0A}), (QrAnnotation{"Hi\\n", "Hi\n"}));
    // 0xFF cannot occur in UTF-8, so label and content both fall back to the same hex text.
    EXPECT_EQ(qr_annotation_text(Bytes{0xFF, 0x00}), (QrAnnotation{"FF 00", "FF 00"}));
    const std::string long_text(5000, 'x');
    // The content is not shortened, unlike the barcode text, which stops after 32 characters.
    EXPECT_EQ(qr_annotation_text(b(long_text)).content, long_text);
    // Overlong forms and surrogates are not UTF-8.
    EXPECT_EQ(qr_annotation_text(Bytes{0xC0, 0x80}).label, "C0 80");
    // These three bytes would decode to U+D800, the first surrogate; a decoder that checks only
    // the lead and continuation bits would let them through.
    EXPECT_EQ(qr_annotation_text(Bytes{0xED, 0xA0, 0x80}).label, "ED A0 80");
}

// Every command a real trace records has a description whose code fits in its bytes: the
// three-sheet receipt, and random picture, QR and text streams.
void expect_described(const render::CommandTrace& trace) {
    // Goes through every sheet, since each keeps its own list of commands.
    for (std::size_t s = 0; s < trace.sheet_count(); ++s)
        for (const render::TracedCommand& c : trace.sheet(s)) {
            const CommandDescription d = describe_command(c.kind);
            // The start offset in the messages points to the failing command within the stream.
            EXPECT_FALSE(d.name.empty()) << c.byte_start;
            EXPECT_FALSE(d.detail.empty()) << c.byte_start;
            // A code longer than the command's own range would make the split into code and
            // parameter bytes run past its end. Text passes with 0 against its one byte.
            EXPECT_LE(d.code_length, c.byte_end - c.byte_start) << c.byte_start;
        }
}

TEST(CommandDescriptions, EveryTracedCommandOfAReceiptIsDescribed) {
    const auto out = render::render_traced(render::testing::receipt(), render::testing::test_profile(),
                                           render::testing::options());
    // Has to be fatal, as the result is dereferenced on the next line.
    ASSERT_TRUE(out.has_value());
    // Pins the sheet count so that the walk below cannot pass by having nothing to visit.
    ASSERT_EQ(out->trace.sheet_count(), 3u);
    expect_described(out->trace);
}

TEST(CommandDescriptions, EveryTracedCommandOfRandomStreamsIsDescribed) {
    // Lives outside the loop, so all rounds draw from the same generator object.
    render::testing::TraceStreamPieces stream;
    int traced = 0;
    for (int round = 0; round < 400; ++round) {
        const auto out = render::render_traced(stream.next_stream(), render::testing::test_profile(),
                                               render::testing::options());
        // A random stream may be one the renderer rejects; it leaves no trace to check and is
        // passed over.
        if (!out) continue;
        ++traced;
        expect_described(out->trace);
    }
    // Keeps the skipping above honest: at least 41 of the 400 streams must render, or the test
    // would pass having checked almost nothing.
    EXPECT_GT(traced, 40);
}

}  // namespace
}  // namespace kestrove::capture

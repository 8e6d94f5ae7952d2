// The command trace of render_traced: records, styles, lifecycles, effects and the grouping per
// sheet; and that tracing changes nothing in the rendering.
#include <gtest/gtest.h>

#include "render/trace.h"
#include "tests/render/render_fixture.h"
#include "tests/render/trace_fixture.h"

namespace kestrove::render {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// A failed render is reported without stopping the test, and the caller gets an empty output.
// Callers therefore check the counts with ASSERT before they index into the trace.
TracedRenderOutput traced_run(const Bytes& input, const PrinterProfile& profile = test_profile()) {
    auto result = render_traced(input, profile, options());
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? std::move(result).value() : TracedRenderOutput{};
}

// Joins the lists in sheet order, including a list of commands after the last cut. An index into
// the result therefore counts through the whole input and does not start again at each sheet.
std::vector<TracedCommand> all_commands(const CommandTrace& trace) {
    std::vector<TracedCommand> out;
    for (std::size_t s = 0; s < trace.sheet_count(); ++s)
        for (auto& c : trace.sheet(s)) out.push_back(std::move(c));
    return out;
}

// Gives the first effect of type T, or null if the command has none. The pointer leads into c, so
// c must outlive it.
template <class T>
const T* effect_of(const TracedCommand& c) {
    for (const auto& e : c.effects)
        if (const T* v = std::get_if<T>(&e)) return v;
    return nullptr;
}

TEST(CommandTrace, TextAndLineFeed) {
    const TracedRenderOutput out = traced_run(bytes({"A", LF}));
    ASSERT_EQ(out.trace.sheet_count(), 1u);
    const auto cmds = out.trace.sheet(0);
    ASSERT_EQ(cmds.size(), 2u);

    const TracedCommand& a = cmds[0];
    EXPECT_EQ(a.byte_start, 0u);
    EXPECT_EQ(a.byte_end, 1u);
    EXPECT_EQ(a.recorded_bytes, Bytes{'A'});
    ASSERT_TRUE(std::holds_alternative<traced::Text>(a.kind));
    EXPECT_EQ(std::get<traced::Text>(a.kind).byte, 0x41);
    // The lifecycle stays Buffered even though the line feed after it prints the character. That
    // it reached the paper shows only in the Paint effect below.
    EXPECT_EQ(a.paint_lifecycle, PaintLifecycle::Buffered);
    ASSERT_TRUE(a.text_style.has_value());
    EXPECT_EQ(a.text_style->encoding, std::optional<std::string>("CP437"));
    EXPECT_EQ(a.text_style->line_spacing_dots, 30u);
    ASSERT_EQ(a.effects.size(), 1u);
    EXPECT_EQ(std::get<effect::Paint>(a.effects[0]).bounds, (TraceRect{0, 0, 12, 24}));

    const TracedCommand& lf = cmds[1];
    EXPECT_EQ(lf.byte_start, 1u);
    EXPECT_EQ(lf.byte_end, 2u);
    EXPECT_TRUE(std::holds_alternative<traced::LineFeed>(lf.kind));
    // The style is recorded with the first command and then only on a change, so the line feed
    // carries none.
    EXPECT_FALSE(lf.text_style.has_value());
    EXPECT_FALSE(lf.paint_lifecycle.has_value());
    ASSERT_EQ(lf.effects.size(), 1u);
    // A motion holds the position before and after: x goes from 12, the end of one character cell,
    // back to 0, and y goes down by the line spacing of 30.
    EXPECT_EQ(std::get<effect::Motion>(lf.effects[0]), (effect::Motion{{12, 0}, {0, 30}}));
}

TEST(CommandTrace, LineFeedMotionIncludesJustificationAndMargin) {
    // Centred "AB" in a 100-dot area from margin 10: the pending line starts at 10 + 38.
    const auto cmds = all_commands(traced_run(bytes({GS, 'L', 10, 0, GS, 'W', 100, 0, ESC, 'a', 1, "AB", LF, LF})).trace);
    // Three setup commands, two characters and two line feeds: A is at index 3 and the line feeds
    // are at 5 and 6.
    ASSERT_EQ(cmds.size(), 7u);
    // The offset of 38 is (100 - 24) / 2 for two 12-dot characters. The motion starts at the end
    // of the printed text, 72, and returns to the margin of 10, not to the centred start.
    EXPECT_EQ(*effect_of<effect::Motion>(cmds[5]), (effect::Motion{{10 + 38 + 24, 0}, {10, 30}}));
    // An empty line: the offset counts as 0, so only y moves.
    EXPECT_EQ(*effect_of<effect::Motion>(cmds[6]), (effect::Motion{{10, 30}, {10, 60}}));
    EXPECT_EQ(std::get<effect::Paint>(cmds[3].effects.at(0)).bounds, (TraceRect{48, 0, 12, 24}));
}

TEST(CommandTrace, JustificationChangesOnlyAtTheBeginningOfALine) {
    const auto cmds = all_commands(traced_run(bytes({"x", LF, ESC, 'a', 1, "y", ESC, 'a', 2, LF})).trace);
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(std::get<traced::Justification>(cmds[2].kind).n, 1);
    ASSERT_EQ(cmds[2].effects.size(), 1u);
    // The state change holds the old value and then the new one. The first line feed has emptied
    // the line, so the command takes effect.
    EXPECT_EQ(std::get<effect::StateChange>(cmds[2].effects[0]), (effect::StateChange{0, 1}));
    ASSERT_TRUE(cmds[2].text_style.has_value());
    EXPECT_EQ(cmds[2].text_style->justification, 1);
    // With y pending the command changes nothing, yet it is still recorded with the parameter it
    // asked for. The missing effect and style are what tell the reader that it was ignored.
    EXPECT_EQ(std::get<traced::Justification>(cmds[4].kind).n, 2);
    EXPECT_TRUE(cmds[4].effects.empty());
    EXPECT_FALSE(cmds[4].text_style.has_value());
}

TEST(CommandTrace, StyleIsRecordedOnlyWhenItChanges) {
    const auto cmds = all_commands(traced_run(bytes({ESC, 'E', 1, ESC, 'E', 1, ESC, 't', 16, ESC, 't', 16, ESC, 't', 20})).trace);
    ASSERT_EQ(cmds.size(), 5u);
    ASSERT_TRUE(cmds[0].text_style.has_value());
    EXPECT_TRUE(cmds[0].text_style->emphasized);
    EXPECT_TRUE(std::get<traced::Emphasized>(cmds[0].kind).on);
    // Setting emphasis again leaves the style equal to the last one recorded, so no new copy is
    // kept. To know the style at a command, a reader looks back to the nearest earlier record that
    // has one.
    EXPECT_FALSE(cmds[1].text_style.has_value());
    ASSERT_TRUE(cmds[2].text_style.has_value());
    EXPECT_EQ(cmds[2].text_style->encoding, std::optional<std::string>("CP1252"));
    EXPECT_EQ(cmds[2].text_style->code_page, 16);
    EXPECT_EQ(std::get<traced::CodeTable>(cmds[2].kind).encoding, std::optional<std::string>("CP1252"));
    EXPECT_FALSE(cmds[3].text_style.has_value());
    // Table 20 has no name in the test profile. Selecting it does not fail the render, and the
    // changed style is recorded with the encoding Unknown.
    EXPECT_EQ(cmds[4].text_style->encoding, std::optional<std::string>("Unknown"));
}

TEST(CommandTrace, LongCommandKeepsFortyBytes) {
    Bytes image = bytes({ESC, '*', 0, 95, 0}) + Bytes(95, 0x81);
    ASSERT_EQ(image.size(), 100u);
    const auto cmds = all_commands(traced_run(image + bytes({LF})).trace);
    ASSERT_EQ(cmds.size(), 2u);
    // The byte range still covers the whole command; only the copy of its bytes is cut off. The 40
    // bytes kept are the 5-byte header and 35 of the 95 data bytes, which is enough to read the
    // column count.
    EXPECT_EQ(cmds[0].byte_end - cmds[0].byte_start, 100u);
    EXPECT_EQ(cmds[0].recorded_bytes, Bytes(image.begin(), image.begin() + 40));
    EXPECT_EQ(std::get<traced::BitImage>(cmds[0].kind).columns, 95);
    // ESC * draws into the line, yet records no item.
    EXPECT_FALSE(cmds[0].paint_lifecycle.has_value());
    EXPECT_TRUE(cmds[0].effects.empty());
}

TEST(CommandTrace, TextNeverPrintedStaysBufferedWithoutPaint) {
    const auto cmds = all_commands(traced_run(bytes({"ok", LF, "z"})).trace);
    ASSERT_EQ(cmds.size(), 4u);
    // The input ends before a line feed prints z. Its record differs from that of printed text
    // only by the missing Paint, so the lifecycle alone cannot tell the two apart.
    EXPECT_EQ(cmds[3].paint_lifecycle, PaintLifecycle::Buffered);
    EXPECT_TRUE(cmds[3].effects.empty());
}

TEST(CommandTrace, CommandsAfterTheLastCutFormAnExtraList) {
    const TracedRenderOutput out = traced_run(bytes({"a", LF, GS, 'V', 0, ESC, '@'}));
    ASSERT_EQ(out.sheets.size(), 1u);
    // The trace can have one list more than there are sheets. Code that uses a list's index to
    // look up a sheet has to compare the counts first.
    ASSERT_EQ(out.trace.sheet_count(), 2u);
    ASSERT_EQ(out.trace.command_count(0), 3u);
    const auto extra = out.trace.sheet(1);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<traced::Initialize>(extra[0].kind));
    EXPECT_EQ(std::get<traced::CutPaper>(out.trace.command(0, 2).kind).full, true);
    // No input, no lists.
    EXPECT_EQ(traced_run({}).trace.sheet_count(), 0u);
}

TEST(CommandTrace, BarcodePaintCoversItsTextOnly) {
    // The length byte 4 counts the code set prefix {B as well as the two characters A and B. The
    // record keeps all four bytes, although only two characters are shown as text.
    const Bytes barcode = bytes({GS, 'k', 73, 4, '{', 'B', 'A', 'B'});
    auto cmds = all_commands(traced_run(barcode).trace);
    ASSERT_EQ(cmds.size(), 1u);
    // HRI text is off until GS H turns it on. The bars alone give neither a lifecycle nor a Paint,
    // so a barcode without text leaves no box in the trace.
    EXPECT_FALSE(cmds[0].paint_lifecycle.has_value());
    EXPECT_TRUE(cmds[0].effects.empty());
    const auto& kind = std::get<traced::PrintBarcode>(cmds[0].kind);
    EXPECT_EQ(kind.system, 73);
    EXPECT_EQ(kind.data, (Bytes{'{', 'B', 'A', 'B'}));

    const TracedRenderOutput out = traced_run(bytes({GS, 'H', 2}) + barcode);
    cmds = all_commands(out.trace);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[1].paint_lifecycle, PaintLifecycle::Committed);
    const auto* paint = effect_of<effect::Paint>(cmds[1]);
    ASSERT_NE(paint, nullptr);
    // Two characters of HRI text below the bars, at the bottom of the sheet.
    EXPECT_EQ(paint->bounds.y + paint->bounds.height, out.sheets[0].surface.height_dots());
    // The box starts more than 100 dots down, so it cannot include the bars above the text.
    EXPECT_GT(paint->bounds.y, 100u);
    EXPECT_GT(paint->bounds.width, 0u);
}

TEST(CommandTrace, RasterImageAndQrAreCommittedWithTheirBox) {
    // Mode 1 doubles the width: 2 bytes a row are 16 dots in the data and 32 on paper. The record
    // keeps the 16 with a factor of 2, while the Paint box holds the 32.
    const Bytes raster = bytes({GS, 'v', '0', 1, 2, 0, 3, 0}) + Bytes(6, 0xFF);
    const Bytes qr_store = bytes({GS, '(', 'k', 8, 0, '1', 'P', '0', "Hello"});
    const Bytes qr_print = bytes({GS, '(', 'k', 3, 0, '1', 'Q', '0'});
    const auto cmds = all_commands(traced_run(bytes({ESC, 'a', 2}) + raster + qr_store + qr_print).trace);
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[1].paint_lifecycle, PaintLifecycle::Committed);
    EXPECT_EQ(std::get<effect::Paint>(cmds[1].effects.at(0)).bounds, (TraceRect{576 - 32, 0, 32, 3}));
    const auto& image = std::get<traced::RasterBitImage>(cmds[1].kind);
    EXPECT_EQ(image.width_factor, 2);
    EXPECT_EQ(image.height_factor, 1);
    EXPECT_EQ(image.width_dots, 16u);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(std::get<traced::QrStore>(cmds[2].kind).count, 5u);
    EXPECT_FALSE(cmds[2].paint_lifecycle.has_value());
    // The print command's own 8 bytes hold no symbol data. Its record is given the data that the
    // store command before it supplied.
    EXPECT_EQ(std::get<traced::QrPrint>(cmds[3].kind).data, (Bytes{'H', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(cmds[3].paint_lifecycle, PaintLifecycle::Committed);
    // The symbol follows the 3-row image directly, so y is 3, and right justification puts it at
    // 576 - 63 = 513.
    EXPECT_EQ(std::get<effect::Paint>(cmds[3].effects.at(0)).bounds, (TraceRect{576 - 63, 3, 63, 63}));
}

TEST(CommandTrace, ReceiptGroupsEveryCommandPerSheetWithItsBytes) {
    const Bytes input = receipt();
    const TracedRenderOutput out = traced_run(input);
    ASSERT_EQ(out.sheets.size(), 3u);
    ASSERT_EQ(out.trace.sheet_count(), 3u);
    // This runs on across the sheets: the first command of a sheet has to start where the last one
    // of the sheet before ended.
    std::uint64_t next = 0;
    std::size_t cuts = 0;
    for (std::size_t s = 0; s < out.trace.sheet_count(); ++s) {
        const auto cmds = out.trace.sheet(s);
        ASSERT_FALSE(cmds.empty());
        for (const TracedCommand& c : cmds) {
            // The records tile the input exactly, in order, each with its own first bytes.
            EXPECT_EQ(c.byte_start, next);
            next = c.byte_end;
            // Commands shorter than 40 bytes are recorded whole, longer ones by their first 40
            // bytes.
            const std::size_t kept = std::min<std::size_t>(c.byte_end - c.byte_start, 40);
            EXPECT_EQ(c.recorded_bytes, Bytes(input.begin() + c.byte_start, input.begin() + c.byte_start + kept));
            EXPECT_FALSE(std::holds_alternative<traced::UnrecognizedSequence>(c.kind)) << c.byte_start;
            // Every Paint box lies on its sheet.
            if (const auto* p = effect_of<effect::Paint>(c)) {
                EXPECT_TRUE(c.paint_lifecycle.has_value()) << c.byte_start;
                // Indexing the sheets by s relies on the equal counts asserted above: the receipt
                // ends with a cut, so no extra list follows.
                EXPECT_LE(p->bounds.y + p->bounds.height, out.sheets[s].surface.height_dots());
            }
        }
        // Each sheet's list ends with its cut.
        if (std::holds_alternative<traced::CutPaper>(cmds.back().kind)) ++cuts;
    }
    // Together with the check on each start, this shows that no byte is lost, counted twice or
    // left over at the end.
    EXPECT_EQ(next, input.size());
    EXPECT_EQ(cuts, 3u);
    // Styles and effects at the start of the receipt.
    const auto first = out.trace.sheet(0);
    ASSERT_TRUE(first[0].text_style.has_value());
    EXPECT_EQ(std::get<effect::StateChange>(first[1].effects.at(0)), (effect::StateChange{0, 1}));
    ASSERT_TRUE(first[2].text_style.has_value());
    EXPECT_TRUE(first[2].text_style->emphasized);
    EXPECT_EQ(first[2].text_style->width_magnification, 2);
    EXPECT_EQ(first[2].text_style->justification, 1);
    // "SHOP" in double size, centred: cells of 24 x 48 from (576 - 96) / 2.
    EXPECT_EQ(std::get<effect::Paint>(first[3].effects.at(0)).bounds, (TraceRect{240, 0, 24, 48}));
    // The four cells end at 240 + 96 = 336. The double-height line is 48 dots high, more than the
    // spacing of 30, so the feed moves by 48.
    EXPECT_EQ(std::get<effect::Motion>(first[7].effects.at(0)), (effect::Motion{{336, 0}, {0, 48}}));
    EXPECT_EQ(std::get<effect::StateChange>(first[9].effects.at(0)), (effect::StateChange{1, 0}));
    ASSERT_TRUE(std::holds_alternative<traced::RasterBitImage>(first[10].kind));
    EXPECT_EQ(first[10].paint_lifecycle, PaintLifecycle::Committed);
    // The raster begins at y = 48, where the line feed above left off, and is back at x = 0
    // because ESC a 0 came before it.
    EXPECT_EQ(std::get<effect::Paint>(first[10].effects.at(0)).bounds, (TraceRect{0, 48, 16, 2}));
    // The QR print sits on the second sheet with its data; the drawer pulse is kept.
    bool qr_found = false;
    for (const auto& c : out.trace.sheet(1))
        if (const auto* q = std::get_if<traced::QrPrint>(&c.kind)) {
            qr_found = true;
            EXPECT_EQ(std::string(q->data.begin(), q->data.end()), "receipt");
        }
    EXPECT_TRUE(qr_found);
    EXPECT_EQ(out.drawer_pulses.size(), 1u);
}

TEST(CommandTrace, TracingChangesNothingInTheRendering) {
    const Bytes input = receipt();
    auto plain = render(input, test_profile(), options(2));
    auto traced = render_traced(input, test_profile(), options(2));
    ASSERT_TRUE(plain.has_value() && traced.has_value());
    ASSERT_EQ(plain->sheets.size(), traced->sheets.size());
    // The PNG files are compared byte for byte, at scale 2, so a single changed dot would show.
    for (std::size_t i = 0; i < plain->sheets.size(); ++i) EXPECT_EQ(plain->sheets[i].png, traced->sheets[i].png);
    EXPECT_EQ(plain->drawer_pulses, traced->drawer_pulses);
    EXPECT_EQ(plain->warnings, traced->warnings);
    EXPECT_EQ(plain->profile_id, traced->profile_id);
    // A failing render fails the same way and gives no trace.
    const Bytes bad = input + bytes({0x01});
    // The receipt before the bad byte is valid on its own, so this also checks that a late error
    // discards the sheets already drawn.
    auto plain_error = render(bad, test_profile(), options());
    auto traced_error = render_traced(bad, test_profile(), options());
    ASSERT_FALSE(plain_error.has_value());
    ASSERT_FALSE(traced_error.has_value());
    EXPECT_EQ(plain_error.error().message(), traced_error.error().message());
}

TEST(CommandTrace, ManyCommandsStayCompact) {
    // One record per byte of a long run of tabs, with no side entries but the first style.
    // (With the tab stops cleared a tab moves nothing.)
    const Bytes tabs = bytes({ESC, 'D', NUL}) + Bytes(1 << 20, HT);
    const TracedRenderOutput out = traced_run(tabs);
    ASSERT_EQ(out.trace.sheet_count(), 1u);
    // The three bytes of ESC D NUL are one command, which leaves the count two below the input
    // size.
    EXPECT_EQ(out.trace.command_count(0), tabs.size() - 2);
    // Command 0 takes three bytes and each tab one, so command i starts at i + 2: 12345 gives
    // 12347.
    EXPECT_EQ(out.trace.command(0, 12345).byte_start, 12347u);
    EXPECT_TRUE(std::holds_alternative<traced::HorizontalTab>(out.trace.command(0, 99).kind));
    EXPECT_FALSE(out.trace.command(0, 99).text_style.has_value());
}

TEST(CommandTrace, PaintsAreFoundAcrossLongRunsWithoutItems) {
    // A long run of tabs (no items), then text: the text's boxes are still matched, and every
    // character of a wrapped line gets its own cell.
    const Bytes input = bytes({ESC, 'D', NUL}) + Bytes(5000, HT) + Bytes(60, 'x') + bytes({LF});
    const TracedRenderOutput out = traced_run(input);
    const auto cmds = out.trace.sheet(0);
    // One command clears the tab stops, then come 5000 tabs, so the characters start at index
    // 5001.
    ASSERT_EQ(cmds.size(), 1u + 5000 + 60 + 1);
    EXPECT_TRUE(cmds[1].effects.empty());
    for (std::size_t i = 0; i < 60; ++i) {
        const TracedCommand& c = cmds[5001 + i];
        const auto* paint = effect_of<effect::Paint>(c);
        ASSERT_NE(paint, nullptr) << i;
        // 48 cells of 12 dots fit a 576-dot line; the rest wrap to the next line.
        EXPECT_EQ(paint->bounds, (TraceRect{static_cast<std::uint32_t>(i % 48) * 12, i < 48 ? 0u : 30u, 12, 24})) << i;
    }
}

TEST(CommandTrace, RandomStreamsRenderAlikeTracedOrNot) {
    // Fragments of picture, QR and text commands with random parameters: the traced renderer
    // gives the same result as the plain one, and every record can be read back.
    TraceStreamPieces stream;
    // One generator serves all 400 rounds, so each round continues its sequence instead of
    // repeating the first stream.
    int successes = 0;
    for (int round = 0; round < 400; ++round) {
        const Bytes input = stream.next_stream();
        auto plain = render(input, test_profile(), options());
        auto traced = render_traced(input, test_profile(), options());
        // Both renderers must agree on whether a stream fails. Failures are expected, from spoilt
        // bytes or from commands the current state does not allow, and then only the messages are
        // compared.
        ASSERT_EQ(plain.has_value(), traced.has_value()) << round;
        if (!plain) {
            EXPECT_EQ(plain.error().message(), traced.error().message());
            continue;
        }
        ++successes;
        ASSERT_EQ(plain->sheets.size(), traced->sheets.size());
        for (std::size_t i = 0; i < plain->sheets.size(); ++i) EXPECT_EQ(plain->sheets[i].png, traced->sheets[i].png);
        std::uint64_t end = 0;
        for (std::size_t s = 0; s < traced->trace.sheet_count(); ++s)
            for (const TracedCommand& c : traced->trace.sheet(s)) {
                EXPECT_EQ(c.byte_start, end);
                end = c.byte_end;
                // A stream that the renderer accepts must also be readable from its records: each
                // command the renderer takes has to be known to the code that derives kinds from
                // bytes.
                EXPECT_FALSE(std::holds_alternative<traced::UnrecognizedSequence>(c.kind)) << round << " at " << c.byte_start;
            }
        EXPECT_EQ(end, input.size());
    }
    // A floor on the successes keeps the test meaningful: if nearly all streams failed, the PNG
    // and record checks above would hardly run.
    EXPECT_GT(successes, 40);
}

TEST(CommandTrace, KindsDerivedFromTheirBytes) {
    using K = CommandKind;
    // The derivation is given the map from table numbers to encoding names, since a command's
    // bytes hold only the number.
    const CodePageMap pages = {{16, "CP1252"}};
    struct Case { Bytes b; CommandKind kind; };
    // Parameters may come as numbers or as ASCII digits, as in ESC - 2. The bytes F6 FF are -10 as
    // a signed value, low byte first. The unrecognized cases are values outside their range, such
    // as ESC a 3, an unsupported function, and input that stops too early.
    const Case cases[] = {
        {bytes({ESC, '-', '2'}), K::Underline},  {bytes({ESC, 'D', 8, 16, NUL}), K::TabPositions},
        {bytes({ESC, 'M', 49}), K::CharacterFont}, {bytes({ESC, '\\', 0xF6, 0xFF}), K::RelativePosition},
        {bytes({ESC, 'p', 48, 1, 2}), K::DrawerKick}, {bytes({GS, 'P', 0, 180}), K::SetMotionUnits},
        {bytes({GS, 'f', 1}), K::HriFont}, {bytes({GS, 'V', 66, 4}), K::CutPaper},
        {bytes({GS, '8', 'L', 11, 0, 0, 0, '0', 112, '0', 1, 1, '1', 8, 0, 1, 0, 1}), K::StoreGraphics},
        {bytes({ESC, 'a', 3}), K::UnrecognizedSequence}, {bytes({ESC, 'a', 58}), K::UnrecognizedSequence},
        {bytes({GS, 'k', 7}), K::UnrecognizedSequence}, {bytes({GS, 'v', '0', 4, 1, 0, 1, 0, 0}), K::UnrecognizedSequence},
        {bytes({GS, '(', 'k', 3, 0, '1', 'R', '0'}), K::UnrecognizedSequence}, {bytes({ESC}), K::UnrecognizedSequence},
        {bytes({0x01}), K::UnrecognizedSequence},
    };
    for (const Case& c : cases) {
        const TracedCommandKind kind = derive_traced_command_kind(c.b, &pages);
        // The comparison goes through the number of the kind, so the traced variants and
        // CommandKind have to keep the same numbering. A kind added to one of them alone would
        // shift or break the match.
        EXPECT_EQ(traced_command_kind_value(kind), static_cast<std::uint8_t>(c.kind))
            << traced_command_kind_name(kind) << " for " << command_kind_name(c.kind);
    }
    // The closing NUL ends the list and is not one of its columns.
    EXPECT_EQ(std::get<traced::TabPositions>(derive_traced_command_kind(bytes({ESC, 'D', 8, 16, NUL}), &pages)).columns,
              (Bytes{8, 16}));
    EXPECT_EQ(std::get<traced::UnrecognizedSequence>(derive_traced_command_kind(bytes({ESC}), &pages)).prefix, 1);
    EXPECT_EQ(std::get<traced::CutPaper>(derive_traced_command_kind(bytes({GS, 'V', 66, 4}), &pages)).n, 4);
    EXPECT_EQ(traced_command_kind_name(traced::QrPrint{}), "QrPrint");
}

// Runs of CR (ignored by the test profile) are recorded in one go; each CR is still its own
// command of one byte, on the sheet it belongs to, with the style only where it changed.
TEST(Trace, RunsOfIgnoredCarriageReturnsAreOneCommandEach) {
    // The CRs stand at the start, after text, after a style change, right after a cut and at the
    // very end. None of the parameters has the value of CR, which lets the test count the commands
    // by counting bytes.
    const Bytes input = bytes({CR, CR, CR, "AB", CR, CR, CR, CR, ESC, '!', 1, CR, CR, LF, GS, 'V', 0, CR, CR, CR,
                               "C", CR, CR, LF, CR});
    const auto out = traced_run(input);
    ASSERT_EQ(out.trace.sheet_count(), 2U);
    const auto commands = all_commands(out.trace);
    std::uint64_t at = 0;
    std::size_t crs = 0;
    for (const TracedCommand& c : commands) {
        SCOPED_TRACE(c.byte_start);
        EXPECT_EQ(c.byte_start, at);
        at = c.byte_end;
        if (input[c.byte_start] != CR) continue;
        ++crs;
        EXPECT_EQ(c.byte_end, c.byte_start + 1);
        EXPECT_TRUE(std::holds_alternative<traced::CarriageReturn>(c.kind));
        // Only the CR at byte 0 has a style, being the first command of all. The change made by
        // ESC ! is recorded with ESC ! itself and not with the CRs after it.
        EXPECT_EQ(c.text_style.has_value(), c.byte_start == 0);
        EXPECT_FALSE(c.paint_lifecycle.has_value());
        EXPECT_TRUE(c.effects.empty());
    }
    // The 15 CR bytes must give 15 records, so a run recorded in one go is still read back one
    // command at a time.
    EXPECT_EQ(crs, static_cast<std::size_t>(std::count(input.begin(), input.end(), CR)));
    // The cut ends the first sheet: the CRs after it are on the second.
    EXPECT_EQ(out.trace.command_count(1), 8U);
    EXPECT_EQ(at, input.size());
}

}  // namespace
}  // namespace kestrove::render

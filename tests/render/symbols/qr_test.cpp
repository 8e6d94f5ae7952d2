// QR codes: GS ( k's checks and limits, and printed symbols' placement (zxing decodes the
// printed symbols in qr_posix_test).
#include <gtest/gtest.h>

#include "render/symbols/qr_matrix.h"
#include "render/trace.h"
#include "tests/render/symbols/qr_fixture.h"

namespace kestrove::render {
namespace {

using namespace testing;

// Printing leaves the stored data in place, so one store serves both prints. Hello takes 21
// modules a side, which at 3 dots each makes 63 rows, and the second symbol must start at row 63
// with no blank row before it.
TEST(QrSymbol, PrintingTwiceStacksWithoutAGapAndKeepsTheData) {
    const Rendered once = run(store("Hello") + kPrint);
    const Rendered twice = run(store("Hello") + kPrint + kPrint);
    ASSERT_TRUE(once.ok && twice.ok);
    const MonoSurface& a = once.output.sheets[0].surface;
    const MonoSurface& b = twice.output.sheets[0].surface;
    EXPECT_EQ(a.height_dots(), 63u);
    ASSERT_EQ(b.height_dots(), 126u);
    EXPECT_EQ(ascii_rows(b, 0, 0, 576, 63), ascii_rows(a, 0, 0, 576, 63));
    EXPECT_EQ(ascii_rows(b, 0, 63, 576, 63), ascii_rows(a, 0, 0, 576, 63));
}

TEST(QrFunction, Failures) {
    const PrinterProfile no_qr = test_profile_without(&Features::qr_code);
    // With the three bytes cn, fn and m, 7090 data bytes make 7093 parameters, one over the limit.
    Bytes big_store = store(Bytes(7090, '1'));
    // Each expected text names the rule that must catch the input. A print area of 62 dots is one
    // too narrow for the 63-dot symbol. The empty print expects an empty text, which is found in
    // any message, so its error variant is checked after the loop. The last two rows pass a
    // profile without QR support, which refuses even the commands that print nothing.
    const FailingStream cases[] = {  // expected: a part of the message
        {"header", bytes({GS, '(', 'k', 3, 0}), "truncated"},
        {"short length", bytes({GS, '(', 'k', 1, 0, '1'}), "truncated"},
        {"cn", bytes({GS, '(', 'k', 3, 0, '2', 'C', 3}), "cn"},
        {"model", qr('A', {'1', 0}), "model"},
        {"n2 before model", qr('A', {'1', 1}), "n2"},
        {"model cut short", qr('A', {'2'}), "Function 165"},
        {"module size 0", module_size(0), "module_size"},
        {"module size 17", module_size(17), "module_size"},
        {"module size missing", qr('C', {}), "Function 167"},
        {"level", qr('E', {'4'}), "error_correction"},
        {"level missing", qr('E', {}), "Function 169"},
        {"store m", qr('P', {'1', 'A'}), "parameter m=49"},
        {"store empty", qr('P', {'0'}), "expected at least one data byte"},
        {"store over 7092", big_store, "7092-byte parameter limit"},
        {"print m", qr('Q', {'1'}), "parameter m=49"},
        {"print missing", qr('Q', {}), "Function 181"},
        {"print empty", kPrint, ""},
        {"function R", qr('R', {'0'}), "82"},
        {"print inside a line", store("A") + bytes({"x"}) + kPrint, "Function 181"},
        {"too wide", bytes({GS, 'W', 62, 0}) + store("Hello") + kPrint, "symbol is wider than the active print area"},
        {"profile", module_size(3), "GS ( k QR code", no_qr},
        {"profile on print", store("A"), "GS ( k QR code", no_qr},
    };
    for (const FailingStream& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = error_of(c.input, c.profile);
        EXPECT_NE(message, "");
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
    auto result = render(kPrint, test_profile(), options());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().variant_name(), "QrDataEmpty");
    // The error carries the function byte as it was read from the stream: R is 82.
    result = render(qr('R', {'0'}), test_profile(), options());
    ASSERT_NE(result.error().get_if<error::UnsupportedQrFunction>(), nullptr);
    EXPECT_EQ(result.error().get_if<error::UnsupportedQrFunction>()->function, 82);
}

TEST(QrFunction, EdgesThatSucceed) {
    // Exactly 7092 parameter bytes are accepted; storing inside a line is allowed; exactly as
    // wide as the print area is drawn from the left margin.
    EXPECT_EQ(error_of(store(Bytes(7089, '1'))), "");
    // The line feed has to come before the print: storing with x still pending is accepted,
    // printing then is not.
    EXPECT_EQ(error_of(bytes({"x"}) + store("A") + bytes({LF}) + kPrint), "");
    // Centring has no dots to share out here: (63 - 63) / 2 is 0, so the symbol starts at the
    // margin of 5.
    const Rendered r = run(bytes({GS, 'L', 5, 0, GS, 'W', 63, 0, ESC, 'a', 1}) + store("Hello") + kPrint);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ink_box(r.output.sheets[0].surface).left, 5);
    EXPECT_EQ(error_of(qr('A', {'2', 0}) + module_size(16) + level('H')), "");
}

// The limit itself is allowed: a 63-row symbol fails at 62 and passes at 63. The error reports the
// height that was needed, not the limit.
TEST(QrFunction, SheetLimitsAreCheckedBeforePainting) {
    RenderOptions opts = options();
    opts.limits.max_sheet_height_dots = 62;
    auto result = render(store("Hello") + kPrint, test_profile(), opts);
    ASSERT_FALSE(result.has_value());
    const auto* e = result.error().get_if<error::LimitExceeded>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, RenderLimitKind::SheetHeightDots);
    EXPECT_EQ(e->value, 63u);
    opts.limits.max_sheet_height_dots = 63;
    EXPECT_TRUE(render(store("Hello") + kPrint, test_profile(), opts).has_value());
}

}  // namespace
}  // namespace kestrove::render

// QR codes: every printed symbol is decoded from the sheet's PNG by zxing, and its content,
// level and version (from the symbol's size in dots) are checked.
#include <gtest/gtest.h>

#include "render/symbols/qr_matrix.h"
#include "tests/render/qr_decode.h"
#include "tests/render/symbols/qr_fixture.h"

namespace kestrove::render {
namespace {

using namespace testing;

struct Printed {
    DecodedQr decoded;
    int version = 0;
    Box box;
};

// Prints the data centred with a blank line above and below (the quiet zone), decodes it.
Printed print_and_decode(const Bytes& data, char ec, std::uint8_t module = 3, std::uint32_t scale = 1) {
    const Bytes input = bytes({ESC, 'a', 1, LF}) + module_size(module) + level(ec) + store(data) + kPrint +
                        bytes({LF, LF});
    const Rendered r = run(input, test_profile(), options(scale));
    Printed p;
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok) return p;
    p.box = ink_box(r.output.sheets.at(0).surface);
    EXPECT_EQ(p.box.width(), p.box.height());
    EXPECT_EQ(p.box.width() % module, 0);
    const int side = p.box.width() / module;
    p.version = (side - 17) / 4;
    const auto& png = r.output.sheets[0].png;
    auto decoded = decode_qr_png({png.begin(), png.end()});
    EXPECT_TRUE(decoded.has_value()) << "zxing found no QR code";
    if (decoded) p.decoded = *decoded;
    return p;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Smallest versions from the standard's capacity tables, at the edge of each mode's capacity.
TEST(QrSymbol, DecodesWithTheAskedLevelAndTheSmallestVersion) {
    const std::string kanji2 = "\x8A\xBF\x8E\x9A";  // two Kanji characters in Shift JIS
    std::string kanji10, kanji11;
    for (int i = 0; i < 5; ++i) kanji10 += kanji2;
    kanji11 = kanji10 + "\x93\xFA";
    struct Case {
        const char* name;
        std::string data;
        char level;
        int version;
    };
    const Case cases[] = {
        {"numeric 41 L", std::string(41, '7'), 'L', 1},
        {"numeric 42 L", std::string(42, '7'), 'L', 2},
        {"numeric 34 M", std::string(34, '1'), 'M', 1},
        {"numeric 35 M", std::string(35, '1'), 'M', 2},
        {"alphanumeric 25 L", "HELLO WORLD $%*+-./:ABCDE", 'L', 1},
        {"alphanumeric 26 L", "HELLO WORLD $%*+-./:ABCDEF", 'L', 2},
        {"alphanumeric 10 H", "AC-42 $%*+", 'H', 1},
        {"byte 17 L", "Hello, world! abc", 'L', 1},
        {"byte 18 L", "Hello, world! abcd", 'L', 2},
        {"byte 7 H", "hello!?", 'H', 1},
        {"byte 8 H", "hello!?!", 'H', 2},
        {"utf-8 bytes Q", "gr\xC3\xBC\xC3\x9F" "e", 'Q', 1},
        {"kanji 10 L", kanji10, 'L', 1},
        {"kanji 11 L", kanji11, 'L', 2},
        // 8 bytes then 30 digits fit version 2 only when split into two segments (190 bits);
        // one byte segment would need 316 bits and version 3.
        {"mixed L", "abcdefgh" + std::string(30, '5'), 'L', 2},
        // Alphanumeric, numeric, Kanji and byte segments: 249 bits, version 2; as bytes, version 3.
        {"mixed four modes L", "ABCDEFGHIJ" + std::string(20, '9') + kanji2 + kanji2 + "xyz", 'L', 2},
        {"hello L", "Hello", 'L', 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Printed p = print_and_decode(text_bytes(c.data), c.level);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.decoded.ec_level, std::string(1, c.level));
        EXPECT_EQ(p.decoded.bytes, text_bytes(c.data));
    }
}

TEST(QrSymbol, KanjiDataDecodesToItsText) {
    // zxing gives back the Shift JIS bytes of the two characters; that Kanji mode carried them
    // shows in the versions of the table above (10 characters fit version 1 at L only so).
    const Printed p = print_and_decode(text_bytes("\x8A\xBF\x8E\x9A"), 'M');
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.decoded.bytes, text_bytes("\x8A\xBF\x8E\x9A"));
    // A lead byte without a valid second byte is not Kanji: byte mode carries it unchanged.
    const Printed odd = print_and_decode(text_bytes("\x8A\x7F\x8A"), 'L');
    EXPECT_EQ(odd.decoded.bytes, text_bytes("\x8A\x7F\x8A"));
}

TEST(QrSymbol, LargestNumericStoreIsVersionForty) {
    std::string digits;
    for (int i = 0; i < 7089; ++i) digits += static_cast<char>('0' + (i * 7) % 10);
    const Printed p = print_and_decode(text_bytes(digits), 'L', 3);
    EXPECT_EQ(p.version, 40);
    EXPECT_EQ(p.decoded.ec_level, "L");
    EXPECT_EQ(p.decoded.bytes, text_bytes(digits));
    // The same digits do not fit at M.
    const std::string message = error_of(level('M') + store(digits) + kPrint);
    EXPECT_NE(message.find("data does not fit in a QR symbol"), std::string::npos) << message;
}

TEST(QrSymbol, ModuleSizeAndJustificationInDots) {
    for (std::uint32_t scale : {1u, 3u})
        for (std::uint8_t module : {1, 4, 16}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " module " + std::to_string(module));
            const Printed p = print_and_decode(text_bytes("Hello"), 'L', module, scale);
            const int side = 21 * module;
            EXPECT_EQ(p.box.width(), side);
            EXPECT_EQ(p.box.left, (576 - side) / 2);
            EXPECT_EQ(p.box.top, 30);  // below the first line feed
            EXPECT_EQ(p.decoded.bytes, text_bytes("Hello"));
        }
    // Left and right, with a margin and print area; finder patterns mark the symbol's corners.
    struct Case { std::uint8_t justification; int left; };
    for (const Case c : {Case{0, 40}, Case{1, 40 + (200 - 63) / 2}, Case{2, 40 + 200 - 63}}) {
        const Rendered r = run(bytes({GS, 'L', 40, 0, GS, 'W', 200, 0, ESC, 'a', c.justification}) + store("Hello") + kPrint);
        ASSERT_TRUE(r.ok) << r.error;
        const Box box = ink_box(r.output.sheets[0].surface);
        EXPECT_EQ(box.left, c.left);
        EXPECT_EQ(box.top, 0);
        EXPECT_EQ(box.width(), 63);
        EXPECT_EQ(r.output.sheets[0].surface.height_dots(), 63u);
    }
}

TEST(QrSymbol, EncoderMatchesTheAskedLevelWithoutBoosting) {
    // "Hello" at L has room for M in version 1; the level must stay L.
    const auto matrix = encode_qr_matrix(text_bytes("Hello"), 0);
    ASSERT_TRUE(matrix.has_value());
    EXPECT_EQ(matrix->side, 21u);
    const Printed p = print_and_decode(text_bytes("Hello"), 'L');
    EXPECT_EQ(p.decoded.ec_level, "L");
    EXPECT_FALSE(encode_qr_matrix(Bytes(2954, 0xFF), 0).has_value());
    EXPECT_EQ(encode_qr_matrix(Bytes(2953, 0xFF), 0)->version(), 40u);
}

}  // namespace
}  // namespace kestrove::render

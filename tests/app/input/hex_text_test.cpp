// The hexadecimal text format: separators, token rules, positions, UTF-8 faults, and the
// streaming decoder giving the same outcome whatever the pieces.
#include "app/input/hex_text.h"
#include "app/input/input_errors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrove {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Success and failure become one string, so a table row can expect either with a single
// comparison. Each byte is followed by a space: bytes 1b 40 give "1b 40 " with the trailing space,
// and no bytes give an empty string.
std::string outcome(const Result<Bytes, ApplicationError>& r) {
    if (!r) return "error: " + r.error().message();
    std::string out;
    for (auto b : r.value()) out += fmt::format("{:02x} ", b);
    return out;
}

TEST(HexText, DecodesTokensAcrossEveryKindOfSeparator) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"1b 40\n0A\t0d", "1b 40 0a 0d "},
        {"1b\u00a040\u30000A\u20000d", "1b 40 0a 0d "},
        {"\u0085ff\u1680FE\u200a00\u2028aB\u2029Cd\u202f12\u205f34   ", "ff fe 00 ab cd 12 34 "},
        {"   7f   ", "7f "},
        {"1b40", "error: invalid hexadecimal byte \"1b40\" at token 1"},
        {"1b 4 40", "error: invalid hexadecimal byte \"4\" at token 2"},
        {"1b 400", "error: invalid hexadecimal byte \"400\" at token 2"},
        {"0x1b", "error: invalid hexadecimal byte \"0x1b\" at token 1"},
        {"1b, 40", "error: invalid hexadecimal byte \"1b,\" at token 1"},
        {"1b,40", "error: invalid hexadecimal byte \"1b,40\" at token 1"},
        {"gg", "error: invalid hexadecimal byte \"gg\" at token 1"},
        {"\u00e9", "error: invalid hexadecimal byte \"\u00e9\" at token 1"},  // two bytes, one character
        {"\ufeff1b 40", "error: invalid hexadecimal byte \"\\u{feff}1b\" at token 1"},  // BOM is no separator
        {"1b\u200b40", "error: invalid hexadecimal byte \"1b\\u{200b}40\" at token 1"},  // ZWSP is no separator
        {"00 11 22 zz 33 ww", "error: invalid hexadecimal byte \"zz\" at token 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(decode_hex_tokens(c.text)), c.expected) << c.text;
}

TEST(HexText, Utf8FaultsComeBeforeBadTokens) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The index is the byte offset where the broken sequence starts. In the second row "zz 40 "
    // fills bytes 0 to 5, so e2 sits at 6; e2 82 is a good beginning that 41 breaks, hence 2
    // bytes. Its bad token zz comes earlier in the text and still loses. A sequence cut off by the
    // end of the text is called incomplete instead.
    const std::vector<Case> cases = {
        {"1b \xff", "error: hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
        {"zz 40 \xe2\x82\x41", "error: hexadecimal input is not UTF-8: invalid utf-8 sequence of 2 bytes from index 6"},
        {"1b \xe2\x82", "error: hexadecimal input is not UTF-8: incomplete utf-8 byte sequence from index 3"},
        {"\xc0\x80", "error: hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xed\xa0\x80", "error: hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"40 \xf4\x90\x80\x80", "error: hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
        {"40 \xf0\x9f\x98", "error: hexadecimal input is not UTF-8: incomplete utf-8 byte sequence from index 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(decode_hex_tokens(c.text)), c.expected) << c.text;
}

TEST(HexText, ParseHexByteTable) {
    EXPECT_EQ(parse_hex_byte("00", 1).value(), 0x00);
    EXPECT_EQ(parse_hex_byte("fF", 1).value(), 0xFF);
    EXPECT_EQ(parse_hex_byte("A5", 1).value(), 0xA5);
    // The last entry is two bytes long but one non-ASCII character, so checking the length alone
    // would let it through.
    for (std::string_view bad : {"", "0", "000", "0g", "g0", " 0", "\xc3\xa9"}) {
        auto r = parse_hex_byte(bad, 7);
        ASSERT_FALSE(r) << bad;
        const auto* invalid = r.error().get_if<input_error::InvalidHexByte>();
        ASSERT_TRUE(invalid);
        EXPECT_EQ(invalid->token, bad);
        // The position is the caller's number handed back unchanged; the function itself doesn't
        // count tokens.
        EXPECT_EQ(invalid->position, 7u);
    }
}

TEST(HexText, PiecesSplitAnywhereGiveTheSameOutcome) {
    const std::vector<std::string> texts = {
        "1b\u300040 \u00e9\u2000ff", "1b\u3000\u0040\u202f0a 0d\n", "aa bb \xe2\x82\x41", "aa\xe3\x80", "ab cd ef",
    };
    for (const auto& text : texts) {
        const std::string whole = outcome(decode_hex_tokens(text));
        // The cut runs from 0 to the full size inclusive, so either piece may be empty. In between
        // it falls inside multi-byte characters and between the two digits of a token, which the
        // decoder has to carry over to the next feed.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            HexTextDecoder decoder;
            const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
            decoder.feed(std::span(p, cut));
            decoder.feed(std::span(p + cut, text.size() - cut));
            EXPECT_EQ(outcome(decoder.finish()), whole) << text << " cut at " << cut;
        }
    }
}

TEST(HexText, DecoderStopsOnceTheLimitIsPassed) {
    HexTextDecoder decoder(3);
    const std::string text = "01 02 03 04 05 06";
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(decoder.over_limit());
    EXPECT_FALSE(decoder.wants_more());
    auto bytes = decoder.finish();
    ASSERT_TRUE(bytes);
    // One byte beyond the limit of 3 is kept, and finish still succeeds. A caller therefore learns
    // of the excess from over_limit, not from an error.
    EXPECT_EQ(bytes.value(), (Bytes{1, 2, 3, 4}));

    HexTextDecoder exact(3);
    const std::string three = "01 02 03";
    exact.feed(std::span(reinterpret_cast<const std::uint8_t*>(three.data()), three.size()));
    // Nothing follows "03", so only finish can tell that this token is complete. That is why
    // over_limit is read after it here.
    auto all = exact.finish();
    EXPECT_FALSE(exact.over_limit());
    EXPECT_EQ(all.value(), (Bytes{1, 2, 3}));
}

TEST(HexText, DecoderStopsAtTheTextBound) {
    auto feed = [](HexTextDecoder& decoder, std::string_view text) {
        decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    // Separators decode to no bytes, so a limit on decoded bytes alone would never end a blank
    // input. The second argument bounds the text itself: "41" and six spaces make exactly 8.
    HexTextDecoder blank(HexTextDecoder::kUnlimited, 8);
    feed(blank, "41      ");
    EXPECT_TRUE(blank.wants_more());  // exactly at the bound
    feed(blank, " ");
    EXPECT_FALSE(blank.wants_more());
    EXPECT_TRUE(blank.text_over_limit());

    // A bad token seen before the bound stays the outcome.
    HexTextDecoder bad(HexTextDecoder::kUnlimited, 8);
    feed(bad, "zz                ");
    EXPECT_FALSE(bad.text_over_limit());
    EXPECT_EQ(outcome(bad.finish()), "error: invalid hexadecimal byte \"zz\" at token 1");

    // An endless token ends at the bound too.
    HexTextDecoder endless(HexTextDecoder::kUnlimited, 8);
    feed(endless, std::string(100, '0'));
    EXPECT_TRUE(endless.text_over_limit());
}

}  // namespace
}  // namespace kestrove

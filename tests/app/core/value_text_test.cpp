// The plain values read from text, case by case.
#include "app/core/value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kestrove {
namespace {

TEST(ParseUsbId, Accepts) {
    // All spellings mean 1208, as 0x04B8 is 4 * 256 + 11 * 16 + 8. White space around the number
    // is dropped, U+3000 included, and a plus sign may stand before the digits, after any prefix.
    for (const char* text : {"0x04B8", "0x04b8", "1208", "+1208", " 1208 ", "0X4b8", "0x+4b8", "\t1208\u3000",
                             "001208"}) {
        auto r = parse_usb_id(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, 1208) << text;
    }
    EXPECT_EQ(*parse_usb_id("65535"), 65535);
    EXPECT_EQ(*parse_usb_id("0xffff"), 65535);
    EXPECT_EQ(*parse_usb_id("0"), 0);
}

TEST(ParseUsbId, RejectsQuotingTheArgumentAsTyped) {
    for (std::string text : {"65536", "0x10000", "0x", "-1", "4b8", "", "+", " 0x ", "0x-1", "12 34", "0xg"}) {
        auto r = parse_usb_id(text);
        ASSERT_FALSE(r) << text;
        // The text is quoted with its spaces, so " 0x " shows as it was typed and not trimmed.
        EXPECT_EQ(r.error(), "expected a decimal or 0x-prefixed 16-bit USB identifier, found `" + text + "`");
    }
}

TEST(ParseUnsignedDigits, OneRuleForEveryRadixSignAndLimit) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        int radix;
        std::uint64_t max;
        PlusSign plus;
        // Empty where the text must be refused.
        std::optional<std::uint64_t> value;
    };
    // Each limit is tried at its last good value and one above: 255 and 256, and the largest
    // 64-bit number and its successor in both radixes. A sign needs at least one digit after it.
    // White space and the 0x prefix are refused here, as neither is a digit.
    const Case cases[] = {
        {"0", 10, kMax, PlusSign::Refused, 0},
        {"007", 10, kMax, PlusSign::Refused, 7},
        {"18446744073709551615", 10, kMax, PlusSign::Refused, kMax},
        {"18446744073709551616", 10, kMax, PlusSign::Refused, std::nullopt},
        {"255", 10, 255, PlusSign::Refused, 255},
        {"256", 10, 255, PlusSign::Refused, std::nullopt},
        {"+1", 10, kMax, PlusSign::Refused, std::nullopt},
        {"+1", 10, kMax, PlusSign::Allowed, 1},
        {"++1", 10, kMax, PlusSign::Allowed, std::nullopt},
        {"+", 10, kMax, PlusSign::Allowed, std::nullopt},
        {"", 10, kMax, PlusSign::Refused, std::nullopt},
        {"-1", 10, kMax, PlusSign::Allowed, std::nullopt},
        {" 1", 10, kMax, PlusSign::Allowed, std::nullopt},
        {"1a", 10, kMax, PlusSign::Allowed, std::nullopt},
        {"fF", 16, kMax, PlusSign::Allowed, 255},
        {"ffffffffffffffff", 16, kMax, PlusSign::Allowed, kMax},
        {"10000000000000000", 16, kMax, PlusSign::Allowed, std::nullopt},
        {"0x1", 16, kMax, PlusSign::Allowed, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_unsigned_digits(c.text, c.radix, c.max, c.plus), c.value) << c.text << " radix " << c.radix;
}

TEST(ParseDecimalOrHex, PrefixThenSignThenDigits) {
    // 0x1f is 31. The sign belongs after the prefix, so "+0x1f" is refused.
    EXPECT_EQ(parse_decimal_or_hex("0x+1f", 0xFFFF), 31u);
    EXPECT_EQ(parse_decimal_or_hex("0X1F", 0xFFFF), 31u);
    EXPECT_EQ(parse_decimal_or_hex("+31", 0xFFFF), 31u);
    EXPECT_EQ(parse_decimal_or_hex("+0x1f", 0xFFFF), std::nullopt);
    // 0x10000 is 65536, one above the limit passed in.
    EXPECT_EQ(parse_decimal_or_hex("0x10000", 0xFFFF), std::nullopt);
    EXPECT_EQ(parse_decimal_or_hex("0x", 0xFFFF), std::nullopt);
}

}  // namespace
}  // namespace kestrove

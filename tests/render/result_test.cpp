/*
 * Checks that a result holds either a value or an error: two small parsers are chained through
 * KESTROVE_TRY, so a failed digit ends the sum with that digit's message, and a default-built void
 * result counts as success.
 */
#include "render/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using kestrove::Result;
using kestrove::Unexpected;

Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return Unexpected(std::string("not a digit"));
    return c - '0';
}

Result<int, std::string> sum_digits(char a, char b) {
    int x = KESTROVE_TRY(parse_digit(a));
    int y = KESTROVE_TRY(parse_digit(b));
    return x + y;
}

TEST(Result, CarriesValueOrError) {
    EXPECT_EQ(*sum_digits('3', '4'), 7);
    auto r = sum_digits('3', 'x');
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a digit");
}

TEST(Result, VoidResult) {
    Result<void, std::string> ok;
    EXPECT_TRUE(ok);
    Result<void, std::string> bad = Unexpected(std::string("no"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no");
}
}  // namespace

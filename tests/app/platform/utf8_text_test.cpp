// The one UTF-8 check that the command line, the printer inventory, the usage settings and the
// router's paths share.
#include "app/platform/utf8_text.h"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

TEST(IsValidUtf8, WellFormedOnly) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {""sv, true},
        {"plain ascii"sv, true},
        {"nul\0inside"sv, true},
        {"\xc3\xa9"sv, true},                 // U+00E9
        {"\xe2\x82\xac"sv, true},             // U+20AC
        {"\xef\xbf\xbf"sv, true},             // U+FFFF, a noncharacter but well-formed
        {"\xf0\x9f\x98\x80"sv, true},         // U+1F600
        {"\xf4\x8f\xbf\xbf"sv, true},         // U+10FFFF
        {"\xc0\x80"sv, false},                // overlong
        {"\xc1\xbf"sv, false},                // overlong
        {"\xe0\x80\x80"sv, false},            // overlong
        {"\xf0\x8f\xbf\xbf"sv, false},        // overlong
        {"\xed\xa0\x80"sv, false},            // surrogate U+D800
        {"\xed\xbf\xbf"sv, false},            // surrogate U+DFFF
        {"\xf4\x90\x80\x80"sv, false},        // above U+10FFFF
        {"\xf8\x88\x80\x80\x80"sv, false},    // five-byte form
        {"\xe2\x82"sv, false},                // cut short
        {"ok\x80"sv, false},                  // lone continuation
        {"\xff"sv, false},
        {"\xc3\x28"sv, false},                // continuation missing
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

}  // namespace
}  // namespace kestrove

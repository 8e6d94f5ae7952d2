/*
 * Checks the conversions between UTF-8, UTF-16 and filesystem paths against literal expected text.
 * Malformed input must give U+FFFD in place of the bad units, and the table fixes how many
 * replacements come out. The last test sends text through a path and back.
 */
#include "app/platform/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrove::platform {
namespace {

TEST(PathText, Utf8BecomesUtf16WithEachBadByteReplaced) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"plain/file.bin", L"plain/file.bin"},
        {"caf\xc3\xa9 \xe4\xb8\xad", L"caf\u00e9 \u4e2d"},
        {"\xf0\x9f\x96\xa8", std::wstring{wchar_t(0xD83D), wchar_t(0xDDA8)}},
        {"a\xffz", L"a\uFFFDz"},
        {"\xc0\xaf", L"\uFFFD\uFFFD"},          // overlong "/"
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"ok\xe4\xb8", L"ok\uFFFD\uFFFD"},        // cut short
        {std::string("n\0l", 3), std::wstring(L"n\0l", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
}

TEST(PathText, Utf16BecomesUtf8WithUnpairedSurrogatesReplaced) {
    EXPECT_EQ(utf16_to_utf8(L"caf\u00e9"), "caf\xc3\xa9");
    EXPECT_EQ(utf16_to_utf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDDA8)}), "\xf0\x9f\x96\xa8");
    EXPECT_EQ(utf16_to_utf8(std::wstring{L'a', wchar_t(0xD83D)}), "a\xef\xbf\xbd");
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one
    // of them.
    EXPECT_EQ(utf16_to_utf8(std::wstring{wchar_t(0xDDA8), L'b'}), "\xef\xbf\xbd" "b");
}

TEST(PathText, TextAndPathRoundTrip) {
    const std::string text = "dir/caf\xc3\xa9.bin";
    EXPECT_EQ(path_text(path_from_text(text)), text);
    EXPECT_EQ(generic_path_text(path_from_text("a/b")), "a/b");
}

}  // namespace
}  // namespace kestrove::platform

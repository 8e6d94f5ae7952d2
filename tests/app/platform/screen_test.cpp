// The progress bar's characters and cutting: multi-byte progress characters are drawn as
// given, and a line is cut at whole characters by their display width.
#include "app/platform/screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrove {
namespace {

TEST(ProgressBarCharacters, MultiByteCharactersAreDrawnAsGiven) {
    auto target = std::make_shared<StringWriter>();
    ProgressBar bar(target, 120);
    ASSERT_TRUE(bar.set_style("[{bar:6}]", "\u2588\u258c\u00b7"));
    bar.set_message("");
    bar.set_length(6);
    // Two of six steps on a six-cell bar fill two cells, the third cell shows the middle character
    // and the other three the last one. At 0 and at 6 the middle character does not appear.
    bar.set_position(2);
    EXPECT_EQ(bar.line(), "[\u2588\u2588\u258c\u00b7\u00b7\u00b7]");
    bar.set_position(0);
    EXPECT_EQ(bar.line(), "[\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7]");
    bar.set_position(6);
    EXPECT_EQ(bar.line(), "[\u2588\u2588\u2588\u2588\u2588\u2588]");
}

TEST(ProgressBarCharacters, OnlyThreeWholeCharactersAreAccepted) {
    auto target = std::make_shared<StringWriter>();
    ProgressBar bar(target, 120);
    // In order: two characters, four, a stray byte as the third, a three-byte sequence cut short
    // as the third, and none.
    for (const char* chars : {"=>", "=> -", "=>\xff", "=>\xe2\x96", ""}) EXPECT_FALSE(bar.set_style("{bar:4}", chars)) << chars;
    EXPECT_TRUE(bar.set_style("{bar:4}", "\xe4\xb8\xad> "));
}

TEST(ProgressBarCharacters, WideTextIsCutAtAWholeCharacter) {
    struct Case {
        std::size_t columns;
        std::string message;
        std::string drawn;
    };
    // The text may take one column less than the width. With 6 columns, "ab", one wide character
    // and "c" make 2 + 2 + 1 = 5, so "d" is dropped; a combining accent adds no column, so five
    // accented letters fit.
    const Case cases[] = {
        {10, "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587", "\r\u4e2d\u6587\u4e2d\u6587\x1b[K"},  // 8 of 9 columns
        {6, "ab\u4e2dcd", "\rab\u4e2dc\x1b[K"},
        {6, "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "\re\u0301e\u0301e\u0301e\u0301e\u0301\x1b[K"},
    };
    for (const Case& c : cases) {
        auto target = std::make_shared<StringWriter>();
        ProgressBar bar(target, c.columns);
        ASSERT_TRUE(bar.set_style("{msg}", "=> "));
        bar.set_length(1);
        // Drops whatever the setup calls wrote, so the comparison covers just the redraw made by
        // set_message.
        target->text.clear();
        bar.set_message(c.message);
        EXPECT_EQ(target->text, c.drawn) << c.message;
    }
}

}  // namespace
}  // namespace kestrove

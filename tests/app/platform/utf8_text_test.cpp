// The one UTF-8 check that the command line, the printer inventory, the usage settings and the
// router's paths share.
#include "app/platform/utf8_text.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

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

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DecodeUtf8At, CharacterOrStrayByte) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::size_t at;
        char32_t code_point;
        std::size_t length;  // 0: the byte starts no character
    } cases[] = {
        {"a"sv, 0, U'a', 1},
        {"\0"sv, 0, 0, 1},
        {"x\xc3\xa9"sv, 1, 0xE9, 2},
        {"\xe6\xbc\xa2"sv, 0, 0x6F22, 3},
        {"\xf0\x9f\x98\x80"sv, 0, 0x1F600, 4},
        {"\xe6\xbc\xa2"sv, 1, 0, 0},          // inside a character
        {"\xe6\xbc"sv, 0, 0, 0},              // cut short
        {"\xc0\x80"sv, 0, 0, 0},              // overlong
        {"\xed\xa0\x80"sv, 0, 0, 0},          // surrogate
        {"\xf4\x90\x80\x80"sv, 0, 0, 0},      // above U+10FFFF
    };
    for (const auto& c : cases) {
        const Utf8Character got = decode_utf8_at(c.text, c.at);
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(std::string(c.text)) << " at " << c.at;
        if (c.length > 0) {
            EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(std::string(c.text));
        }
    }
}

TEST(ForEachUtf8, StrayBytesOneAtATime) {
    std::vector<std::string> seen;
    for_each_utf8(
        "a\xe2\x82\xac\xff\xe2\x82" "b", [&](char32_t, std::string_view bytes) { seen.emplace_back(bytes); },
        [&](unsigned char byte) { seen.push_back("stray " + std::to_string(byte)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "\xe2\x82\xac", "stray 255", "stray 226", "stray 130", "b"}));
}

TEST(FindUtf8Fault, WhereTheValidTextEndsAndHowLongTheBadSequenceIs) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::optional<Utf8Fault> fault;
    } cases[] = {
        {""sv, std::nullopt},
        {"caf\xc3\xa9 \xe6\xbc\xa2\xf0\x9f\x98\x80"sv, std::nullopt},
        {"\xff"sv, Utf8Fault{0, 1}},
        {"ab\x80"sv, Utf8Fault{2, 1}},               // lone continuation
        {"ab\xc0\x80"sv, Utf8Fault{2, 1}},           // C0 never starts one
        {"\xc3\xa9\xe0\x80\x80"sv, Utf8Fault{2, 1}},  // overlong three-byte form: E0 takes A0..BF
        {"\xed\xa0\x80"sv, Utf8Fault{0, 1}},         // surrogate: ED takes 80..9F
        {"\xf4\x90\x80\x80"sv, Utf8Fault{0, 1}},     // above U+10FFFF
        {"\xe2\x82("sv, Utf8Fault{0, 2}},             // two bytes of a three-byte sequence
        {"\xf0\x9f\x98("sv, Utf8Fault{0, 3}},
        {"x\xe2\x82"sv, Utf8Fault{1, std::nullopt}},  // ends inside a sequence
        {"\xf0"sv, Utf8Fault{0, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto got = find_utf8_fault(bytes_of(c.text));
        const std::string shown = testing::PrintToString(std::string(c.text));
        ASSERT_EQ(got.has_value(), c.fault.has_value()) << shown;
        if (!got) continue;
        EXPECT_EQ(got->valid_up_to, c.fault->valid_up_to) << shown;
        EXPECT_EQ(got->error_len, c.fault->error_len) << shown;
    }
}

TEST(FindUtf8Fault, AgreesWithTheWalkOnEveryTwoByteStart) {
    // The streaming check and the walk are two readings of one table: they must never disagree.
    const std::uint8_t tails[] = {0x41, 0x80, 0xBF};
    std::string text(4, '\0');
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            for (const std::uint8_t third : tails) {
                for (const std::uint8_t fourth : {std::uint8_t{0x41}, std::uint8_t{0x80}}) {
                    text[0] = static_cast<char>(first);
                    text[1] = static_cast<char>(second);
                    text[2] = static_cast<char>(third);
                    text[3] = static_cast<char>(fourth);
                    ASSERT_EQ(is_valid_utf8(text), !find_utf8_fault(bytes_of(text)).has_value())
                        << testing::PrintToString(text);
                }
            }
        }
    }
}

TEST(Utf8Validator, PiecesGiveTheCharactersAndTheFaultOfTheWhole) {
    Utf8Validator check;
    std::vector<char32_t> characters;
    for (const std::uint8_t b : bytes_of("\xe6\xbc\xa2" "a\xe2\x82(")) {
        const auto step = check.push(b);
        if (step == Utf8Validator::Step::CodePoint) characters.push_back(check.code_point());
        if (step == Utf8Validator::Step::Fault) break;
    }
    EXPECT_EQ(characters, (std::vector<char32_t>{0x6F22, U'a'}));
    EXPECT_EQ(check.fault().valid_up_to, 4u);
    EXPECT_EQ(check.fault().error_len, std::optional<std::uint8_t>{2});
}

TEST(AppendUtf8CodePoint, EveryLengthAndNothingAboveTheRange) {
    const struct {
        char32_t code_point;
        std::string_view form;
    } cases[] = {
        {U'A', "A"},
        {0xE9, "\xc3\xa9"},
        {0x20AC, "\xe2\x82\xac"},
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0x110000, ""},
    };
    for (const auto& c : cases) {
        std::string out = "<";
        append_utf8_code_point(out, c.code_point);
        EXPECT_EQ(out, fmt::format("<{}", c.form)) << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
}

TEST(TextWidth, EachRule) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::size_t columns, columns_controls_none, characters;
    } cases[] = {
        {""sv, 0, 0, 0},
        {"abc"sv, 3, 3, 3},
        {"\xe6\xbc\xa2\xe5\xad\x97"sv, 4, 4, 2},   // wide CJK
        {"e\xcc\x81"sv, 1, 1, 2},                 // e and a combining acute accent
        {"\t\x1b\x7f"sv, 0, 0, 3},                // C0 controls and DEL
        {"\xc2\x85\xc2\x9b"sv, 0, 0, 2},          // C1 controls
        {"\xc2\xa0"sv, 1, 1, 1},                   // no-break space
        {"a\xff" "b"sv, 3, 3, 3},                     // a stray byte counts one
        {"\xe2\x80\x8b"sv, 0, 0, 1},               // zero width space
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(std::string(c.text));
        EXPECT_EQ(text_width(c.text, WidthRule::Columns), c.columns) << shown;
        EXPECT_EQ(text_width(c.text, WidthRule::ColumnsControlsNone), c.columns_controls_none) << shown;
        EXPECT_EQ(text_width(c.text, WidthRule::Characters), c.characters) << shown;
    }
}

TEST(CutToColumns, EachCut) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::size_t columns;
        std::string_view cut, printable_cut;
    } cases[] = {
        {"abc"sv, 2, "ab"sv, "ab"sv},
        {"abc"sv, 0, ""sv, ""sv},
        {"\xe6\xbc\xa2\xe5\xad\x97"sv, 3, "\xe6\xbc\xa2"sv, "\xe6\xbc\xa2"sv},  // a wide character is never halved
        {"e\xcc\x81x"sv, 1, "e\xcc\x81"sv, "e\xcc\x81"sv},  // the combining mark stays with its letter
        {"a\tb"sv, 5, "a\tb"sv, "a\xef\xbf\xbd" "b"sv},    // a control: kept, or shown as U+FFFD
        {"a\xe2\x80\xa8" "b"sv, 5, "a\xe2\x80\xa8" "b"sv, "a\xef\xbf\xbd" "b"sv},  // U+2028
        {"ab\xff" "cd"sv, 9, "ab"sv, "ab\xef\xbf\xbd" "cd"sv},  // a stray byte: the end, or U+FFFD
        {"\x1b[2Jx"sv, 2, "\x1b[2"sv, "\xef\xbf\xbd["sv},
        {"a\u202e" "b\u2066"sv, 5, "a\u202e" "b\u2066"sv, "a\ufffd" "b\ufffd"sv},  // bidirectional controls
        {"a\u200f" "b\u061c"sv, 5, "a\u200f" "b\u061c"sv, "a\ufffd" "b\ufffd"sv},  // and the marks
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(std::string(c.text));
        EXPECT_EQ(cut_to_columns(c.text, c.columns), c.cut) << shown;
        EXPECT_EQ(printable_cut_to_columns(c.text, c.columns), c.printable_cut) << shown;
    }
}

TEST(LowerCase, FullMappingAndFinalSigma) {
    const struct {
        std::string_view text, lower;
    } cases[] = {
        {"Star MICRONICS", "star micronics"},
        {"\u00C9PSON", "\u00E9pson"},
        {"\u0130STANBUL", "i\u0307stanbul"},                   // the one mapping to two characters
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // a final sigma
        {"\u03A3A", "\u03C3a"},                                // a cased letter after it
        {"A\u03A3.b", "a\u03C3.b"},                             // "." is case-ignorable: b follows
        {"A\u03A3:b", "a\u03C3:b"},
        {"A\u03A3\u00B7b", "a\u03C3\u00B7b"},
        {"A.\u03A3", "a.\u03C2"},                               // and so before it
        {"A'\u0301\u03A3", "a'\u0301\u03C2"},                  // an apostrophe and a combining mark
        {"A\u03A3 b", "a\u03C2 b"},                             // a space is not case-ignorable
        {"\u00DF\u03A3", "\u00DF\u03C2"},                      // a lower-case letter without an upper-case one
        {"\u00AA\u03A3", "\u00AA\u03C2"},                      // Other_Lowercase, no mapping
        {"\u24B6\u03A3", "\u24D0\u03C2"},                      // Other_Uppercase, with one
        {"A\u03A3\xff" "b", "a\u03C2\xff" "b"},                // a stray byte is kept and ends the context
        {"\xff\u03A3", "\xff\u03C3"},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.text), c.lower) << testing::PrintToString(std::string(c.text));
}

TEST(ContainsIgnoringCase, LowersBoth) {
    EXPECT_TRUE(contains_ignoring_case("Star Micronics", "MICRO"));
    EXPECT_TRUE(contains_ignoring_case("anything", ""));
    EXPECT_FALSE(contains_ignoring_case("Epson", "epsonx"));
    EXPECT_TRUE(contains_ignoring_case("\u00C9PSON", "\u00E9p"));
    // U+0130 lowers to "i" and a combining dot, so a plain "i" is found in it.
    EXPECT_TRUE(contains_ignoring_case("\u0130STANBUL", "i"));
}

TEST(Utf8CharacterPositions, ByLeadBytes) {
    const std::string_view text = "a\u00E9\u6F22b";  // 1, 2, 3 and 1 bytes
    EXPECT_EQ(utf8_character_count(text), 4u);
    EXPECT_EQ(utf8_character_count(""), 0u);
    const std::size_t offsets[] = {0, 1, 3, 6, 7, 7};
    for (std::size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(utf8_character_offset(text, i), offsets[i]) << i;
    EXPECT_EQ(utf8_character_end(text, 1), 3u);
    EXPECT_EQ(utf8_character_end(text, 3), 6u);
    EXPECT_EQ(utf8_character_end("\x80\x80", 0), 2u);  // continuation bytes belong to the one before
    EXPECT_EQ(utf8_last_character_start(text), 6u);
    EXPECT_EQ(utf8_last_character_start("\u6F22"), 0u);
    EXPECT_EQ(utf8_last_character_start(""), 0u);
}

}  // namespace
}  // namespace kestrove

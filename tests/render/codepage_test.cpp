// Code page decoding: the byte sets each encoding leaves undefined or fills with C1 controls,
// sample characters of every table, and the decoding of a whole text byte.
#include "render/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kestrove::render {
namespace {

// Tests code page decoding from three sides: which high bytes of each table are undefined or C1
// controls, a few sample characters per table, and whole text bytes, where the national character
// set is applied before the code page. The tables of expectations are tied to kEncodingCount, so a
// new encoding fails here until it has its rows. A last test runs the table generator and compares
// its output with the committed header. The two helpers at the top only build byte lists for the
// expectations; both ends of a range are included.
std::vector<int> range(int first, int last) {
    std::vector<int> bytes;
    for (int b = first; b <= last; ++b) bytes.push_back(b);
    return bytes;
}

// Takes the first list by value and returns it extended, so calls can be nested, as the CP874 row
// does. Order and duplicates do not matter, since the test turns the lists into sets.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A byte from 0x80 up that is in neither list must decode to U+00A0 or above. For CP857, 0xD5 must
// give nothing, while 0xD6 must give a printable-range character.
struct ByteSets {
    const char* name;
    std::vector<int> undefined;
    std::vector<int> c1;  // bytes that decode to the C1 control of the same number
};

// The C1 positions of windows-125x are the cells the WHATWG indexes fill with C1 controls.
const std::vector<ByteSets> kByteSets = {
    {"CP437", {}, {}},
    {"CP720", {}, {0x80, 0x81, 0x84, 0x86, 0x8D, 0x8E, 0x8F, 0x90}},
    {"CP737", {}, {}},
    {"CP775", {}, {}},
    {"CP850", {}, {}},
    {"CP852", {}, {}},
    {"CP855", {}, {}},
    {"CP857", {0xD5, 0xE7, 0xF2}, {}},
    {"CP858", {}, {}},
    {"CP860", {}, {}},
    {"CP861", {}, {}},
    {"CP862", {}, {}},
    {"CP863", {}, {}},
    {"CP864", {0xA6, 0xA7, 0xFF}, {0x9B, 0x9C, 0x9F}},
    {"CP865", {}, {}},
    {"CP866", {}, {}},
    {"CP869", {}, join(range(0x80, 0x85), {0x87, 0x93, 0x94})},
    {"CP874", join(range(0xDB, 0xDE), range(0xFC, 0xFF)),
     join(join(range(0x81, 0x84), range(0x86, 0x90)), range(0x98, 0x9F))},
    {"CP1250", {}, {0x81, 0x83, 0x88, 0x90, 0x98}},
    {"CP1251", {}, {0x98}},
    {"CP1252", {}, {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
    {"CP1253", {0xAA, 0xD2, 0xFF},
     {0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F}},
    {"CP1254", {}, {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}},
    {"CP1255", join(range(0xD9, 0xDF), {0xFB, 0xFC, 0xFF}),
     {0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F}},
    {"CP1256", {}, {}},
    {"CP1257", {0xA1, 0xA5}, {0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F}},
    {"CP1258", {}, {0x81, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9D, 0x9E}},
};

// The size check makes a new encoding fail here until it has a row. Rows are looked up by name, so
// their order is free.
TEST(CodePage, EveryByteIsDefinedUndefinedOrC1AsListed) {
    ASSERT_EQ(kByteSets.size(), kEncodingCount);
    for (const auto& sets : kByteSets) {
        SCOPED_TRACE(sets.name);
        const std::set<int> undefined(sets.undefined.begin(), sets.undefined.end());
        const std::set<int> c1(sets.c1.begin(), sets.c1.end());
        // Starts at 0x80 because the lower half is the same in each encoding and has its own test
        // below.
        for (int b = 0x80; b <= 0xFF; ++b) {
            SCOPED_TRACE(b);
            const auto decoded = decode_code_page_byte(static_cast<std::uint8_t>(b),
                                                       std::string_view(sets.name));
            // Undefined bytes are settled first and skipped, because the checks below dereference
            // the decoded value.
            if (undefined.count(b) != 0) {
                EXPECT_FALSE(decoded.has_value());
                continue;
            }
            ASSERT_TRUE(decoded.has_value());
            if (c1.count(b) != 0) {
                EXPECT_EQ(*decoded, static_cast<char32_t>(b));
            } else {
                // No other byte of any table is a control character.
                EXPECT_FALSE(*decoded >= 0x80 && *decoded <= 0x9F) << std::hex << static_cast<std::uint32_t>(*decoded);
                // The line above would let a value under 0x80 through; this one also rejects a
                // high byte that decodes to ASCII.
                EXPECT_GE(*decoded, 0xA0U);
            }
        }
    }
}

// A few bytes of every table and the characters they decode to, one for one.
const std::tuple<const char*, std::string_view, std::u32string_view> kMappings[] = {
    {"CP437",  "\x80\xB0\x9C\xE1\xFF", U"\u00C7\u2591\u00A3\u00DF\u00A0"},
    {"CP720",  "\x82\x98\xA0", U"\u00E9\u0621\u0628"},
    {"CP737",  "\x80\xE0", U"\u0391\u03C9"},
    {"CP775",  "\x80\xE0", U"\u0106\u00D3"},
    {"CP850",  "\xD5\x9B", U"\u0131\u00F8"},
    {"CP852",  "\xA5\xAC", U"\u0105\u010C"},
    {"CP855",  "\x80\xEF", U"\u0452\u2116"},
    {"CP857",  "\x8D\x98\x9E", U"\u0131\u0130\u015E"},
    {"CP858",  "\xD5", U"\u20AC"},  // where CP850 has the dotless i
    {"CP860",  "\x84\x8C", U"\u00E3\u00D4"},
    {"CP861",  "\x8B\x8C", U"\u00D0\u00F0"},
    {"CP862",  "\x80\x9A", U"\u05D0\u05EA"},
    {"CP863",  "\x84\x8D", U"\u00C2\u2017"},
    {"CP864",  "\x80\xB0\xC1", U"\u00B0\u0660\uFE80"},
    {"CP865",  "\x9B\x9D\xAF", U"\u00F8\u00D8\u00A4"},
    {"CP866",  "\x80\xF0\xFC", U"\u0410\u0401\u2116"},
    {"CP869",  "\x86\xA4\xD6", U"\u0386\u0391\u03B1"},
    {"CP874",  "\x80\x85\xA1\xDF\xF0", U"\u20AC\u2026\u0E01\u0E3F\u0E50"},
    {"CP1250", "\x8A\xA5", U"\u0160\u0104"},
    {"CP1251", "\x88\xC0", U"\u20AC\u0410"},
    {"CP1252", "\x80\x9F", U"\u20AC\u0178"},
    {"CP1253", "\xA2\xC1", U"\u0386\u0391"},
    {"CP1254", "\xD0\xDD", U"\u011E\u0130"},
    {"CP1255", "\xA4\xCA\xE0", U"\u20AA\u05BA\u05D0"},
    {"CP1256", "\x81\xC7", U"\u067E\u0627"},
    {"CP1257", "\xB8\xC0", U"\u00F8\u0104"},
    {"CP1258", "\xC3\xD2\xF5", U"\u0102\u0309\u01A1"},
};

TEST(CodePage, SelectedMappings) {
    std::set<std::string> covered;
    for (const auto& [name, bytes, characters] : kMappings) {
        // Byte and character are paired by index, so unequal lengths would read past the end of
        // the shorter string. ASSERT stops the test before that.
        ASSERT_EQ(bytes.size(), characters.size()) << name;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Where char is signed, '\x80' is -128; the cast brings it back to 128 for the decoder
            // and for the trace text.
            const auto byte = static_cast<std::uint8_t>(bytes[i]);
            SCOPED_TRACE(std::string(name) + " byte " + std::to_string(byte));
            const auto decoded = decode_code_page_byte(byte, std::string_view(name));
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, characters[i]);
        }
        // A set counts a repeated name once, so a second row for one table cannot hide that
        // another has none.
        covered.insert(name);
    }
    EXPECT_EQ(covered.size(), kEncodingCount);  // every table has its samples
}

// Goes through the Encoding overload, with the enum values taken as 0 up to kEncodingCount - 1
// without gaps.
TEST(CodePage, BytesBelow0x80AreAsciiInEveryEncoding) {
    for (std::size_t i = 0; i < kEncodingCount; ++i) {
        const auto encoding = static_cast<Encoding>(i);
        for (int b = 0; b < 0x80; ++b) {
            EXPECT_EQ(decode_code_page_byte(static_cast<std::uint8_t>(b), encoding),
                      std::optional<char32_t>(static_cast<char32_t>(b)));
        }
    }
}

// The list must be in the order of the Encoding enum, since the index is cast to it: CP437 is 0
// and CP1258 is 26. Lookup by name and naming by value are both checked, so they have to be
// inverses of each other.
TEST(CodePage, SupportedNamesMatchExactly) {
    const std::vector<std::string> names = {
        "CP437",  "CP720",  "CP737",  "CP775",  "CP850",  "CP852",  "CP855",
        "CP857",  "CP858",  "CP860",  "CP861",  "CP862",  "CP863",  "CP864",
        "CP865",  "CP866",  "CP869",  "CP874",  "CP1250", "CP1251", "CP1252",
        "CP1253", "CP1254", "CP1255", "CP1256", "CP1257", "CP1258"};
    ASSERT_EQ(names.size(), kEncodingCount);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(is_supported_encoding(names[i])) << names[i];
        ASSERT_EQ(find_encoding(names[i]), std::optional<Encoding>(static_cast<Encoding>(i)));
        EXPECT_EQ(encoding_name(static_cast<Encoding>(i)), names[i]);
    }
    // Mostly near misses. A lookup that parsed the number after "CP" would accept "CP0437" or
    // "CP+437", and one that compared prefixes would accept "CP4370" or "CP43".
    for (const char* other : {"cp437", "Cp437", "CP 437", "CP4370", "CP43", "CP0437", "CP+437", "CP-437", "CP", "", "CP932",
                              "KATAKANA", "ISO_8859-2", "Unknown", "CP1259", "CP851",
                              "<not present in printer profile>", "CP437 "}) {
        EXPECT_FALSE(is_supported_encoding(other)) << other;
        EXPECT_FALSE(find_encoding(other).has_value()) << other;
    }
}

// The statement runs in a child process, which must die with this text on stderr; the text is
// matched as a regular expression. The DeathTest suffix makes googletest run this suite before the
// others.
TEST(CodePageDeathTest, UnsupportedNameIsABrokenInvariant) {
    EXPECT_DEATH((void)decode_code_page_byte(0x80, std::string_view("KATAKANA")),
                 "internal error: entered unreachable code: code-page support is checked when "
                 "ESC t is executed");
}

// The error field is read only when character is nullopt, so the {} in the rows that succeed is a
// filler and not an expected value.
struct TextCase {
    std::uint8_t set;
    std::optional<std::string_view> encoding;
    std::uint8_t byte;
    std::optional<char32_t> character;  // nullopt: the error below
    TextByteError error;
};

TEST(CodePage, DecodeTextByte) {
    using E = TextByteError;
    const std::vector<TextCase> cases = {
        {0, "CP437", 0x41, U'A', {}},
        {0, "CP437", 0x7E, U'~', {}},
        {2, "CP437", 0x7E, U'\u00DF', {}},            // Germany: ß
        {3, "CP437", 0x23, U'\u00A3', {}},            // U.K.: £
        {3, "CP437", 0x24, U'$', {}},
        {2, "KATAKANA", 0x5B, U'\u00C4', {}},         // substitution before the code page
        {2, std::nullopt, 0x5B, U'\u00C4', {}},
        {0, "CP437", 0xB0, U'\u2591', {}},
        {0, "CP437", 0x9C, U'\u00A3', {}},
        {0, "CP1252", 0x80, U'\u20AC', {}},
        {0, "CP1253", 0x81, U'\u0081', {}},           // a C1 control: decodes, has no glyph
        {17, "CP437", 0x25, U'\u066A', {}},
        {0, "CP857", 0xD5, std::nullopt, E::UndefinedCodePageByte},
        {0, "CP1253", 0xAA, std::nullopt, E::UndefinedCodePageByte},
        {0, "CP1255", 0xFF, std::nullopt, E::UndefinedCodePageByte},
        {0, "cp437", 0x41, U'A', {}},                 // ASCII prints under any name
        {0, "cp437", 0x80, std::nullopt, E::UnsupportedCodePage},
        {0, "KATAKANA", 0xB1, std::nullopt, E::UnsupportedCodePage},
        {0, "Unknown", 0x7D, U'}', {}},
        {0, std::nullopt, 0x61, U'a', {}},
        {0, std::nullopt, 0xFF, std::nullopt, E::UnsupportedCodePage},
        {0, "", 0x80, std::nullopt, E::UnsupportedCodePage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding.value_or("(absent)")) + " set " +
                     std::to_string(c.set) + " byte " + std::to_string(c.byte));
        const auto by_name = decode_text_byte(c.set, c.encoding, c.byte);
        // Stays empty both for an absent name and for one that find_encoding does not know. The
        // two overloads must still agree: "KATAKANA" with 0xB1 fails as UnsupportedCodePage by
        // name and by the empty encoding alike.
        std::optional<Encoding> resolved;
        if (c.encoding) resolved = find_encoding(*c.encoding);
        const auto by_encoding = decode_text_byte(c.set, resolved, c.byte);
        // Both results go through the same checks by pointer, which compiles only while the two
        // overloads return the same type.
        for (const auto* result : {&by_name, &by_encoding}) {
            if (c.character) {
                ASSERT_TRUE(result->has_value());
                EXPECT_EQ(result->value(), *c.character);
            } else {
                ASSERT_FALSE(result->has_value());
                EXPECT_EQ(result->error(), c.error);
            }
        }
    }
}

// The committed tables are exactly what the generator makes from its committed sources.
TEST(CodePage, CommittedTablesMatchTheGenerator) {
#ifdef _WIN32
    GTEST_SKIP() << "the generator is a Python script: the Linux build runs this check";
#endif
    // The generator writes the header to standard output, so the run leaves the source tree's copy
    // alone.
    const std::string command = std::string("python3 ") + KESTROVE_SOURCE_DIR + "/tools/codepages/generate.py " +
                                KESTROVE_SOURCE_DIR + "/tools/codepages/encoding.yml";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string generated;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop; a short read is appended with
    // its real length.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) generated.append(buffer, n);
    // The exit status is checked before the comparison, so a generator that failed halfway is
    // reported as such and not as an outdated header.
    ASSERT_EQ(pclose(pipe), 0) << command;
    // Binary mode keeps line endings as they are on disk, because the comparison is byte for byte.
    std::ifstream file(std::string(KESTROVE_SOURCE_DIR) + "/render/codepage_tables.h", std::ios::binary);
    std::ostringstream committed;
    committed << file.rdbuf();
    // Compares inside EXPECT_TRUE so that a mismatch prints this one message; EXPECT_EQ would
    // print the contents of both tables.
    EXPECT_TRUE(generated == committed.str()) << "render/codepage_tables.h is out of date";
}

}  // namespace
}  // namespace kestrove::render

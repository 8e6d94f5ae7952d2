// International character sets: exactly the listed bytes of each set change, to the listed
// characters; every other byte keeps its meaning.
#include "render/charset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kestrove::render {
namespace {

// Checks the national character substitution against a table of expected replacements. Each entry
// holds a set's name and the bytes it replaces, and its place in kSets is the set number passed to
// the code under test. The first test runs all 256 byte values through each set, so a missing
// replacement and an extra one both fail. The second covers set numbers past the end of the table.
struct SetCase {
    const char* name;
    std::map<char, char32_t> replacements;
};

// Order matters: the index is the set number, so U.S.A. is 0, Germany 2 and Arabia 17. Inserting a
// row in the middle shifts the number of each row after it.
const std::vector<SetCase> kSets = {
    {"U.S.A.", {}},
    {"France", {{'@', U'à'}, {'[', U'°'}, {'\\', U'ç'}, {']', U'§'}, {'{', U'é'}, {'|', U'ù'},
                {'}', U'è'}}},
    {"Germany", {{'@', U'§'}, {'[', U'Ä'}, {'\\', U'Ö'}, {']', U'Ü'}, {'{', U'ä'}, {'|', U'ö'},
                 {'}', U'ü'}, {'~', U'ß'}}},
    {"U.K.", {{'#', U'£'}}},
    {"Denmark I", {{'[', U'Æ'}, {'\\', U'Ø'}, {']', U'Å'}, {'{', U'æ'}, {'|', U'ø'}, {'}', U'å'}}},
    {"Sweden", {{'$', U'¤'}, {'@', U'É'}, {'[', U'Ä'}, {'\\', U'Ö'}, {']', U'Å'}, {'^', U'Ü'},
                {'`', U'é'}, {'{', U'ä'}, {'|', U'ö'}, {'}', U'å'}, {'~', U'ü'}}},
    {"Italy", {{'[', U'°'}, {']', U'é'}, {'`', U'ù'}, {'{', U'à'}, {'|', U'ò'}, {'}', U'è'},
               {'~', U'ì'}}},
    {"Spain I", {{'#', U'\u20A7'}, {'[', U'¡'}, {'\\', U'Ñ'}, {']', U'¿'}, {'{', U'¨'},
                 {'|', U'ñ'}}},
    {"Japan", {{'\\', U'¥'}}},
    {"Norway", {{'$', U'¤'}, {'@', U'É'}, {'[', U'Æ'}, {'\\', U'Ø'}, {']', U'Å'}, {'^', U'Ü'},
                {'`', U'é'}, {'{', U'æ'}, {'|', U'ø'}, {'}', U'å'}, {'~', U'ü'}}},
    {"Denmark II", {{'@', U'É'}, {'[', U'Æ'}, {'\\', U'Ø'}, {']', U'Å'}, {'^', U'Ü'},
                    {'`', U'é'}, {'{', U'æ'}, {'|', U'ø'}, {'}', U'å'}, {'~', U'ü'}}},
    {"Spain II", {{'@', U'á'}, {'[', U'¡'}, {'\\', U'Ñ'}, {']', U'¿'}, {'^', U'é'}, {'{', U'í'},
                  {'|', U'ñ'}, {'}', U'ó'}, {'~', U'ú'}}},
    {"Latin America", {{'@', U'á'}, {'[', U'¡'}, {'\\', U'Ñ'}, {']', U'¿'}, {'^', U'é'},
                       {'`', U'ü'}, {'{', U'í'}, {'|', U'ñ'}, {'}', U'ó'}, {'~', U'ú'}}},
    {"Korea", {{'\\', U'\u20A9'}}},
    {"Slovenia / Croatia", {{'@', U'Ž'}, {'[', U'Š'}, {'\\', U'Đ'}, {']', U'Ć'}, {'^', U'Č'},
                            {'`', U'ž'}, {'{', U'š'}, {'|', U'đ'}, {'}', U'ć'}, {'~', U'č'}}},
    {"China", {{'$', U'¥'}}},
    {"Vietnam", {{'#', U'\u20AB'}}},
    {"Arabia", {{'%', U'\u066A'}}},
};

TEST(InternationalCharacterSet, ExactlyTheListedBytesAreReplaced) {
    ASSERT_EQ(kSets.size(), 18U);
    for (std::size_t set = 0; set < kSets.size(); ++set) {
        SCOPED_TRACE(kSets[set].name);
        EXPECT_EQ(international_character_set_name(static_cast<std::uint8_t>(set)),
                  std::optional<std::string_view>(kSets[set].name));
        for (int b = 0; b <= 0xFF; ++b) {
            SCOPED_TRACE(b);
            const auto got = substitute_national_character(static_cast<std::uint8_t>(set),
                                                           static_cast<std::uint8_t>(b));
            // Where char is signed, a byte of 0x80 or more becomes a negative key, which no row
            // holds. The b < 0x80 test below keeps such bytes on the "no replacement" side
            // whatever the sign of char.
            const auto it = kSets[set].replacements.find(static_cast<char>(b));
            if (b < 0x80 && it != kSets[set].replacements.end()) {
                EXPECT_EQ(got, std::optional<char32_t>(it->second));
            } else {
                // An empty result means that the byte keeps its meaning: in set 3, 0x23 gives the
                // pound sign, while 0x24 ends up here.
                EXPECT_FALSE(got.has_value());
            }
        }
    }
}

TEST(InternationalCharacterSet, SetsAbove17ReplaceNothingAndHaveNoName) {
    // 18 is the first number past the table and 255 the largest a std::uint8_t can hold.
    for (int set : {18, 19, 64, 255}) {
        EXPECT_FALSE(international_character_set_name(static_cast<std::uint8_t>(set)).has_value());
        for (int b = 0; b <= 0xFF; ++b) {
            EXPECT_FALSE(substitute_national_character(static_cast<std::uint8_t>(set),
                                                       static_cast<std::uint8_t>(b))
                             .has_value());
        }
    }
}

}  // namespace
}  // namespace kestrove::render

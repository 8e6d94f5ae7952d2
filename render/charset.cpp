/*
 * Finds the replacement for an ASCII character in one of the national sets by two table lookups.
 * The byte selects a column through an index built at compile time, and the set number selects a
 * row; the cell holds the replacement, or 0 to keep the ASCII meaning. The tables are constant, so
 * calls share no changing state and can come in any order.
 */
#include "render/charset.h"

#include <array>

namespace kestrove::render {
namespace {

// The ASCII positions that national character sets replace, and the character each set puts
// there (0: the byte keeps its ASCII meaning).
constexpr std::array<char, 12> kPositions = {'#', '$', '%', '@', '[', '\\', ']', '^', '`', '{', '|', '}'};
constexpr std::size_t kTilde = 12;  // '~' is the 13th column below
// Real columns run from 0 to 12, so this count also serves in the index as the mark for a byte
// without a column.
constexpr std::size_t kColumns = 13;

struct CharacterSet {
    std::string_view name;
    // A row's place in kSets is its set number, so rows cannot be reordered. A row written with
    // too few values would compile with its last columns zero, which reads as no replacement.
    std::array<char32_t, kColumns> replacements;  // in the order of kPositions, then '~'
};

//                                       #       $       %       @       [       \       ]       ^       `       {       |       }       ~
constexpr std::array<CharacterSet, 18> kSets = {{
    {"U.S.A.",             {0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0}},
    {"France",             {0,      0,      0,      0x00E0, 0x00B0, 0x00E7, 0x00A7, 0,      0,      0x00E9, 0x00F9, 0x00E8, 0}},
    {"Germany",            {0,      0,      0,      0x00A7, 0x00C4, 0x00D6, 0x00DC, 0,      0,      0x00E4, 0x00F6, 0x00FC, 0x00DF}},
    {"U.K.",               {0x00A3, 0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0}},
    {"Denmark I",          {0,      0,      0,      0,      0x00C6, 0x00D8, 0x00C5, 0,      0,      0x00E6, 0x00F8, 0x00E5, 0}},
    {"Sweden",             {0,      0x00A4, 0,      0x00C9, 0x00C4, 0x00D6, 0x00C5, 0x00DC, 0x00E9, 0x00E4, 0x00F6, 0x00E5, 0x00FC}},
    {"Italy",              {0,      0,      0,      0,      0x00B0, 0,      0x00E9, 0,      0x00F9, 0x00E0, 0x00F2, 0x00E8, 0x00EC}},
    {"Spain I",            {0x20A7, 0,      0,      0,      0x00A1, 0x00D1, 0x00BF, 0,      0,      0x00A8, 0x00F1, 0,      0}},
    {"Japan",              {0,      0,      0,      0,      0,      0x00A5, 0,      0,      0,      0,      0,      0,      0}},
    {"Norway",             {0,      0x00A4, 0,      0x00C9, 0x00C6, 0x00D8, 0x00C5, 0x00DC, 0x00E9, 0x00E6, 0x00F8, 0x00E5, 0x00FC}},
    {"Denmark II",         {0,      0,      0,      0x00C9, 0x00C6, 0x00D8, 0x00C5, 0x00DC, 0x00E9, 0x00E6, 0x00F8, 0x00E5, 0x00FC}},
    {"Spain II",           {0,      0,      0,      0x00E1, 0x00A1, 0x00D1, 0x00BF, 0x00E9, 0,      0x00ED, 0x00F1, 0x00F3, 0x00FA}},
    {"Latin America",      {0,      0,      0,      0x00E1, 0x00A1, 0x00D1, 0x00BF, 0x00E9, 0x00FC, 0x00ED, 0x00F1, 0x00F3, 0x00FA}},
    {"Korea",              {0,      0,      0,      0,      0,      0x20A9, 0,      0,      0,      0,      0,      0,      0}},
    {"Slovenia / Croatia", {0,      0,      0,      0x017D, 0x0160, 0x0110, 0x0106, 0x010C, 0x017E, 0x0161, 0x0111, 0x0107, 0x010D}},
    {"China",              {0,      0x00A5, 0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0}},
    {"Vietnam",            {0x20AB, 0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0}},
    {"Arabia",             {0,      0,      0x066A, 0,      0,      0,      0,      0,      0,      0,      0,      0,      0}},
}};

// Column of each byte in the table above, or kColumns for bytes no set replaces.
constexpr std::array<std::uint8_t, 128> make_column_index() {
    std::array<std::uint8_t, 128> index{};
    // The fill is needed because a zeroed entry would mean column 0, and bytes without a column
    // would then be treated as '#'.
    for (auto& column : index) column = kColumns;
    for (std::size_t i = 0; i < kPositions.size(); ++i) {
        index[static_cast<unsigned char>(kPositions[i])] = static_cast<std::uint8_t>(i);
    }
    // '~' is not in kPositions, whose indexes end at 11, so the loop above does not reach it and
    // it gets its column here.
    index['~'] = kTilde;
    return index;
}
constexpr auto kColumnIndex = make_column_index();

}  // namespace

std::optional<char32_t> substitute_national_character(std::uint8_t set, std::uint8_t byte) {
    // Both limits are tested before any table is read: the column index has 128 entries, and the
    // set number indexes kSets directly. Upper-half bytes are left to the code page.
    if (set >= kSets.size() || byte >= 0x80) return std::nullopt;
    const std::uint8_t column = kColumnIndex[byte];
    if (column == kColumns) return std::nullopt;
    // For set 2 and byte '[', the column is 4 and the cell is 0x00C4, so that character is
    // returned. The same byte in set 0 finds 0 and gives nullopt.
    const char32_t replacement = kSets[set].replacements[column];
    if (replacement == 0) return std::nullopt;
    return replacement;
}

std::optional<std::string_view> international_character_set_name(std::uint8_t set) {
    if (set >= kSets.size()) return std::nullopt;
    // The view refers to a string literal, so it stays valid for the whole run of the program.
    return kSets[set].name;
}

}  // namespace kestrove::render

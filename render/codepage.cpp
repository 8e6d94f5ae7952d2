/*
 * Resolves code-page names to Encoding values and decodes text bytes to characters. The enum,
 * kNames, kNumbers and the list of tables are parallel: one index stands for the same encoding in
 * all four, so an encoding must be added at the same place in each. Text decoding tries the
 * national replacement, then ASCII, then the code page, and reports failure as a value. The direct
 * code-page functions instead treat an encoding they cannot use as a broken invariant.
 */
#include "render/codepage.h"

#include <algorithm>
#include <array>

#include "render/charset.h"
#include "render/codepage_tables.h"
#include "render/invariant.h"

namespace kestrove::render {
namespace {

constexpr std::array<std::string_view, kEncodingCount> kNames = {
    "CP437", "CP720", "CP737", "CP775", "CP850", "CP852", "CP855", "CP857", "CP858",
    "CP860", "CP861", "CP862", "CP863", "CP864", "CP865", "CP866", "CP869", "CP874",
    "CP1250", "CP1251", "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257", "CP1258",
};
static_assert(codepage_tables::kAll.size() == kEncodingCount);
// Must stay in ascending order, because find_encoding searches it with a binary search.
constexpr std::array<unsigned, kEncodingCount> kNumbers = {
    437, 720, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864,
    865, 866, 869, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
};

[[noreturn]] void unsupported_encoding_invariant() {
    broken_invariant(
        "internal error: entered unreachable code: code-page support is checked when ESC t is executed");
}

}  // namespace

std::optional<Encoding> find_encoding(std::string_view name) {
    // Every name is "CP" and three or four digits: read the number, then confirm the exact
    // spelling, so a lookup costs a few compares however long the list.
    if (name.size() < 5 || name.size() > 6 || name[0] != 'C' || name[1] != 'P') return std::nullopt;
    unsigned number = 0;
    for (const char c : name.substr(2)) {
        if (c < '0' || c > '9') return std::nullopt;
        // The length check leaves at most four digits, so the number cannot exceed 9999 or
        // overflow. "CP850" gives 850, found at index 4, which is Cp850.
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    const auto first = std::lower_bound(kNumbers.begin(), kNumbers.end(), number);
    if (first == kNumbers.end() || *first != number) return std::nullopt;
    const auto index = static_cast<std::size_t>(first - kNumbers.begin());
    // "CP0437" has an allowed length and also reads as 437, but the name at index 0 is "CP437", so
    // it is refused.
    if (kNames[index] != name) return std::nullopt;  // leading zeros, for instance
    return static_cast<Encoding>(index);
}

bool is_supported_encoding(std::string_view name) { return find_encoding(name).has_value(); }

std::string_view encoding_name(Encoding encoding) {
    return kNames[static_cast<std::size_t>(encoding)];
}

std::optional<char32_t> decode_code_page_byte(std::uint8_t byte, Encoding encoding) {
    if (byte < 0x80) return static_cast<char32_t>(byte);
    const auto index = static_cast<std::size_t>(encoding);
    // An enum can hold a cast value outside its named ones, which would index past the list of
    // tables.
    if (index >= kEncodingCount) unsupported_encoding_invariant();
    // The tables cover the upper half alone: byte 0x80 is entry 0 and 0xFF is entry 127. An entry
    // of 0 marks an undefined byte.
    const std::uint16_t value = (*codepage_tables::kAll[index])[byte - 0x80];
    if (value == 0) return std::nullopt;
    return static_cast<char32_t>(value);
}

std::optional<char32_t> decode_code_page_byte(std::uint8_t byte, std::string_view encoding) {
    const auto found = find_encoding(encoding);
    // The name is resolved before the byte is looked at, so an unsupported name stops the program
    // even for an ASCII byte.
    if (!found) unsupported_encoding_invariant();
    return decode_code_page_byte(byte, *found);
}

Result<char32_t, TextByteError> decode_text_byte(std::uint8_t character_set,
                                                 std::optional<Encoding> encoding,
                                                 std::uint8_t byte) {
    // This must come before the ASCII test, which would return the replaced bytes unchanged: in
    // set 3, 0x23 has to give 0x00A3 and not '#'.
    if (const auto national = substitute_national_character(character_set, byte)) return *national;
    if (byte < 0x80) return static_cast<char32_t>(byte);
    if (!encoding) return Unexpected(TextByteError::UnsupportedCodePage);
    const auto decoded = decode_code_page_byte(byte, *encoding);
    if (!decoded) return Unexpected(TextByteError::UndefinedCodePageByte);
    return *decoded;
}

Result<char32_t, TextByteError> decode_text_byte(std::uint8_t character_set,
                                                 std::optional<std::string_view> encoding,
                                                 std::uint8_t byte) {
    // The name is resolved only for upper-half bytes: a profile may map a code page to a name
    // the renderer cannot decode and still print all its ASCII text.
    std::optional<Encoding> resolved;
    // An unsupported name and an absent one both leave this empty, so for upper-half bytes they
    // end in the same UnsupportedCodePage error. The type of `resolved` selects the other
    // overload, so this does not call itself.
    if (byte >= 0x80 && encoding) resolved = find_encoding(*encoding);
    return decode_text_byte(character_set, resolved, byte);
}

}  // namespace kestrove::render

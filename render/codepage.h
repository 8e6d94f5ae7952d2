#pragma once
// Code pages: what the text bytes 0x80 to 0xFF stand for, and the whole decoding of one text
// byte (national replacement first, then ASCII or the code page in force).
//
// The tables are compiled in (render/codepage_tables.h, made by tools/codepages/generate.py);
// nothing here asks the system's converters, whose tables differ on a few bytes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "render/result.h"

namespace kestrove::render {

// The encoding name used when the code page in force is not a key of the profile's code_pages.
inline constexpr std::string_view kEncodingNotInProfile = "<not present in printer profile>";

// The encodings the renderer decodes, in the order of their names below.
enum class Encoding : std::uint8_t {
    Cp437, Cp720, Cp737, Cp775, Cp850, Cp852, Cp855, Cp857, Cp858, Cp860, Cp861, Cp862,
    Cp863, Cp864, Cp865, Cp866, Cp869, Cp874,
    Cp1250, Cp1251, Cp1252, Cp1253, Cp1254, Cp1255, Cp1256, Cp1257, Cp1258,
};
inline constexpr std::size_t kEncodingCount = 27;

// The encoding a profile name stands for; names match exactly and case-sensitively ("CP437";
// "cp437" and every name outside the 27 give nullopt).
std::optional<Encoding> find_encoding(std::string_view name);

// True for the 27 supported names.
bool is_supported_encoding(std::string_view name);

// The profile name of a supported encoding ("CP437", ...).
std::string_view encoding_name(Encoding encoding);

// The character of a byte 0x80..0xFF, or nullopt when the encoding leaves it undefined. Bytes
// below 0x80 are plain ASCII in every encoding.
std::optional<char32_t> decode_code_page_byte(std::uint8_t byte, Encoding encoding);

// The same by name. The name must be supported (checked when ESC t runs): an unsupported one is
// a broken invariant and stops the program.
std::optional<char32_t> decode_code_page_byte(std::uint8_t byte, std::string_view encoding);

// Why a text byte could not be decoded. The caller turns it into the render error, adding the
// code page number, the encoding name (kEncodingNotInProfile when absent) and the offset.
enum class TextByteError : std::uint8_t {
    UnsupportedCodePage,    // a byte >= 0x80 while the code page maps to an unsupported name or none
    UndefinedCodePageByte,  // the byte is undefined in the encoding
};

// Decodes one text byte (0x20..0x7E or 0x80..0xFF): the replacement of the international
// character set when it has one, else ASCII below 0x80, else the code page. `encoding` is the
// name the code page in force maps to, or nullopt when the profile has no such code page.
Result<char32_t, TextByteError> decode_text_byte(std::uint8_t character_set,
                                                 std::optional<std::string_view> encoding,
                                                 std::uint8_t byte);

// The same with the encoding already resolved (nullopt: unsupported or absent), for a caller
// that resolves it once per ESC t instead of once per byte.
Result<char32_t, TextByteError> decode_text_byte(std::uint8_t character_set,
                                                 std::optional<Encoding> encoding,
                                                 std::uint8_t byte);

}  // namespace kestrove::render

#pragma once
// The reading rules that the program's TOML files share ("printers.toml", "case.toml",
// "telemetry.toml"): one reader, error texts that name the line and column, and the
// texts for integers beyond the signed 64-bit range.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "render/result.h"

namespace kestrove {

// Deepest nesting a document may have: table header parts, dotted key parts and the inline
// tables and arrays around a value, added up (the JSON readers stop at the same depth).
inline constexpr std::size_t kMaxTomlNesting = 127;

// Parses a TOML 1.1.0 document; the error names the fault, its line and its column. Nesting
// beyond kMaxTomlNesting is refused before the document is built. Integers
// beyond the signed 64-bit range fail with "u64 value was too large" (within 64 unsigned
// bits), an invalid-type text (within 128) or "integer number overflowed"; a float beyond
// the double range with "floating-point number overflowed".
Result<toml::table, std::string> parse_toml_document(std::string_view text);

enum class UnknownFields { ignore, refuse };

// Parses a document as a record: every key in `required` must be present ("missing field
// `k`"), and with UnknownFields::refuse every key must be one of `fields` ("unknown field
// `k`, expected one of `a`, `b`, `c`").
Result<toml::table, std::string> read_toml_record(std::string_view text, std::initializer_list<std::string_view> fields,
                                                  std::initializer_list<std::string_view> required,
                                                  UnknownFields unknown);

// True when the nesting check before parsing follows `text` to its end or refuses it. It
// leaves a text to the library only where the library itself stops with an error, so every
// document the reader accepts must be followed to its end (a fuzzing property).
bool toml_precheck_follows(std::string_view text);

// `message` followed by the position of `node` in its document.
std::string toml_error_at(const toml::node& node, std::string_view message);

}  // namespace kestrove

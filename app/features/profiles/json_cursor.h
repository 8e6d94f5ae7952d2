#pragma once
// A strict pull reader of RFC 8259 JSON text, for readers that must see every key (duplicates
// included), know whether a string held escapes, and bound the nesting depth. Generic DOM
// readers fold duplicate keys and hide escapes, which the profile format must refuse.
#include "render/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove::profiles {

enum class JsonReadErrorKind : std::uint8_t {
    MalformedJson,
    WrongType,
    InvalidValue,
    UnknownField,
    DuplicateField,
    MissingField,
    UnknownVariant,
    BadCodePageKey,
    TrailingCharacters,
    RecursionLimitExceeded,
};

// One reading failure: its kind, where it happened (1-based line and column, in bytes) and the
// key or value at fault, if any.
struct JsonReadError {
    JsonReadErrorKind kind = JsonReadErrorKind::MalformedJson;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string detail;
    std::string to_string() const;
};

template <class T>
using JsonResult = Result<T, JsonReadError>;

enum class JsonTokenKind : std::uint8_t { Object, Array, String, Number, True, False, Null };

// A string value with the fact that its text held at least one escape.
struct JsonString {
    std::string text;
    bool had_escape = false;
};

class JsonCursor {
public:
    // Nesting deeper than max_depth - 1 levels fails with RecursionLimitExceeded.
    explicit JsonCursor(std::string_view text, std::size_t max_depth = 128);

    // Kind of the next value, after white space; MalformedJson at end of input or on a byte that
    // starts no value.
    JsonResult<JsonTokenKind> peek();

    // Enter an object or array; the caller has checked the kind with peek().
    JsonResult<void> begin_object();
    JsonResult<void> begin_array();
    // Next member of the current object: true with its key, or false after the closing brace.
    JsonResult<bool> next_key(JsonString& key);
    // Whether another element follows in the current array (false after the closing bracket).
    JsonResult<bool> next_element();

    JsonResult<JsonString> read_string();
    // The number's text exactly as written (already checked against the JSON grammar).
    JsonResult<std::string_view> read_number();
    JsonResult<bool> read_bool();
    JsonResult<void> read_null();
    // Reads and drops any well-formed value.
    JsonResult<void> skip_value();

    // Only white space may remain.
    JsonResult<void> finish();

    // A failure of the given kind at the current position.
    JsonReadError error(JsonReadErrorKind kind, std::string detail = {}) const;
    // Position of the last value or key started (for errors about a value already read).
    JsonReadError error_at_value(JsonReadErrorKind kind, std::string detail = {}) const;

private:
    void skip_whitespace();
    JsonReadError error_at(std::size_t offset, JsonReadErrorKind kind, std::string detail) const;
    JsonResult<void> enter(char open);
    JsonResult<bool> expect_separator_or_end(char close, bool& more);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t value_start_ = 0;
    std::size_t depth_left_;
    // Per open container, whether its first member/element has been consumed; kept as a bit
    // stack so that depth needs no allocation.
    std::string first_stack_;
};

}  // namespace kestrove::profiles

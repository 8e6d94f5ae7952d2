/*
 * Reads JSON text step by step, with the caller asking for the next piece and no tree being built.
 * A caller may peek at the kind of value, then reads it or enters it, loops over next_key or
 * next_element until they give false, and calls finish after the outermost value. All of these
 * move one shared position, and a small stack remembers for the open containers whether a comma is
 * due. Errors carry a line and column worked out from a byte offset. A failed call does not put
 * the position back, so reading should end there.
 */
#include "app/features/profiles/json_cursor.h"

#include <array>
#include <fmt/format.h>

#include "app/platform/utf8_text.h"
#include "app/input/hex_text.h"

namespace kestrove::profiles {
namespace {

// Indexed by the value of JsonReadErrorKind, so the names must stay in the order of its
// enumerators.
constexpr std::array<std::string_view, 10> kKindNames = {
    "malformed JSON",   "wrong type",        "invalid value",      "unknown field",
    "duplicate field",  "missing field",     "unknown variant",    "bad code-page key",
    "trailing characters", "recursion limit exceeded",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view json_read_error_kind_name(JsonReadErrorKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string JsonReadError::to_string() const {
    if (detail.empty()) return fmt::format("{} at line {} column {}", json_read_error_kind_name(kind), line, column);
    return fmt::format("{} `{}` at line {} column {}", json_read_error_kind_name(kind), detail, line,
                       column);
}

// The limit is one more than the depth allowed, because enter() fails when the count reaches 0:
// with 3, two containers may be open at once.
JsonCursor::JsonCursor(std::string_view text, std::size_t max_depth)
    : text_(text), depth_left_(max_depth) {}

JsonReadError JsonCursor::error_at(std::size_t offset, JsonReadErrorKind kind,
                                   std::string detail) const {
    JsonReadError error{kind, 1, 1, std::move(detail)};
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++error.line;
            error.column = 1;
        } else {
            ++error.column;
        }
    }
    return error;
}

JsonReadError JsonCursor::error(JsonReadErrorKind kind, std::string detail) const {
    return error_at(pos_, kind, std::move(detail));
}

// For faults noticed after a value was consumed, such as a number out of range: it points at the
// start of the value last peeked at or read, or at the key just after next_key.
JsonReadError JsonCursor::error_at_value(JsonReadErrorKind kind, std::string detail) const {
    return error_at(value_start_, kind, std::move(detail));
}

void JsonCursor::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Skips whitespace but leaves the token unread, so it can be called again. The kind comes from the
// first character alone: "tx" is reported as True here and fails later in read_bool.
JsonResult<JsonTokenKind> JsonCursor::peek() {
    skip_whitespace();
    value_start_ = pos_;
    if (pos_ >= text_.size()) return Unexpected(error(JsonReadErrorKind::MalformedJson, "end of input"));
    switch (text_[pos_]) {
        case '{': return JsonTokenKind::Object;
        case '[': return JsonTokenKind::Array;
        case '"': return JsonTokenKind::String;
        case 't': return JsonTokenKind::True;
        case 'f': return JsonTokenKind::False;
        case 'n': return JsonTokenKind::Null;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonTokenKind::Number;
            return Unexpected(error(JsonReadErrorKind::MalformedJson));
    }
}

// The position moves after both checks, so either error points at the place where the bracket
// stands or was expected.
JsonResult<void> JsonCursor::enter(char open) {
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != open) {
        return Unexpected(error(JsonReadErrorKind::MalformedJson));
    }
    // Counting down from the limit: reaching zero means one level too many.
    if (--depth_left_ == 0) return Unexpected(error(JsonReadErrorKind::RecursionLimitExceeded));
    ++pos_;
    // One character per open container: '1' until its first member or element is started, then
    // '0'.
    first_stack_.push_back('1');
    return {};
}

JsonResult<void> JsonCursor::begin_object() { return enter('{'); }
JsonResult<void> JsonCursor::begin_array() { return enter('['); }

// Called before each member or element; `more` and the result carry the same answer. A container
// must be open, since the top of the stack is read.
JsonResult<bool> JsonCursor::expect_separator_or_end(char close, bool& more) {
    skip_whitespace();
    if (pos_ >= text_.size()) return Unexpected(error(JsonReadErrorKind::MalformedJson, "end of input"));
    const bool first = first_stack_.back() == '1';
    // Tested before the comma, so both [] and [1] can close here. Giving the level back makes the
    // limit count nesting, not containers: [[],[]] needs no more than [[]].
    if (text_[pos_] == close) {
        ++pos_;
        first_stack_.pop_back();
        ++depth_left_;
        more = false;
        return false;
    }
    if (!first) {
        if (text_[pos_] != ',') return Unexpected(error(JsonReadErrorKind::MalformedJson));
        ++pos_;
        skip_whitespace();
        // A trailing comma is not JSON.
        if (pos_ < text_.size() && text_[pos_] == close) {
            return Unexpected(error(JsonReadErrorKind::MalformedJson, "trailing comma"));
        }
    }
    first_stack_.back() = '0';
    more = true;
    return true;
}

// On true the position is just after the colon, and the caller must read or skip the value before
// asking for the next key. Repeated keys are handed out again; no comparison is made here.
JsonResult<bool> JsonCursor::next_key(JsonString& key) {
    bool more = false;
    KESTROVE_TRY(expect_separator_or_end('}', more));
    if (!more) return false;
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != '"') return Unexpected(error(JsonReadErrorKind::MalformedJson));
    const std::size_t key_start = pos_;
    key = KESTROVE_TRY(read_string());
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != ':') return Unexpected(error(JsonReadErrorKind::MalformedJson));
    ++pos_;
    // Errors about the key itself point at it.
    value_start_ = key_start;
    return true;
}

JsonResult<bool> JsonCursor::next_element() {
    bool more = false;
    KESTROVE_TRY(expect_separator_or_end(']', more));
    return more;
}

// Returns the decoded text without its quotes, and records whether an escape was used.
JsonResult<JsonString> JsonCursor::read_string() {
    skip_whitespace();
    value_start_ = pos_;
    if (pos_ >= text_.size() || text_[pos_] != '"') return Unexpected(error(JsonReadErrorKind::MalformedJson));
    ++pos_;
    JsonString out;
    while (true) {
        if (pos_ >= text_.size()) return Unexpected(error(JsonReadErrorKind::MalformedJson, "end of input"));
        // Unsigned, because a byte of 0x80 or more could be negative as a char and would then pass
        // for a control character.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c < 0x20) return Unexpected(error(JsonReadErrorKind::MalformedJson, "control character in string"));
        if (c >= 0x80) {
            // A length of 0 marks a malformed sequence; a good one is copied whole.
            const std::size_t length = decode_utf8_at(text_, pos_).length;
            if (length == 0) return Unexpected(error(JsonReadErrorKind::MalformedJson, "invalid UTF-8"));
            out.text.append(text_.substr(pos_, length));
            pos_ += length;
            continue;
        }
        if (c != '\\') {
            // A run of plain characters is taken at once: the catalog is mostly such runs.
            std::size_t end = pos_ + 1;
            // Stops at whatever the outer loop treats specially: a quote, a backslash, a control
            // character or a non-ASCII byte.
            while (end < text_.size()) {
                const auto d = static_cast<unsigned char>(text_[end]);
                if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
                ++end;
            }
            out.text.append(text_.substr(pos_, end - pos_));
            pos_ = end;
            continue;
        }
        out.had_escape = true;
        if (pos_ + 1 >= text_.size()) return Unexpected(error(JsonReadErrorKind::MalformedJson, "end of input"));
        const char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
            case '"': out.text += '"'; break;
            case '\\': out.text += '\\'; break;
            case '/': out.text += '/'; break;
            case 'b': out.text += '\b'; break;
            case 'f': out.text += '\f'; break;
            case 'n': out.text += '\n'; break;
            case 'r': out.text += '\r'; break;
            case 't': out.text += '\t'; break;
            case 'u': {
                // Moves the position only after four valid digits. The subtraction cannot wrap, as
                // the position is never past the end here.
                const auto read_hex4 = [&](std::uint32_t& value) {
                    if (text_.size() - pos_ < 4) return false;
                    value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hex_digit_value(text_[pos_ + i]);
                        if (digit < 0) return false;
                        value = value * 16 + static_cast<std::uint32_t>(digit);
                    }
                    pos_ += 4;
                    return true;
                };
                std::uint32_t cp = 0;
                if (!read_hex4(cp)) return Unexpected(error(JsonReadErrorKind::MalformedJson, "bad escape"));
                // The second half of a surrogate pair cannot come first.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return Unexpected(error(JsonReadErrorKind::MalformedJson, "lone surrogate"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (text_.substr(pos_, 2) != "\\u") {
                        return Unexpected(error(JsonReadErrorKind::MalformedJson, "lone surrogate"));
                    }
                    pos_ += 2;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return Unexpected(error(JsonReadErrorKind::MalformedJson, "lone surrogate"));
                    }
                    // Each half gives ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8_code_point(out.text, static_cast<char32_t>(cp));
                break;
            }
            default:
                return Unexpected(error(JsonReadErrorKind::MalformedJson, "bad escape"));
        }
    }
}

// Checks the JSON number grammar and returns the characters as written. Nothing is converted, so
// range and integer checks are left to the caller.
JsonResult<std::string_view> JsonCursor::read_number() {
    skip_whitespace();
    value_start_ = pos_;
    const std::size_t start = pos_;
    const auto malformed = [&] { return Unexpected(error(JsonReadErrorKind::MalformedJson, "bad number")); };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return malformed();
    // A leading 0 ends the integer part. In 01 the number read is 0, and the 1 is left for the
    // next step to refuse.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        // A digit must follow the point, so "1." is refused; the exponent below has the same rule
        // after its optional sign.
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return malformed();
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return malformed();
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

JsonResult<bool> JsonCursor::read_bool() {
    skip_whitespace();
    value_start_ = pos_;
    // A shorter remainder just compares unequal. What follows the word is not looked at here, so
    // the x in "truex" is left for the next call.
    if (text_.substr(pos_, 4) == "true") {
        pos_ += 4;
        return true;
    }
    if (text_.substr(pos_, 5) == "false") {
        pos_ += 5;
        return false;
    }
    return Unexpected(error(JsonReadErrorKind::MalformedJson));
}

JsonResult<void> JsonCursor::read_null() {
    skip_whitespace();
    value_start_ = pos_;
    if (text_.substr(pos_, 4) != "null") return Unexpected(error(JsonReadErrorKind::MalformedJson));
    pos_ += 4;
    return {};
}

// Walks nested containers by recursion, which the depth limit bounds. It uses the ordinary
// readers, so a skipped value must still be well-formed JSON.
JsonResult<void> JsonCursor::skip_value() {
    const JsonTokenKind kind = KESTROVE_TRY(peek());
    switch (kind) {
        case JsonTokenKind::Object: {
            KESTROVE_TRY(begin_object());
            JsonString key;
            while (KESTROVE_TRY(next_key(key))) KESTROVE_TRY(skip_value());
            return {};
        }
        case JsonTokenKind::Array:
            KESTROVE_TRY(begin_array());
            while (KESTROVE_TRY(next_element())) KESTROVE_TRY(skip_value());
            return {};
        case JsonTokenKind::String: KESTROVE_TRY(read_string()); return {};
        case JsonTokenKind::Number: KESTROVE_TRY(read_number()); return {};
        case JsonTokenKind::True:
        case JsonTokenKind::False: KESTROVE_TRY(read_bool()); return {};
        case JsonTokenKind::Null: return read_null();
    }
    return {};
}

// Allows whitespace after the outermost value and nothing else. It tests just the position, so the
// caller must already have read its containers to their ends.
JsonResult<void> JsonCursor::finish() {
    skip_whitespace();
    if (pos_ != text_.size()) return Unexpected(error(JsonReadErrorKind::TrailingCharacters));
    return {};
}

}  // namespace kestrove::profiles

#pragma once
// The hexadecimal text format of ESC/POS input: UTF-8 text of tokens separated by Unicode
// white space, each token exactly two ASCII hexadecimal digits giving one byte.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "app/platform/utf8_text.h"
#include "render/result.h"

namespace kestrove {

// The value of one ASCII hexadecimal digit, either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first UTF-8 fault of `bytes`, or nothing when all of it is UTF-8.
std::optional<Utf8Error> find_utf8_error(std::span<const std::uint8_t> bytes);

// One token: two digits 0-9, A-F, a-f, high digit first; anything else is InvalidHexByte with a
// copy of the token and its position (tokens counted from 1).
Result<std::uint8_t, ApplicationError> parse_hex_byte(std::string_view token, std::uint64_t position);

// The bytes of a UTF-8 hexadecimal text, in token order; the first bad token is the error. A
// text without tokens gives no bytes.
Result<std::vector<std::uint8_t>, ApplicationError> decode_hex_tokens(std::string_view text);

// Decodes a hexadecimal text that arrives in pieces, in one pass, without keeping the text.
// The outcome is that of checking the whole text as UTF-8 (InvalidHexEncoding) and then
// decoding it (InvalidHexByte), except for two bounds that stop reading early: more than
// `max_bytes` bytes came out (finish() then gives those max_bytes + 1 bytes), or more than
// `max_text_bytes` bytes of text came in (the text is then only judged as far as it was read).
class HexTextDecoder {
public:
    static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    explicit HexTextDecoder(std::uint64_t max_bytes = kUnlimited, std::uint64_t max_text_bytes = kUnlimited);

    // The next piece of the text; pieces may split UTF-8 sequences and tokens anywhere.
    void feed(std::span<const std::uint8_t> piece);
    // False once nothing further in the text can change the outcome, or a bound was reached.
    bool wants_more() const { return !utf8_error_ && !over_limit_ && !text_over_limit_; }
    // True when more than max_bytes bytes came out.
    bool over_limit() const { return over_limit_; }
    // True when more than max_text_bytes bytes of text came in before any other outcome.
    bool text_over_limit() const { return text_over_limit_ && !utf8_error_ && !bad_token_ && !over_limit_; }
    // Ends the text and gives the outcome.
    Result<std::vector<std::uint8_t>, ApplicationError> finish();

private:
    void on_code_point();
    void end_token();

    std::uint64_t max_bytes_;
    std::uint64_t max_text_bytes_;
    std::uint64_t text_bytes_ = 0;
    std::vector<std::uint8_t> bytes_;
    Utf8Validator utf8_;
    // Token in progress; after the first bad token only UTF-8 is checked.
    std::string token_;
    std::uint64_t tokens_ = 0;
    std::optional<ApplicationError> bad_token_;
    std::optional<Utf8Error> utf8_error_;
    bool over_limit_ = false;
    bool text_over_limit_ = false;
};

}  // namespace kestrove

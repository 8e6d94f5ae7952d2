/*
 * Decodes text one byte at a time: feed() passes each byte to a UTF-8 validator, and a completed
 * code point extends the current token or, as white space, ends it and yields one output byte.
 * finish() comes last: it ends a token that no white space follows, then reports a UTF-8 fault
 * before a bad token, and either before the bytes. It moves its result out, so a decoder serves
 * one text.
 */
#include "app/input/hex_text.h"
#include "app/input/input_errors.h"

#include "app/core/value_text.h"

#include <utility>

namespace kestrove {

namespace {

// Whether `cp` has the Unicode White_Space property (the token separators).
bool is_hex_separator(char32_t cp) { return is_unicode_white_space(cp); }

Utf8Error utf8_error(const Utf8Fault& fault) { return Utf8Error{fault.valid_up_to, fault.error_len}; }

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::span<const std::uint8_t> bytes) {
    if (auto fault = find_utf8_fault(bytes)) return utf8_error(*fault);
    return std::nullopt;
}

// ---------------------------------------------------------------- tokens

Result<std::uint8_t, ApplicationError> parse_hex_byte(std::string_view token, std::uint64_t position) {
    // The size counts UTF-8 bytes, so a two-byte character gets this far and fails on its digit
    // values of -1. "1b" gives 1 * 16 + 11 = 27.
    if (token.size() == 2) {
        const int high = hex_digit_value(token[0]);
        const int low = hex_digit_value(token[1]);
        if (high >= 0 && low >= 0) return static_cast<std::uint8_t>(high * 16 + low);
    }
    return Unexpected(input_error::InvalidHexByte{std::string(token), position});
}

HexTextDecoder::HexTextDecoder(std::uint64_t max_bytes, std::uint64_t max_text_bytes)
    : max_bytes_(max_bytes), max_text_bytes_(max_text_bytes) {
    bytes_.reserve(8);
}

void HexTextDecoder::feed(std::span<const std::uint8_t> piece) {
    for (const std::uint8_t b : piece) {
        if (!wants_more()) return;
        // Tested before counting, so a text of exactly max_text_bytes_ bytes passes; with a bound
        // of 4, the fifth byte sets the flag unread.
        if (text_bytes_ == max_text_bytes_) {
            text_over_limit_ = true;
            return;
        }
        ++text_bytes_;
        switch (utf8_.push(b)) {
        case Utf8Validator::Step::Pending: break;
        case Utf8Validator::Step::CodePoint: on_code_point(); break;
        case Utf8Validator::Step::Fault: utf8_error_ = utf8_error(utf8_.fault()); return;
        }
    }
}

void HexTextDecoder::on_code_point() {
    // After the first bad token the rest of the text is only checked as UTF-8.
    if (bad_token_) return;
    if (is_hex_separator(utf8_.code_point())) {
        end_token();
        return;
    }
    // A bad token's copy need not grow past the largest accepted stream.
    if (token_.size() <= max_bytes_) token_ += utf8_.sequence();
}

void HexTextDecoder::end_token() {
    if (token_.empty()) return;
    // Runs of separators returned above and take no number: in "1b  zz" the bad token has position
    // 2.
    auto byte = parse_hex_byte(token_, ++tokens_);
    token_.clear();
    if (!byte) {
        bad_token_ = std::move(byte).error();
        token_.shrink_to_fit();
        return;
    }
    bytes_.push_back(*byte);
    if (bytes_.size() > max_bytes_) over_limit_ = true;
}

Result<std::vector<std::uint8_t>, ApplicationError> HexTextDecoder::finish() {
    // After an early stop the token may be cut, and ending it would report the "1" of a "1b" as
    // bad.
    if (wants_more()) {
        if (!utf8_.finish()) {
            utf8_error_ = utf8_error(utf8_.fault());
        } else if (!bad_token_) {
            end_token();
        }
    }
    if (utf8_error_) return Unexpected(input_error::InvalidHexEncoding{*utf8_error_});
    if (bad_token_) return Unexpected(std::move(*bad_token_));
    return std::move(bytes_);
}

Result<std::vector<std::uint8_t>, ApplicationError> decode_hex_tokens(std::string_view text) {
    HexTextDecoder decoder;
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return decoder.finish();
}

}  // namespace kestrove

#include "app/input/hex_text.h"
#include "app/input/input_errors.h"

#include <utility>

namespace kestrove {

bool is_hex_separator(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// ---------------------------------------------------------------- UTF-8

Utf8Validator::Step Utf8Validator::push(std::uint8_t b) {
    if (needed_ == 0) {
        sequence_[0] = b;
        sequence_length_ = 1;
        if (b < 0x80) {
            code_point_ = b;
            ++index_;
            return Step::CodePoint;
        }
        next_low_ = 0x80;
        next_high_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            needed_ = 1;
        } else if (b == 0xE0) {
            needed_ = 2, next_low_ = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            needed_ = 2;
        } else if (b == 0xED) {
            needed_ = 2, next_high_ = 0x9F;
        } else if (b == 0xF0) {
            needed_ = 3, next_low_ = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            needed_ = 3;
        } else if (b == 0xF4) {
            needed_ = 3, next_high_ = 0x8F;
        } else {
            error_ = Utf8Error{static_cast<std::size_t>(index_), std::uint8_t{1}};
            return Step::Fault;
        }
        code_point_ = b & (needed_ == 1 ? 0x1F : needed_ == 2 ? 0x0F : 0x07);
        return Step::Pending;
    }
    if (b < next_low_ || b > next_high_) {
        error_ = Utf8Error{static_cast<std::size_t>(index_), sequence_length_};
        return Step::Fault;
    }
    sequence_[sequence_length_++] = b;
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    next_low_ = 0x80;
    next_high_ = 0xBF;
    if (--needed_ > 0) return Step::Pending;
    index_ += sequence_length_;
    return Step::CodePoint;
}

bool Utf8Validator::finish() {
    if (needed_ == 0) return true;
    error_ = Utf8Error{static_cast<std::size_t>(index_), std::nullopt};
    return false;
}

std::optional<Utf8Error> find_utf8_error(std::span<const std::uint8_t> bytes) {
    Utf8Validator check;
    for (const std::uint8_t b : bytes)
        if (check.push(b) == Utf8Validator::Step::Fault) return check.error();
    if (!check.finish()) return check.error();
    return std::nullopt;
}

// ---------------------------------------------------------------- tokens

Result<std::uint8_t, ApplicationError> parse_hex_byte(std::string_view token, std::uint64_t position) {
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
        if (text_bytes_ == max_text_bytes_) {
            text_over_limit_ = true;
            return;
        }
        ++text_bytes_;
        switch (utf8_.push(b)) {
        case Utf8Validator::Step::Pending: break;
        case Utf8Validator::Step::CodePoint: on_code_point(); break;
        case Utf8Validator::Step::Fault: utf8_error_ = utf8_.error(); return;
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
    if (wants_more()) {
        if (!utf8_.finish()) {
            utf8_error_ = utf8_.error();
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

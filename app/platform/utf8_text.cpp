#include "app/platform/utf8_text.h"

#include <utf8proc.h>

#include "render/utf8.h"

namespace kestrove {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

std::size_t library_width(char32_t c) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    return w < 0 ? 0 : static_cast<std::size_t>(w);
}

// Takes the characters of `text` while they fit in `columns`: `shown` gives the code point
// written for each (a length of 0 is a stray byte), or nothing to end the text there.
template <class Shown>
std::string cut(std::string_view text, std::size_t columns, Shown shown) {
    std::string out;
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Character c = decode_utf8_at(text, at);
        const std::optional<char32_t> written = shown(c);
        if (!written) break;
        const std::size_t width = library_width(*written);
        if (used + width > columns) break;
        used += width;
        append_utf8_code_point(out, *written);
        at += c.length == 0 ? 1 : c.length;
    }
    return out;
}
}  // namespace

// ---------------------------------------------------------------- walking

Utf8Character decode_utf8_at(std::string_view text, std::size_t at) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
    if (n <= 0) return {};
    return {static_cast<char32_t>(code_point), static_cast<std::size_t>(n)};
}

// ---------------------------------------------------------------- checking

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t n = decode_utf8_at(text, at).length;
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// utf8proc checks whole sequences; a text that arrives in pieces, and the length of a bad
// sequence, need the standard's table of well-formed bytes one byte at a time.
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
            fault_ = Utf8Fault{static_cast<std::size_t>(index_), std::uint8_t{1}};
            return Step::Fault;
        }
        code_point_ = b & (needed_ == 1 ? 0x1F : needed_ == 2 ? 0x0F : 0x07);
        return Step::Pending;
    }
    if (b < next_low_ || b > next_high_) {
        fault_ = Utf8Fault{static_cast<std::size_t>(index_), sequence_length_};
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
    fault_ = Utf8Fault{static_cast<std::size_t>(index_), std::nullopt};
    return false;
}

std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes) {
    Utf8Validator check;
    for (const std::uint8_t b : bytes)
        if (check.push(b) == Utf8Validator::Step::Fault) return check.fault();
    if (!check.finish()) return check.fault();
    return std::nullopt;
}

// ---------------------------------------------------------------- encoding

void append_utf8_code_point(std::string& out, char32_t c) {
    if (c <= 0x10FFFF) render::append_utf8(out, c);
}

// ---------------------------------------------------------------- width

std::size_t char_width(char32_t c, WidthRule rule) {
    switch (rule) {
    case WidthRule::Columns: return library_width(c);
    case WidthRule::ColumnsControlsNone:
        if (c >= 32 && c <= 126) return 1;
        if (c < 160) return 0;
        return library_width(c);
    case WidthRule::Characters: return 1;
    }
    return 1;
}

std::size_t text_width(std::string_view text, WidthRule rule) {
    std::size_t width = 0;
    for_each_utf8(
        text, [&](char32_t c, std::string_view) { width += char_width(c, rule); }, [&](unsigned char) { ++width; });
    return width;
}

std::string cut_to_columns(std::string_view text, std::size_t columns) {
    return cut(text, columns, [](const Utf8Character& c) -> std::optional<char32_t> {
        if (c.length == 0) return std::nullopt;
        return c.code_point;
    });
}

std::string printable_cut_to_columns(std::string_view text, std::size_t columns) {
    return cut(text, columns, [](const Utf8Character& c) -> std::optional<char32_t> {
        if (c.length == 0) return kReplacement;
        const bool control = utf8proc_category(static_cast<utf8proc_int32_t>(c.code_point)) == UTF8PROC_CATEGORY_CC;
        if (control || c.code_point == 0x2028 || c.code_point == 0x2029) return kReplacement;
        return c.code_point;
    });
}

}  // namespace kestrove

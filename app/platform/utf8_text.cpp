/*
 * Decodes, checks, lower-cases, measures and cuts UTF-8 text. Walking, cutting and lower-casing
 * all go through decode_utf8_at, where a length of 0 marks a byte that starts no character and the
 * caller steps over that byte alone or stops. The functions that find positions by character look
 * only at continuation bits, so they depend on text that was checked before. Utf8Validator decodes
 * independently, because it must keep its state between bytes that arrive separately.
 */
#include "app/platform/utf8_text.h"

#include <utf8proc.h>

#include "render/utf8.h"

#include <vector>

namespace kestrove {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// 10xxxxxx: a byte that continues a multi-byte sequence.
constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t library_width(char32_t c) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    // A negative width would turn into a huge std::size_t in the cast, and nothing after it would
    // fit, so it counts as 0.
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
        // The width is that of the code point written, not the one read, so a replaced control
        // character takes the room of U+FFFD.
        const std::size_t width = library_width(*written);
        // The first character that does not fit ends the text, even if a narrower one follows.
        // With 3 columns and two wide characters, the first uses 2 and the second would need 4, so
        // the result fills only 2. Characters of width 0 still fit once the columns are full, so
        // combining marks stay with their base.
        if (used + width > columns) break;
        used += width;
        append_utf8_code_point(out, *written);
        // Moves by the bytes read, which can differ from the bytes written: a stray byte is one
        // byte in `text` but three in `out` when written as U+FFFD.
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
    // utf8proc returns a negative error code for a malformed sequence. The default result is
    // returned then, so whatever stands in code_point does not reach the caller.
    if (n <= 0) return {};
    return {static_cast<char32_t>(code_point), static_cast<std::size_t>(n)};
}

std::size_t utf8_character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) count += is_utf8_continuation(byte) ? 0 : 1;
    return count;
}

std::size_t utf8_character_offset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_utf8_continuation(text[at])) continue;
        // Compares before counting, so index 0 gives the first start. In the bytes 61 C3 A9 62,
        // index 2 passes the starts at 0 and 1, skips the continuation byte at 2 and returns 3.
        if (seen == index) return at;
        ++seen;
    }
    return text.size();
}

std::size_t utf8_character_end(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && is_utf8_continuation(text[end])) ++end;
    return end;
}

std::size_t utf8_last_character_start(std::string_view text) {
    std::size_t at = text.size();
    // Steps back over continuation bytes to the nearest byte that is none; text made only of
    // continuation bytes gives 0.
    while (at > 0)
        if (!is_utf8_continuation(text[--at])) return at;
    return 0;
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
    // No bytes are owed, so `b` must start a new sequence. index_ moves only when a sequence is
    // complete, which is why a fault always reports the start of the bad sequence.
    if (needed_ == 0) {
        sequence_[0] = b;
        sequence_length_ = 1;
        if (b < 0x80) {
            code_point_ = b;
            ++index_;
            return Step::CodePoint;
        }
        // The usual range for a second byte, narrowed below for four lead bytes: E0 and F0 get a
        // higher minimum to shut out overlong forms, ED a lower maximum to shut out surrogates,
        // and F4 a lower maximum to stop at U+10FFFF. ED A0 80, which would be U+D800, therefore
        // fails at A0.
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
            // What remains cannot lead a sequence: the continuation bytes 80 to BF, C0 and C1,
            // which could only begin overlong forms, and F5 upwards, which would pass U+10FFFF.
            fault_ = Utf8Fault{static_cast<std::size_t>(index_), std::uint8_t{1}};
            return Step::Fault;
        }
        // Keeps the payload bits of the lead byte; each later byte adds six more. For C3 A9, C3
        // gives 3, then 3 shifted left by six is C0, and the 29 from A9 makes E9.
        code_point_ = b & (needed_ == 1 ? 0x1F : needed_ == 2 ? 0x0F : 0x07);
        return Step::Pending;
    }
    if (b < next_low_ || b > next_high_) {
        // The rejected byte is not part of the reported length, since it may itself start a
        // character. E2 82 41 faults at 41 with a length of 2. needed_ stays as it was, so the
        // validator does not resynchronise by itself after this fault.
        fault_ = Utf8Fault{static_cast<std::size_t>(index_), sequence_length_};
        return Step::Fault;
    }
    sequence_[sequence_length_++] = b;
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    // The narrowed range holds for the second byte only; any further byte may be anything from 80
    // to BF.
    next_low_ = 0x80;
    next_high_ = 0xBF;
    if (--needed_ > 0) return Step::Pending;
    index_ += sequence_length_;
    return Step::CodePoint;
}

bool Utf8Validator::finish() {
    if (needed_ == 0) return true;
    // The missing length sets a text that was cut short, which more bytes might have completed,
    // apart from one holding a wrong byte.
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

// ---------------------------------------------------------------- character data

namespace {

utf8proc_category_t category_of(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

// Cased: Lowercase, Uppercase or Lt. Lu and Ll, and every Other_Lowercase or Other_Uppercase
// character that has a case mapping, are found from the character data; these are the rest.
bool is_other_cased_without_mapping(char32_t c) {
    return c == 0xAA || c == 0xBA || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
           (c >= 0x1F170 && c <= 0x1F189);
}

bool is_cased(char32_t c) {
    switch (category_of(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT: return true;
    default: break;
    }
    const auto cp = static_cast<utf8proc_int32_t>(c);
    // A mapping in either direction marks a character as cased whatever its category; the Roman
    // numeral U+2160, a letter number, is found through its lower-case form U+2170.
    return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp || is_other_cased_without_mapping(c);
}

// Case_Ignorable: Mn, Me, Cf, Lm, Sk, and the characters of word-break classes MidLetter,
// MidNumLet and Single_Quote.
bool is_case_ignorable(char32_t c) {
    switch (category_of(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: break;
    }
    switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A: return true;
    default: return false;
    }
}

// One character of a text for lower-casing: a byte that starts none has no code point.
struct CaseUnit {
    std::optional<char32_t> code_point;
    std::string_view bytes;
};

// Whether a cased letter is met beside `units[at]` in the direction `step` (+1 or -1),
// stepping over case-ignorable characters; a stray byte ends the search.
bool cased_letter_beside(const std::vector<CaseUnit>& units, std::size_t at, int step) {
    // The condition also does the stepping, so units[at] itself is not examined. Going back, the
    // test against 0 comes before the decrement, so the loop ends at the first unit without
    // reading before it.
    for (std::size_t i = at; step < 0 ? i-- > 0 : ++i < units.size();) {
        const auto& cp = units[i].code_point;
        if (!cp) return false;
        // Must come before the cased test, because a character can be both: U+0345 is a combining
        // mark with an upper-case mapping, and it is stepped over.
        if (is_case_ignorable(*cp)) continue;
        return is_cased(*cp);
    }
    return false;
}

}  // namespace

bool is_invisible(char32_t c) {
    switch (category_of(c)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    case UTF8PROC_CATEGORY_ZS: return c != ' ';
    default: return false;
    }
}

bool extends_grapheme(char32_t c) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

bool is_letter_or_number(char32_t c) {
    const auto category = category_of(c);
    // Relies on the order of utf8proc's category constants, in which LU to LO and ND to NO are
    // unbroken runs.
    return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
           (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
}

char32_t simple_lower_case(char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string lower_case(std::string_view text) {
    std::vector<CaseUnit> units;
    // The text is split into units first because a capital sigma needs to look at its neighbours
    // on both sides.
    for_each_utf8(
        text, [&](char32_t c, std::string_view bytes) { units.push_back({c, bytes}); },
        [&](unsigned char) { units.push_back({std::nullopt, {}}); });
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;  // where the unit's bytes start in `text`
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto& cp = units[i].code_point;
        if (!cp) {
            // A stray unit carries no bytes, so its byte is copied from `text` at the running
            // offset. That works only while every branch moves `at` by exactly what its unit
            // occupies.
            out += text[at++];
            continue;
        }
        at += units[i].bytes.size();
        if (*cp == 0x0130) {
            // One character becomes two here, which the one-to-one mapping below cannot express.
            out += "i\u0307";
        } else if (*cp == 0x03A3) {
            // The sigma ending "ΟΔΟΣ" has a cased letter before it and none after, so it becomes
            // U+03C2; a sigma standing alone has none before it and becomes U+03C3.
            const bool final = cased_letter_beside(units, i, -1) && !cased_letter_beside(units, i, +1);
            append_utf8_code_point(out, final ? 0x03C2 : 0x03C3);
        } else {
            append_utf8_code_point(out, simple_lower_case(*cp));
        }
    }
    return out;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    return lower_case(text).find(lower_case(needle)) != std::string::npos;
}

// ---------------------------------------------------------------- width

std::size_t char_width(char32_t c, WidthRule rule) {
    switch (rule) {
    case WidthRule::Columns: return library_width(c);
    case WidthRule::ColumnsControlsNone:
        if (c >= 32 && c <= 126) return 1;
        // Printable ASCII has already returned, so this covers 0 to 31 and 127 to 159.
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
        // Bidirectional controls are format characters and U+2028 and U+2029 are separators, so
        // the category test misses them. Other format characters, such as the zero-width joiner,
        // pass unchanged.
        if (control || is_bidi_control(c.code_point) || c.code_point == 0x2028 || c.code_point == 0x2029)
            return kReplacement;
        return c.code_point;
    });
}

}  // namespace kestrove

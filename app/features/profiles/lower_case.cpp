/*
 * Lower-cases UTF-8 text and builds the case-blind substring search on it. The text is first
 * decoded into a list of characters with their byte offsets, because the capital sigma needs a
 * look at its neighbours on both sides. Each character is then mapped and encoded again, while
 * undecodable bytes are copied through.
 */
#include "app/features/profiles/lower_case.h"

#include "app/platform/utf8_text.h"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

namespace kestrove {
namespace {

struct DecodedChar {
    std::int32_t codepoint;  // -1 for a byte that is not valid UTF-8
    std::size_t offset;
    std::size_t length;
};

std::vector<DecodedChar> decode(std::string_view text) {
    std::vector<DecodedChar> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Character c = decode_utf8_at(text, pos);
        if (c.length == 0) {
            // An undecodable byte becomes an entry of its own, so decoding goes on at the next
            // byte and the loop always moves forward.
            out.push_back({-1, pos, 1});
            ++pos;
        } else {
            out.push_back({static_cast<std::int32_t>(c.code_point), pos, c.length});
            pos += c.length;
        }
    }
    return out;
}

bool is_cased(std::int32_t cp) {
    if (cp < 0) return false;
    return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool is_case_ignorable(std::int32_t cp) {
    if (cp < 0) return false;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: return cp == '\'' || cp == 0x2019 || cp == '.' || cp == ':' || cp == 0xB7;
    }
}

}  // namespace

std::string lowercase(std::string_view text) {
    const auto chars = decode(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::int32_t cp = chars[i].codepoint;
        if (cp < 0) {
            out += text[chars[i].offset];
        } else if (cp == 0x0130) {
            // The one unconditional lower-case mapping to two characters.
            out += "i\u0307";
        } else if (cp == 0x03A3) {
            // Final sigma: after a cased letter and not before one (case-ignorables skipped).
            std::size_t before = i;
            // Example: the last sigma of "ΟΔΟΣ" has a letter before and none after, so it becomes
            // U+03C2; in "ΣΑ" nothing stands before it, so it becomes U+03C3. An undecodable byte
            // is neither ignorable nor cased, so it ends the scan like a space.
            bool cased_before = false;
            while (before > 0) {
                --before;
                if (is_case_ignorable(chars[before].codepoint)) continue;
                cased_before = is_cased(chars[before].codepoint);
                break;
            }
            bool cased_after = false;
            for (std::size_t after = i + 1; after < chars.size(); ++after) {
                if (is_case_ignorable(chars[after].codepoint)) continue;
                cased_after = is_cased(chars[after].codepoint);
                break;
            }
            append_utf8_code_point(out, cased_before && !cased_after ? 0x03C2 : 0x03C3);
        } else {
            append_utf8_code_point(out, static_cast<char32_t>(utf8proc_tolower(cp)));
        }
    }
    return out;
}

bool contains_ignore_case(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    return lowercase(text).find(lowercase(needle)) != std::string::npos;
}

}  // namespace kestrove

/*
 * Turns one traced printer command into the texts of a list row. describe_command visits the
 * variant with Describe, where the payload's type picks the overload; that overload words the
 * values and described() puts them into the description template of the command's table row.
 * Mnemonic, code length and category come from the same row, except that an unrecognized sequence
 * gets its name and code length from its own prefix and byte. The functions keep no state between
 * calls, so their order is free.
 */
#include "app/features/capture/command_descriptions.h"
#include "app/core/terminal_text.h"
#include "render/charset.h"
#include "render/command_table.h"
#include "app/platform/utf8_text.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <type_traits>
#include <vector>

namespace kestrove::capture {

namespace {

namespace t = render::traced;
using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kDot = " \u00B7 ";    // " · "
constexpr std::string_view kTimes = " \u00D7 ";  // " × "

std::string dec(std::uint64_t v) { return std::to_string(v); }

// High half first, so 0x1B gives "1B".
std::string hex2(std::uint8_t b) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 15]};
}

// The characters of `b`, or nothing when it is not UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(Bytes b) {
    // One invalid byte rejects the whole input, even the characters already decoded. Empty input
    // is valid and gives an empty list, not nothing. A character takes at least one byte, so the
    // byte count is enough to reserve.
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    std::vector<char32_t> out;
    out.reserve(b.size());
    bool valid = true;
    for_each_utf8(
        text, [&](char32_t c, std::string_view) { out.push_back(c); }, [&](unsigned char) { valid = false; });
    if (!valid) return std::nullopt;
    return out;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// Each bit is tested by itself, so the parts add up: 0x38 gives Font A, emphasized, double-height
// and double-width. Bits 0x02, 0x04 and 0x40 leave no trace in the text.
std::string print_modes(std::uint8_t n) {
    std::string s = (n & 0x01) ? "Font B" : "Font A";
    if (n & 0x08) s += std::string(kDot) + "emphasized";
    if (n & 0x10) s += std::string(kDot) + "double-height";
    if (n & 0x20) s += std::string(kDot) + "double-width";
    if (n & 0x80) s += std::string(kDot) + "underline";
    return s;
}

// Every mode other than 0, 1 and 32 takes the last text, so a new mode needs a case of its own
// here.
std::string bit_image_mode(std::uint8_t m) {
    switch (m) {
        case 0: return "8-dot single-density";
        case 1: return "8-dot double-density";
        case 32: return "24-dot single-density";
        default: return "24-dot double-density";
    }
}

std::string underline_state(std::uint8_t n) {
    if (n == 0) return "off";
    if (n == 1) return "on, 1 dot thick";
    return "on, " + dec(n) + " dots thick";
}

// An empty list is worded as the clearing of the tabs; 9 and 17 give "columns 9, 17".
std::string tabs(const std::vector<std::uint8_t>& columns) {
    if (columns.empty()) return "cleared";
    std::string s = columns.size() == 1 ? "column " : "columns ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) s += ", ";
        s += dec(columns[i]);
    }
    return s;
}

std::string justification(std::uint8_t n) {
    switch (n) {
        case 0: return "left";
        case 1: return "centered";
        default: return "right";
    }
}

std::string hri_position(std::uint8_t n) {
    switch (n) {
        case 0: return "not printed";
        case 1: return "above the barcode";
        case 2: return "below the barcode";
        default: return "above and below the barcode";
    }
}

std::string motion_unit(std::uint8_t v) { return v == 0 ? "the default" : "1/" + dec(v) + " inch"; }

std::string barcode_system(std::uint8_t m) {
    // Codes 65 to 79 become the enum values 0 to 14, so this depends on the order of
    // BarcodeSystem: 73 becomes value 8. Codes outside that range are never cast and show their
    // number, as in "system 4".
    if (m >= 65 && m <= 79) return std::string(barcode_display_name(static_cast<BarcodeSystem>(m - 65)));
    return "system " + dec(m);
}

// Data that is UTF-8 without control characters is quoted, anything else is shown in hexadecimal.
// The limit of 32 counts characters in the quoted form and bytes in the hexadecimal one. Empty
// data counts as printable and gives a pair of quotes.
std::string barcode_data(const std::vector<std::uint8_t>& data) {
    constexpr std::size_t kShown = 32;
    if (const auto chars = decode_utf8(data)) {
        bool printable = true;
        for (const char32_t c : *chars)
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) printable = false;
        if (printable) {
            std::string s = "\"";
            // Goes by decoded characters, not bytes, so the cut cannot split a multi-byte
            // character.
            for (std::size_t i = 0; i < chars->size() && i < kShown; ++i) append_utf8_code_point(s, (*chars)[i]);
            if (chars->size() > kShown) s += "\u2026";
            return s + "\"";
        }
    }
    // first() requires a count within the span, hence the smaller of the two.
    return hex_bytes(Bytes(data).first(std::min(data.size(), kShown)));
}

// Looks at one byte without its neighbours, so only printable ASCII appears as itself: 0x41 gives
// "A", 0xE9 gives "0xE9".
std::string text_character(std::uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return std::string(1, static_cast<char>(b));
    return "0x" + hex2(b);
}

// Prefix 0 means a lone control byte, 1 means ESC, and any other value is taken as GS. The range
// starts at 0x21, unlike in text_character, because a space after the prefix could not be seen; it
// shows as "20".
std::string unrecognized_name(std::uint8_t prefix, std::uint8_t b) {
    if (prefix == 0) return "Control " + hex2(b);
    const std::string head = prefix == 1 ? "ESC " : "GS ";
    if (b >= 0x21 && b <= 0x7E) return head + static_cast<char>(b);
    return head + hex2(b);
}

// The template is known only at run time, so the compiler cannot check it against the arguments.
// Each caller must pass at least as many values as the template has places, in the template's
// order: fmt throws when one is missing and ignores extra ones.
template <class... Args>
CommandDescription described(const render::CommandSpec& spec, const Args&... args) {
    return {std::string(spec.mnemonic), fmt::format(fmt::runtime(spec.description), args...), spec.code_length,
            std::string(render::command_category_name(spec.category))};
}

template <class... Args>
CommandDescription described(render::CommandKind kind, const Args&... args) {
    return described(render::command_spec(kind), args...);
}

// Kinds without a case of their own fill their template with nothing, their on/off state or n.
struct Describe {
    // Overload resolution prefers the exact non-template cases below, so only the remaining kinds
    // get here. A payload with both `on` and `n` shows `on`. One that has members but neither of
    // these does not compile, which forces a new kind of that shape to get its own case.
    template <class Kind>
    CommandDescription operator()(const Kind& k) const {
        constexpr render::CommandKind kind = render::traced_kind_of<Kind>();
        if constexpr (std::is_empty_v<Kind>) return described(kind);
        else if constexpr (requires { k.on; }) return described(kind, on_off(k.on));
        else return described(kind, dec(k.n));
    }
    CommandDescription operator()(const t::PrintModes& k) const { return described(kind_of(k), print_modes(k.n)); }
    CommandDescription operator()(const t::BitImage& k) const {
        return described(kind_of(k), bit_image_mode(k.mode), dec(k.columns));
    }
    CommandDescription operator()(const t::Underline& k) const { return described(kind_of(k), underline_state(k.n)); }
    CommandDescription operator()(const t::TabPositions& k) const { return described(kind_of(k), tabs(k.columns)); }
    CommandDescription operator()(const t::CharacterFont& k) const { return described(kind_of(k), font_label(k.n)); }
    CommandDescription operator()(const t::InternationalCharacterSet& k) const {
        return described(kind_of(k), international_charset_name(k.n));
    }
    // The 16 bits are read as two's complement, so that moves to the left show as negative: 0xFFF6
    // gives "-10".
    CommandDescription operator()(const t::RelativePosition& k) const {
        return described(kind_of(k), std::to_string(static_cast<std::int16_t>(k.n)));
    }
    CommandDescription operator()(const t::FeedLines& k) const {
        return described(kind_of(k), dec(k.n) + (k.n == 1 ? " line" : " lines"));
    }
    // Both times are doubled for display: 25 shows as 50 and 255 as 510. Any m other than 0
    // selects "5".
    CommandDescription operator()(const t::DrawerKick& k) const {
        return described(kind_of(k), k.m != 0 ? "5" : "2", dec(std::uint32_t{k.t1} * 2), dec(std::uint32_t{k.t2} * 2));
    }
    CommandDescription operator()(const t::CodeTable& k) const {
        return described(kind_of(k), k.encoding ? *k.encoding : "page " + dec(k.n));
    }
    CommandDescription operator()(const t::Justification& k) const { return described(kind_of(k), justification(k.n)); }
    // Each factor is stored less one in three bits, width in bits 4 to 6 and height in bits 0 to
    // 2, so both stay within 1 to 8. For example, 0x21 gives width 3 and height 2.
    CommandDescription operator()(const t::CharacterSize& k) const {
        const unsigned w = ((k.n >> 4) & 7) + 1, h = (k.n & 7) + 1;
        return described(kind_of(k), dec(w), dec(h));
    }
    CommandDescription operator()(const t::HriPosition& k) const { return described(kind_of(k), hri_position(k.n)); }
    CommandDescription operator()(const t::SetMotionUnits& k) const {
        return described(kind_of(k), motion_unit(k.x), motion_unit(k.y));
    }
    CommandDescription operator()(const t::HriFont& k) const { return described(kind_of(k), font_label(k.n)); }
    CommandDescription operator()(const t::PrintBarcode& k) const {
        return described(kind_of(k), barcode_system(k.system), barcode_data(k.data));
    }
    // The feed text is passed even when empty, so one template serves cuts with and without a
    // feed.
    CommandDescription operator()(const t::CutPaper& k) const {
        const std::string feed =
            k.with_feed ? std::string(kDot) + "feeds " + dec(k.n) + std::string(kTimes) + "vertical motion unit first" : "";
        return described(kind_of(k), k.full ? "full" : "partial", feed);
    }
    // Depends on the command table keeping its GS 8 row, since the lookup's result is dereferenced
    // directly. That row also supplies the mnemonic and code length of the long form.
    CommandDescription operator()(const t::StoreGraphics& k) const {
        // Both forms share the kind; the long form has its own row.
        const render::CommandSpec& spec =
            k.form == 1 ? *render::find_command(render::CommandPrefix::Gs, '8') : render::command_spec(kind_of(k));
        return described(spec, dec(k.width), dec(k.height));
    }
    CommandDescription operator()(const t::QrModel& k) const { return described(kind_of(k), dec(k.model)); }
    // An n of 3 or more reads as "H", which keeps the index inside the four letters.
    CommandDescription operator()(const t::QrErrorCorrection& k) const {
        static constexpr std::array<std::string_view, 4> kLetters = {"L", "M", "Q", "H"};
        return described(kind_of(k), kLetters[k.n < 3 ? k.n : 3]);
    }
    CommandDescription operator()(const t::QrStore& k) const {
        return described(kind_of(k), dec(k.count) + (k.count == 1 ? " byte" : " bytes"));
    }
    CommandDescription operator()(const t::Text& k) const { return described(kind_of(k), text_character(k.byte)); }
    CommandDescription operator()(const t::RasterBitImage& k) const {
        std::string sizes;
        if (k.width_factor == 2) sizes += std::string(kDot) + "double-width";
        if (k.height_factor == 2) sizes += std::string(kDot) + "double-height";
        return described(kind_of(k), dec(k.width_dots), dec(k.height), sizes);
    }
    // Takes nothing from the payload; the general case would look for `on` or `n` in any payload
    // that has members.
    CommandDescription operator()(const t::QrPrint& k) const { return described(kind_of(k)); }
    // The description is copied without formatting, so the row's text must hold no places to fill.
    // The code is the byte alone without a prefix, and otherwise prefix and byte.
    CommandDescription operator()(const t::UnrecognizedSequence& k) const {
        const render::CommandSpec& spec = render::command_spec(kind_of(k));
        return {unrecognized_name(k.prefix, k.byte), std::string(spec.description),
                std::size_t{k.prefix == 0 ? 1u : 2u}, std::string(render::command_category_name(spec.category))};
    }

private:
    // The argument serves only to deduce the payload type, so an overload cannot name the wrong
    // kind.
    template <class Kind>
    static constexpr render::CommandKind kind_of(const Kind&) {
        return render::traced_kind_of<Kind>();
    }
};

}  // namespace

CommandDescription describe_command(const render::TracedCommandKind& kind) { return std::visit(Describe{}, kind); }

std::string international_charset_name(std::uint8_t set) {
    if (const auto name = render::international_character_set_name(set)) return std::string(*name);
    return "set " + dec(set);
}

std::string font_label(std::uint8_t font) {
    if (font <= 4) return std::string("Font ") + static_cast<char>('A' + font);
    if (font == 97) return "Special font A";
    if (font == 98) return "Special font B";
    return "font " + dec(font);
}

// Three characters a byte is slightly more than needed, as the first has no space before it: two
// bytes fill five of the six reserved.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += hex2(bytes[i]);
    }
    return s;
}

// Decoding serves only as the test for UTF-8; the content is copied from the original bytes, and
// only the label is escaped. Empty data passes the test.
QrAnnotation qr_annotation_text(std::span<const std::uint8_t> data) {
    if (decode_utf8(data)) {
        const std::string text(data.begin(), data.end());
        return {escape_default_string(text), text};
    }
    std::string hex = hex_bytes(data);
    return {hex, hex};
}

// The count is turned into a byte offset first: one character of "é1" is two bytes long, and both
// are copied.
std::string take_chars(std::string_view text, std::size_t count) {
    // By lead bytes, so a character is never cut in half.
    return std::string(text.substr(0, utf8_character_offset(text, count)));
}

}  // namespace kestrove::capture

#pragma once
// UTF-8 text, in one place: the walk over it, its check with the position of the first fault,
// the form of one code point, what the character data says of a character, lower-casing, and
// the terminal columns text takes under each caller's rule.
// utf8proc gives the walk and the character data; this header does not show it to callers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrove {

// ---------------------------------------------------------------- walking

// One character of a text: its code point and its number of bytes; a length of 0 means that
// the byte there starts no well-formed character (overlong forms, surrogates, values above
// U+10FFFF and sequences cut short start none).
struct Utf8Character {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The character that starts at byte `at` of `text` (`at` below text.size()).
Utf8Character decode_utf8_at(std::string_view text, std::size_t at);

// Positions by character in text already known to be UTF-8 (typed text, text that passed a
// check): a character is a byte that continues no sequence and the continuation bytes after it.
// The number of characters of `text`.
std::size_t utf8_character_count(std::string_view text);
// Where character `index` starts; text.size() when the text has no more characters.
std::size_t utf8_character_offset(std::string_view text, std::size_t index);
// The end of the character that starts at byte `at` (`at` below text.size()).
std::size_t utf8_character_end(std::string_view text, std::size_t at);
// Where the last character starts (0 for an empty text).
std::size_t utf8_last_character_start(std::string_view text);

// The length of the sequence that `lead` starts, from the lead byte alone (0 for a byte that
// starts none): for bytes that arrive one at a time, such as keys, before the rest is there.
constexpr std::size_t utf8_lead_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Walks `text`: each well-formed character goes to `character(code_point, bytes)`, each byte that
// starts none to `stray(byte)`, which the walk then steps over alone.
template <class Character, class Stray>
void for_each_utf8(std::string_view text, Character character, Stray stray) {
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Character c = decode_utf8_at(text, at);
        if (c.length == 0) {
            stray(static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        character(c.code_point, text.substr(at, c.length));
        at += c.length;
    }
}

// ---------------------------------------------------------------- checking

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Where a text stops being UTF-8: the bytes of whole characters before the fault, and how many
// bytes the bad sequence has (none when the text ends inside a sequence).
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
};

// Checks UTF-8 one byte at a time, for text that arrives in pieces, with the standard's ranges.
class Utf8Validator {
public:
    enum class Step : std::uint8_t { Pending, CodePoint, Fault };
    // Takes the next byte: Pending inside a sequence, CodePoint when one is complete (then
    // code_point() and sequence() hold it), Fault at the first error (fault() holds it).
    Step push(std::uint8_t byte);
    // Ends the text; false (and fault() set) when it ends inside a sequence.
    bool finish();
    char32_t code_point() const { return code_point_; }
    std::string_view sequence() const { return {reinterpret_cast<const char*>(sequence_), sequence_length_}; }
    const Utf8Fault& fault() const { return fault_; }

private:
    std::uint8_t sequence_[4] = {};
    std::uint8_t sequence_length_ = 0;
    std::uint8_t needed_ = 0;
    std::uint8_t next_low_ = 0x80, next_high_ = 0xBF;
    char32_t code_point_ = 0;
    std::uint64_t index_ = 0;  // bytes of complete code points
    Utf8Fault fault_;
};

// The first fault of `bytes`, or nothing when all of it is UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- encoding

// Appends the UTF-8 form of `c`; a value above U+10FFFF adds nothing.
void append_utf8_code_point(std::string& out, char32_t c);

// ---------------------------------------------------------------- character data

// The bidirectional controls (Unicode's Bidi_Control: the marks U+061C, U+200E and U+200F, the
// embeddings and overrides U+202A-202E, the isolates U+2066-2069): they reorder the text shown
// around them, so text from outside never reaches a terminal with them.
constexpr bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether `c` shows nothing by itself: a control, format, surrogate, private-use, unassigned or
// separator character (the plain space aside).
bool is_invisible(char32_t c);
// Whether `c` extends the grapheme before it (combining marks, ZWJ, variation selectors).
bool extends_grapheme(char32_t c);
// Whether `c` is a letter or a number (the categories L and N).
bool is_letter_or_number(char32_t c);
// The simple lower-case mapping of one character.
char32_t simple_lower_case(char32_t c);

// Full Unicode lower-casing: the simple mappings, U+0130 to "i" and U+0307, and Final_Sigma
// (a capital sigma after a cased letter and not before one, case-ignorable characters between,
// is U+03C2). Bytes that start no character are kept as they are and break the sigma's context.
std::string lower_case(std::string_view text);
// Whether the lower-cased `text` holds the lower-cased `needle`; an empty needle always does.
bool contains_ignoring_case(std::string_view text, std::string_view needle);

// ---------------------------------------------------------------- width

// How a caller counts the room text takes. A byte that starts no character counts one under
// every rule (the U+FFFD it is shown as takes one column).
enum class WidthRule : std::uint8_t {
    // Terminal columns as utf8proc knows them: wide (CJK) characters two, combining marks and
    // control characters none. Help layout, prompts, the progress bar.
    Columns,
    // As Columns, but printable ASCII one and every other character below U+00A0 (C0, DEL, C1)
    // none whatever the character data says. The monitor's table cells.
    ColumnsControlsNone,
    // One per character, whatever it is: the profiles table counts characters, not columns.
    Characters,
};

std::size_t char_width(char32_t c, WidthRule rule);
std::size_t text_width(std::string_view text, WidthRule rule);

// The longest start of `text` that takes at most `columns` (WidthRule::Columns); the text ends
// at its first byte that starts no character. Control characters are kept as they are.
std::string cut_to_columns(std::string_view text, std::size_t columns);
// The longest start of `text` that takes at most `columns` (WidthRule::Columns), with every
// control character (category Cc), bidirectional control, U+2028, U+2029 and byte that starts no
// character written as U+FFFD, so that text from outside cannot move the cursor or change the terminal.
std::string printable_cut_to_columns(std::string_view text, std::size_t columns);

}  // namespace kestrove

#pragma once
// Texts of the job view's command list: for each traced command a mnemonic ("ESC a"), a one-line
// English description ("Set justification: centered"), how many of its leading bytes are the
// command code (the rest are shown as parameter bytes) and its category; plus the QR print annotation and the
// small text helpers these use. All texts are fixed; nothing here fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/trace.h"

namespace kestrove::capture {

struct CommandDescription {
    std::string name;          // the mnemonic, "ESC a"
    std::string detail;        // the description, "Set justification: centered"
    std::size_t code_length = 0;  // leading bytes of the command that form its code
    std::string category;         // the command table's category ("text", "line_feed", "image", ...)
    friend bool operator==(const CommandDescription&, const CommandDescription&) = default;
};

// The description of a traced command from its kind and payload (TracedCommand::kind).
CommandDescription describe_command(const render::TracedCommandKind& kind);

// The name of an ESC R set: 0 "U.S.A." ... 17 "Arabia", above that "set N".
std::string international_charset_name(std::uint8_t set);

// 0 to 4 "Font A" to "Font E", 97 "Special font A", 98 "Special font B", else "font N".
std::string font_label(std::uint8_t font);

// Each byte as two upper-case hexadecimal digits joined by single spaces ("1B 40"); "" for none.
std::string hex_bytes(std::span<const std::uint8_t> bytes);

// What the job view shows beside a QR print: for UTF-8 data the escaped text as label and the
// text itself as content; otherwise the hexadecimal bytes as both. Never shortened.
struct QrAnnotation {
    std::string label;
    std::string content;
    friend bool operator==(const QrAnnotation&, const QrAnnotation&) = default;
};
QrAnnotation qr_annotation_text(std::span<const std::uint8_t> data);

// The first `count` characters (Unicode scalar values) of UTF-8 text, or all of it.
std::string take_chars(std::string_view text, std::size_t count);

}  // namespace kestrove::capture

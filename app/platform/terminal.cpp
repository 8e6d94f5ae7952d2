/*
 * Turns the raw bytes of terminal input into one key at a time, together with the number of bytes
 * that key used up. decode_key keeps no state: the caller holds the buffer, removes the consumed
 * bytes and calls again. An empty result asks for more bytes, and passing complete as true settles
 * an unfinished sequence instead.
 */
#include "app/platform/terminal.h"

#include "app/platform/utf8_text.h"

namespace kestrove::platform {
namespace {

// Final bytes of CSI sequences run from 0x40 to 0x7E; parameters and intermediates come before.
bool is_csi_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// Letters name the key by themselves, while '~' leaves that to the first parameter.
Key csi_key(std::string_view params, char final_byte) {
    switch (final_byte) {
        case 'A': return Key::of(KeyCode::Up);
        case 'B': return Key::of(KeyCode::Down);
        case 'C': return Key::of(KeyCode::Right);
        case 'D': return Key::of(KeyCode::Left);
        case 'H': return Key::of(KeyCode::Home);
        case 'F': return Key::of(KeyCode::End);
        case '~': {
            // Only the part before the first ';' counts, so "3;5" is still Delete and the modifier
            // is dropped. Without a ';' find gives npos and substr keeps the whole text.
            const std::string_view number = params.substr(0, params.find(';'));
            if (number == "1" || number == "7") return Key::of(KeyCode::Home);
            if (number == "4" || number == "8") return Key::of(KeyCode::End);
            if (number == "3") return Key::of(KeyCode::Delete);
            if (number == "5") return Key::of(KeyCode::PageUp);
            if (number == "6") return Key::of(KeyCode::PageDown);
            return Key::of(KeyCode::Unknown);
        }
        default: return Key::of(KeyCode::Unknown);
    }
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view bytes, bool complete) {
    if (bytes.empty()) return std::nullopt;
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (c == 0x1B) {
        if (bytes.size() == 1) {
            if (!complete) return std::nullopt;
            return DecodedKey{Key::of(KeyCode::Escape), 1};
        }
        const char kind = bytes[1];
        if (kind == '[') {
            for (std::size_t i = 2; i < bytes.size(); ++i) {
                if (is_csi_final(static_cast<unsigned char>(bytes[i]))) {
                    // For ESC [ 3 ~ the final byte is at index 3, so the parameters are "3" and 4
                    // bytes are consumed.
                    return DecodedKey{csi_key(bytes.substr(2, i - 2), bytes[i]), i + 1};
                }
            }
            if (!complete) return std::nullopt;
            return DecodedKey{Key::of(KeyCode::Unknown), bytes.size()};
        }
        if (kind == 'O') {
            if (bytes.size() < 3) {
                if (!complete) return std::nullopt;
                return DecodedKey{Key::of(KeyCode::Unknown), bytes.size()};
            }
            // The ESC O form carries no parameters, so ESC O H is Home and consumes 3 bytes.
            return DecodedKey{csi_key({}, bytes[2]), 3};
        }
        // ESC then another key: the Escape key on its own.
        return DecodedKey{Key::of(KeyCode::Escape), 1};
    }
    switch (c) {
        case '\r':
        case '\n': return DecodedKey{Key::of(KeyCode::Enter), 1};
        case 0x7F:
        case 0x08: return DecodedKey{Key::of(KeyCode::Backspace), 1};
        case '\t': return DecodedKey{Key::of(KeyCode::Tab), 1};
        case 0x03: return DecodedKey{Key::of(KeyCode::Interrupt), 1};
        case 0x04: return DecodedKey{Key::of(KeyCode::EndOfInput), 1};
        default: break;
    }
    // This must follow the switch, which has already picked out the control bytes with a meaning
    // of their own.
    if (c < 0x20) return DecodedKey{Key::of(KeyCode::Unknown), 1};
    if (c < 0x80) return DecodedKey{Key::character(std::string(1, static_cast<char>(c))), 1};
    const std::size_t length = utf8_lead_length(c);
    // A byte that cannot start a character is consumed alone, so decoding resumes at the next
    // byte.
    if (length == 0) return DecodedKey{Key::of(KeyCode::Unknown), 1};
    if (bytes.size() < length) {
        if (!complete) return std::nullopt;
        return DecodedKey{Key::of(KeyCode::Unknown), bytes.size()};
    }
    // If the character breaks off early, only the bytes before the break are consumed; the rest is
    // decoded afresh by the next call.
    if (const std::size_t end = utf8_character_end(bytes.substr(0, length), 0); end < length)
        return DecodedKey{Key::of(KeyCode::Unknown), end};
    return DecodedKey{Key::character(std::string(bytes.substr(0, length))), length};
}

}  // namespace kestrove::platform

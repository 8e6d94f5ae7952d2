#pragma once
// The interactive terminal the prompts run on: keys are read in raw mode from standard input
// (or from the console device when standard input is redirected) and drawing goes to standard
// error. An interface with a termios back end
// (terminal_posix.cpp) and a scripted fake for tests (terminal_fake.h).
#include "app/platform/os_error.h"
#include "render/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::platform {

enum class KeyCode : std::uint8_t {
    Char,        // printable text, in Key::text (one character, UTF-8)
    Enter,
    Escape,
    Backspace,
    Delete,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Tab,
    Interrupt,   // Ctrl+C (raw mode turns it into a key instead of SIGINT)
    EndOfInput,  // Ctrl+D
    Unknown,     // any other control key or escape sequence
};

struct Key {
    KeyCode code = KeyCode::Unknown;
    std::string text;  // for Char
    static Key of(KeyCode code) { return Key{code, {}}; }
    static Key character(std::string text) { return Key{KeyCode::Char, std::move(text)}; }
    bool operator==(const Key&) const = default;
};

// Decoding of the bytes a terminal sends for keys (xterm/VT sequences, UTF-8 text).
struct DecodedKey {
    Key key;
    std::size_t consumed = 0;
};
// The first key in `bytes`, or nothing when `bytes` may be the start of a longer sequence
// (a lone ESC, a partial escape sequence or UTF-8 character). With `complete` the bytes are all
// there is: a lone ESC is the Escape key and a partial sequence an Unknown key.
std::optional<DecodedKey> decode_key(std::string_view bytes, bool complete);

class Terminal {
public:
    virtual ~Terminal() = default;
    // Keys arrive one by one, without echo and without signals; leave_raw_mode() (also called
    // by the destructor of the back end) restores the settings found on entry.
    virtual Result<void, OsError> enter_raw_mode() = 0;
    virtual void leave_raw_mode() = 0;
    // Blocks until a key arrives; end of input is an error.
    virtual Result<Key, OsError> read_key() = 0;
    virtual Result<void, OsError> write(std::string_view text) = 0;
    // Width of the drawing terminal in columns (80 when unknown).
    virtual std::size_t columns() = 0;
};

// Where keys may come from when standard input is not a terminal.
enum class KeySource : std::uint8_t {
    StandardInputOnly,     // nothing else: no terminal
    StandardInputOrConsole,  // the console device (/dev/tty), so that piped data stays data
};

// The process's terminal: keys from standard input (or, as `keys` allows, the console device)
// and drawing on standard error. Nothing when the key source or standard error is not a
// terminal.
std::unique_ptr<Terminal> open_standard_terminal(KeySource keys = KeySource::StandardInputOnly);

}  // namespace kestrove::platform

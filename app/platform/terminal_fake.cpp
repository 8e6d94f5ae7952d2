/*
 * Plays back a queue of keys in order and records what is drawn, so prompt code can run without a
 * device. Typed text passes through decode_key, the same decoder that real input uses.
 */
#include "app/platform/terminal_fake.h"

namespace kestrove::platform {

FakeTerminal::FakeTerminal(std::vector<Key> keys, std::size_t columns)
    : keys_(keys.begin(), keys.end()), columns_(columns) {}

void FakeTerminal::type(std::string_view text) {
    while (!text.empty()) {
        // With complete set, decode_key returns a key for all non-empty text, so the result can be
        // dereferenced unchecked.
        auto key = decode_key(text, true);
        keys_.push_back(key->key);
        text.remove_prefix(key->consumed);
    }
}

void FakeTerminal::press(KeyCode code) { keys_.push_back(Key::of(code)); }

Result<void, OsError> FakeTerminal::enter_raw_mode() {
    // The stored error is kept, so later calls fail too, and a failed call is not counted as an
    // entry.
    if (raw_error_) return Unexpected(*raw_error_);
    raw_ = true;
    ++raw_entries_;
    return {};
}

void FakeTerminal::leave_raw_mode() { raw_ = false; }

Result<Key, OsError> FakeTerminal::read_key() {
    if (keys_.empty()) return Unexpected(OsError::other("unexpected end of input"));
    Key key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

Result<void, OsError> FakeTerminal::write(std::string_view text) {
    output_.append(text);
    return {};
}

}  // namespace kestrove::platform

/*
 * Checks how decode_key turns the bytes at the front of terminal input into one Key plus the
 * number of bytes that key used. The first test feeds complete sequences with the second argument
 * false. The second feeds sequences that stop early, which give no key until that argument is
 * true.
 */
#include "app/platform/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrove::platform {
namespace {

TEST(DecodeKey, Sequences) {
    // Each of these sequences is one key, read whole.
    const std::pair<Key, std::vector<std::string>> whole[] = {
        {Key::of(KeyCode::Up), {"\x1b[A", "\x1bOA", "\x1b[1;5A"}},
        {Key::of(KeyCode::Down), {"\x1b[B"}},
        {Key::of(KeyCode::PageUp), {"\x1b[5~"}},
        {Key::of(KeyCode::PageDown), {"\x1b[6~"}},
        {Key::of(KeyCode::Delete), {"\x1b[3~"}},
        {Key::of(KeyCode::Home), {"\x1b[H"}},
        {Key::of(KeyCode::Unknown), {"\x1b[200~", "\xff"}},
        {Key::of(KeyCode::Enter), {"\r"}},
        {Key::of(KeyCode::Backspace), {"\x7f"}},
        {Key::of(KeyCode::Interrupt), {"\x03"}},
        {Key::of(KeyCode::EndOfInput), {"\x04"}},
        {Key::character("a"), {"a"}},
        {Key::character("\xe2\x86\x91"), {"\xe2\x86\x91"}},
    };
    // An ASSERT in a lambda leaves just the lambda, so after a failed sequence the loop below
    // still tries the remaining ones.
    auto expect = [](const std::string& bytes, const Key& key, std::size_t consumed) {
        auto decoded = decode_key(bytes, false);
        ASSERT_TRUE(decoded) << bytes;
        EXPECT_EQ(decoded->key, key) << bytes;
        EXPECT_EQ(decoded->consumed, consumed) << bytes;
    };
    for (const auto& [key, sequences] : whole)
        for (const std::string& bytes : sequences) expect(bytes, key, bytes.size());
    // A key at the start of longer input.
    expect("\x1b" "a", Key::of(KeyCode::Escape), 1);
    // The two bytes of the accented letter are consumed and the x stays for a later call. The
    // literal before this one is split in two because its a is a hexadecimal digit and would
    // otherwise join the \x1b escape.
    expect("\xc3\xa9x", Key::character("\xc3\xa9"), 2);
}

TEST(DecodeKey, PartialInputWaitsUnlessComplete) {
    // A lone \x1b is ambiguous: it may be the Escape key or the start of an arrow sequence, so the
    // decoder waits unless told that no more input follows.
    for (const std::string partial : {"\x1b", "\x1b[", "\x1b[1;", "\xc3"}) {
        EXPECT_FALSE(decode_key(partial, false)) << partial;
        auto forced = decode_key(partial, true);
        ASSERT_TRUE(forced);
        EXPECT_EQ(forced->consumed, partial.size());
    }
    EXPECT_EQ(decode_key("\x1b", true)->key, Key::of(KeyCode::Escape));
    // Without bytes there is no key, even when the input is said to be complete.
    EXPECT_FALSE(decode_key("", true));
}

}  // namespace
}  // namespace kestrove::platform

#include "app/platform/terminal.h"

#include <gtest/gtest.h>

namespace kestrove::platform {
namespace {

TEST(DecodeKey, Sequences) {
    struct Case {
        std::string bytes;
        Key key;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"\x1b[A", Key::of(KeyCode::Up), 3},
        {"\x1b[B", Key::of(KeyCode::Down), 3},
        {"\x1bOA", Key::of(KeyCode::Up), 3},
        {"\x1b[5~", Key::of(KeyCode::PageUp), 4},
        {"\x1b[6~", Key::of(KeyCode::PageDown), 4},
        {"\x1b[3~", Key::of(KeyCode::Delete), 4},
        {"\x1b[1;5A", Key::of(KeyCode::Up), 6},
        {"\x1b[H", Key::of(KeyCode::Home), 3},
        {"\x1b[200~", Key::of(KeyCode::Unknown), 6},
        {"\r", Key::of(KeyCode::Enter), 1},
        {"\x7f", Key::of(KeyCode::Backspace), 1},
        {"\x03", Key::of(KeyCode::Interrupt), 1},
        {"\x04", Key::of(KeyCode::EndOfInput), 1},
        {"\x1b" "a", Key::of(KeyCode::Escape), 1},
        {"a", Key::character("a"), 1},
        {"\xc3\xa9x", Key::character("\xc3\xa9"), 2},
        {"\xe2\x86\x91", Key::character("\xe2\x86\x91"), 3},
        {"\xff", Key::of(KeyCode::Unknown), 1},
    };
    for (const auto& c : cases) {
        auto decoded = decode_key(c.bytes, false);
        ASSERT_TRUE(decoded) << c.bytes;
        EXPECT_EQ(decoded->key, c.key) << c.bytes;
        EXPECT_EQ(decoded->consumed, c.consumed) << c.bytes;
    }
}

TEST(DecodeKey, PartialInputWaitsUnlessComplete) {
    for (const std::string partial : {"\x1b", "\x1b[", "\x1b[1;", "\xc3"}) {
        EXPECT_FALSE(decode_key(partial, false)) << partial;
        auto forced = decode_key(partial, true);
        ASSERT_TRUE(forced);
        EXPECT_EQ(forced->consumed, partial.size());
    }
    EXPECT_EQ(decode_key("\x1b", true)->key, Key::of(KeyCode::Escape));
    EXPECT_FALSE(decode_key("", true));
}

}  // namespace
}  // namespace kestrove::platform

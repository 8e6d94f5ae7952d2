// SHA-256 from the system's library against the FIPS 180-4 example vectors.
#include "app/platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kestrove {
namespace {

// Turns a failure into text that can never equal a digest, so a failing library call shows its own
// error in the comparison instead of reading an empty result.
std::string digest_hex(std::string_view text) {
    auto digest = platform::sha256_hex(text);
    return digest ? *digest : "failed: " + digest.error();
}

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // A zero byte inside does not end the input.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    // Prints the size and not the input, since one input is a million bytes long.
    for (const auto& c : cases) EXPECT_EQ(digest_hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, TheByteAndTextFormsAgree) {
    std::vector<std::uint8_t> bytes;
    // All 256 byte values, so a zero byte or one above 0x7f that the two forms treat differently
    // would change a digest.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    auto from_bytes = platform::sha256(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(from_bytes);
    // The raw digest must begin and end with the same bytes as the hex text below, 40 and 80.
    EXPECT_EQ(from_bytes->front(), 0x40);
    EXPECT_EQ(from_bytes->back(), 0x80);
    EXPECT_EQ(digest_hex(std::string(bytes.begin(), bytes.end())),
              "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
}

TEST(Sha256, ThreadsHashAtTheSameTime) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    // Each thread writes to its own element, and the vector is never resized, so the references
    // stay valid without a lock. The results are read after the joins.
    for (auto& result : results) {
        threads.emplace_back([&result] {
            for (int i = 0; i < 200; ++i) result = digest_hex("abc");
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
        EXPECT_EQ(result, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
}

}  // namespace
}  // namespace kestrove

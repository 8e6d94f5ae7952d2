#pragma once
// The real-world sample streams (../shared/data/samples/escpos-php) sit beside the CI checkout
// only, never beside a user's clone: tests over them skip, with the reason, when they are absent.
// What those streams show that matters is also covered by the small fixtures in tests/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrove::testing {

// KESTROVE_SHARED_DIR in the environment points the tests at another copy of shared/.
inline std::filesystem::path sample_stream_dir() {
    const char* shared = std::getenv("KESTROVE_SHARED_DIR");
    return std::filesystem::path(shared && *shared ? shared : KESTROVE_SHARED_DIR) / "data/samples/escpos-php";
}

inline std::vector<std::uint8_t> read_sample_stream(const std::string& name) {
    std::ifstream in(sample_stream_dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kestrove::testing

// Skips the current test when the sample streams are not there.
#define KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS()                                                            \
    do {                                                                                                \
        if (!std::filesystem::is_directory(::kestrove::testing::sample_stream_dir()))                   \
            GTEST_SKIP() << "the sample streams are not here: " << ::kestrove::testing::sample_stream_dir() \
                         << " (they sit beside the CI checkout only)";                                  \
    } while (false)

#pragma once
// The real-world sample streams (../shared/data/samples/escpos-php) sit beside the CI checkout
// only, never beside a user's clone: tests over them skip, with the reason, when they are absent.
// What those streams show that matters is also covered by the small fixtures in tests/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kestrove::testing {

// KESTROVE_SHARED_DIR in the environment points the tests at another copy of shared/.
inline std::filesystem::path sample_stream_dir() {
    const char* shared = std::getenv("KESTROVE_SHARED_DIR");
    return std::filesystem::path(shared && *shared ? shared : KESTROVE_SHARED_DIR) / "data/samples/escpos-php";
}

// One sample stream's bytes. The streams are there (the caller skipped otherwise), so one that
// cannot be read, or is empty, fails the test.
inline std::vector<std::uint8_t> read_sample_stream(const std::filesystem::path& name) {
    const std::filesystem::path path = sample_stream_dir() / name;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) ADD_FAILURE() << "cannot read the sample stream " << path;
    return bytes;
}

// Every sample stream (the .bin files) by file name.
inline std::map<std::string, std::vector<std::uint8_t>> sample_streams() {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& entry : std::filesystem::directory_iterator(sample_stream_dir()))
        if (entry.path().extension() == ".bin")
            out[entry.path().filename().string()] = read_sample_stream(entry.path().filename());
    return out;
}

}  // namespace kestrove::testing

// Skips the current test when the sample streams are not there.
#define KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS()                                                            \
    do {                                                                                                \
        if (!std::filesystem::is_directory(::kestrove::testing::sample_stream_dir()))                   \
            GTEST_SKIP() << "the sample streams are not here: " << ::kestrove::testing::sample_stream_dir() \
                         << " (they sit beside the CI checkout only)";                                  \
    } while (false)

// Replays every committed fuzz input (fuzz/corpus/TARGET/*) through the fuzz entry functions,
// so findings stay fixed in the normal build (run it under the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries.h"

namespace {

namespace fs = std::filesystem;

class CorpusReplay : public testing::TestWithParam<kestrove::fuzz::Target> {};

TEST_P(CorpusReplay, EveryInputRunsCleanly) {
    const auto& target = GetParam();
    const fs::path dir = fs::path(KESTROVE_SOURCE_DIR) / "fuzz" / "corpus" / std::string(target.name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_FALSE(files.empty()) << "no seeds in " << dir;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        target.run(bytes);  // a crash or a broken property aborts the test program
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, testing::ValuesIn(kestrove::fuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

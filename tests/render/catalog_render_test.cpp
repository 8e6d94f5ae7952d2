// Every sample stream on every catalog profile: a rendered result or a clear error, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/features/profiles/catalog.h"
#include "render/render.h"
#include "tests/support/samples.h"

namespace kestrove::render {
namespace {

// Feeds each .bin sample stream to the renderer under each catalog profile and accepts either
// sheets or an error that carries a message. The streams are read from disk anew for each test, in
// whatever order the directory lists them, so no check may depend on which stream comes first.
std::vector<std::vector<std::uint8_t>> sample_streams() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& entry : std::filesystem::directory_iterator(kestrove::testing::sample_stream_dir())) {
        if (entry.path().extension() != ".bin") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(CatalogRender, EverySampleOnEveryProfileRendersOrFailsCleanly) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    const auto ids = list_profile_ids();
    ASSERT_TRUE(ids) << ids.error();
    const auto samples = sample_streams();
    // The .bin files are counted exactly, so adding or removing a sample means changing this
    // number; files with other extensions do not count.
    ASSERT_EQ(samples.size(), 12u);
    int rendered = 0;
    for (const std::string& id : *ids) {
        auto profile = lookup_profile(id);
        ASSERT_TRUE(profile);
        for (const auto& input : samples) {
            auto r = render(input, **profile, standard_render_options(validate_render_scale(1).value(), false));
            if (r) {
                ++rendered;
                // The PNG signature alone takes 8 bytes, so a larger size means that something
                // follows it.
                for (const auto& sheet : r->sheets) EXPECT_GT(sheet.png.size(), 8u);
                EXPECT_EQ(r->profile_id, id);
            } else {
                EXPECT_FALSE(r.error().message().empty());
            }
        }
    }
    // Without this check the test would pass even if each render returned an error.
    EXPECT_GT(rendered, 0);
}

TEST(CatalogRender, ReferenceProfileAtServeSettings) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    auto profile = lookup_profile("REFERENCE");
    ASSERT_TRUE(profile);
    for (const auto& input : sample_streams()) {
        auto r = render(input, **profile, standard_render_options(validate_render_scale(3).value(), true));
        if (!r) {
            EXPECT_FALSE(r.error().message().empty());
        }
    }
}

}  // namespace
}  // namespace kestrove::render

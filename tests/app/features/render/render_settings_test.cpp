#include "app/features/render/render_settings.h"
#include "app/features/render/render_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrove {
namespace {

// What the settings give the renderer: the scale checked, anti-aliasing unless switched off,
// the standard limits.
TEST(RenderSettings, RenderOptionsCheckTheScaleAndCarryTheRest) {
    struct Case {
        RenderSettings settings;
        std::optional<std::string> error;  // the message, or the options are made
    };
    const std::vector<Case> cases = {
        {{std::nullopt, 1, false}, std::nullopt},
        {{std::nullopt, 3, true}, std::nullopt},
        {{"REFERENCE", 2, false}, std::nullopt},
        {{std::nullopt, 0, false}, "render scale must be between 1 and 3, got 0"},
        {{std::nullopt, 4, true}, "render scale must be between 1 and 3, got 4"},
        {{std::nullopt, 4294967295u, false}, "render scale must be between 1 and 3, got 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.scale);
        auto options = render_options(c.settings);
        if (c.error) {
            ASSERT_FALSE(options);
            EXPECT_TRUE(options.error().is<render_error::InvalidRenderScale>());
            EXPECT_EQ(options.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(options) << options.error().message();
        EXPECT_EQ(options->scale.value(), c.settings.scale);
        EXPECT_EQ(options->antialias, !c.settings.no_antialias);
        EXPECT_EQ(options->limits.max_input_bytes, render::kMaxInputBytes);
    }
}

TEST(RenderSettings, AnAbsentProfileIsTheReferenceProfile) {
    EXPECT_EQ(RenderSettings{}.profile_id(), "REFERENCE");
    EXPECT_EQ(RenderSettings{.profile = "TM-T88V"}.profile_id(), "TM-T88V");
    EXPECT_TRUE(RenderSettings{}.antialias());
    EXPECT_FALSE(RenderSettings{.no_antialias = true}.antialias());
}

// Only the head of an input was read: beyond the limit it fails as the renderer's own first
// check would, naming the whole length.
TEST(RenderSettings, AnInputBeyondTheLimitFailsWithItsWholeLength) {
    const auto options = render_options(RenderSettings{});
    ASSERT_TRUE(options);
    EXPECT_FALSE(oversize_input_error(render::kMaxInputBytes, *options));
    const auto error = oversize_input_error(render::kMaxInputBytes + 5, *options);
    ASSERT_TRUE(error);
    const std::vector<std::uint8_t> too_long(render::kMaxInputBytes + 5, 0x0A);
    EXPECT_EQ(error->message(), render::render(too_long, PrinterProfile{}, *options).error().message());
}

}  // namespace
}  // namespace kestrove

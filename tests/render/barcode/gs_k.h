#pragma once
// GS k through the whole renderer, for tests: the sheets of a render and form B's bytes.
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "render/render.h"
#include "tests/render/render_fixture.h"

namespace kestrove::render::testing {

// The sheets of a render that must succeed.
inline std::vector<MonoSurface> sheets_of(const std::vector<std::uint8_t>& input, const RenderOptions& opts = options()) {
    auto r = render(input, test_profile(), opts);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    std::vector<MonoSurface> out;
    if (r)
        for (auto& s : r->sheets) out.push_back(s.surface);
    return out;
}

// GS k form B: GS k m n data.
inline std::vector<std::uint8_t> form_b(int m, std::string_view data) {
    auto out = bytes({GS, "k", m, static_cast<int>(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace kestrove::render::testing

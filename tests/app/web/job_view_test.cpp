// The job view's command items: built from a traced render when a job is stored, and served
// by `kestrove serve` in each sheet's "commands" list.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "app/features/capture/render_job.h"
#include "app/web/job_view.h"
#include "render/trace.h"
#include "tests/app/web/http_test_client.h"
#include "tests/render/render_fixture.h"
#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A small receipt: text, a style change, a raster image, a QR code and a cut, then a second
// sheet of text and a cut.
Bytes small_receipt() {
    Bytes in = bytes({0x1B, 0x40});
    append(in, "Hi\n");
    append(in, bytes({0x1B, 0x61, 0x01}));                        // centre
    append(in, bytes({0x1B, 0x45, 0x01}));                        // emphasized
    append(in, bytes({0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xF0, 0x0F}));  // 8x2 raster
    append(in, bytes({0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30, 0xC3, 0xA9, 0x21}));  // store "é!"
    append(in, bytes({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}));  // print
    append(in, bytes({0x1D, 0x56, 0x41, 0x03}));                  // full cut after 3 units
    append(in, "B\n");
    append(in, bytes({0x1D, 0x56, 0x00}));
    return in;
}

struct Built {
    web::StoredJob job;
    std::vector<std::vector<nlohmann::json>> parsed;
};

Built build_receipt() {
    auto output = render::render_traced(small_receipt(), render::testing::test_profile(), render::testing::options());
    EXPECT_TRUE(output.has_value());
    Built built{build_stored_job(std::move(*output)), {}};
    for (const auto& sheet : built.job.trace_sheets) {
        auto& list = built.parsed.emplace_back();
        for (const auto& text : sheet) list.push_back(nlohmann::json::parse(text));
    }
    return built;
}

// The first item of `sheet` with this mnemonic, as its stored text.
std::string stored_item(const Built& built, std::size_t sheet, const std::string& name) {
    for (std::size_t i = 0; i < built.parsed[sheet].size(); ++i) {
        if (built.parsed[sheet][i].at("name") == name) return built.job.trace_sheets[sheet][i];
    }
    return "";
}

TEST(JobView, ReceiptCommandsAreDescribedPerSheet) {
    auto built = build_receipt();
    ASSERT_EQ(built.job.sheets.size(), 2u);
    ASSERT_GE(built.job.trace_sheets.size(), 2u);
    for (const auto& sheet : built.job.trace_sheets) std::cout << "--\n" << [&] { std::string s; for (auto& t : sheet) s += t + "\n"; return s; }();
}

}  // namespace
}  // namespace kestrove::testing

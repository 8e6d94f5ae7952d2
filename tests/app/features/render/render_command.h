#pragma once
// What the render command's black-box tests share: PNG headers, the small receipt streams, a
// working directory of their own, and the stream fixtures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kestrove {

using testing::ProcessResult;
using testing::RunOptions;
using testing::TempDir;
using testing::read_file;
using testing::run_kestrove;
using testing::write_file;
using namespace std::string_literals;
namespace fs = std::filesystem;

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = -1;
};

// The IHDR fields of a PNG file, or nothing when it does not start like one.
inline std::optional<PngHeader> png_header(const std::string& png) {
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    return PngHeader{be32(16), be32(20), std::uint8_t(png[24]), std::uint8_t(png[25])};
}

inline std::string hex_text(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out += fmt::format("{:02x}{}", std::uint8_t(bytes[i]), i % 16 == 15 ? "\n" : i % 4 == 3 ? "\u3000" : " ");
    return out;
}

// A plain receipt: centred title, double-size line, CP437 text, right-justified line, and a
// partial cut after feeding.
inline const std::string kReceipt = "\x1b@"s + "\x1b" "a\x01"s + "KESTROVE CAFE\n" + "\x1b" "a\x00"s + "\x1d!\x11" +
                             "TOTAL 9.50\n" + "\x1d!\x00"s + "Caf\x82 cr\x8ame br\x81l\x82\x65\n" + "\x1b" "a\x02" +
                             "thank you\n" + "\x1dVB\x00"s;
// Two sheets: the receipt, then one more line ended by a full cut.
inline const std::string kTwoSheets = kReceipt + "second\n" + "\x1dV\x00"s;
// The receipt on REFERENCE (576 dots wide) at scale 1: its sheet height in dot rows.
constexpr std::uint32_t kReceiptHeight = 218;

class RenderCommand : public ::testing::Test {
protected:
    ProcessResult run(std::vector<std::string> args, std::optional<std::string> stdin_data = std::nullopt) {
        args.insert(args.begin(), "render");
        RunOptions options;
        options.stdin_data = std::move(stdin_data);
        options.working_dir = dir_.path();
        return run_kestrove(args, options);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void make_case(const std::string& name, const std::string& manifest, const std::string& input_hex) {
        fs::create_directories(dir_ / name);
        write_file(dir_ / name / "case.toml", manifest);
        write_file(dir_ / name / "input.hex", input_hex);
    }
    TempDir dir_;
};


}  // namespace kestrove

namespace kestrove::testing {

inline std::filesystem::path stream(const std::string& name) { return std::filesystem::path(KESTROVE_SOURCE_DIR) / "tests/app/features/render/streams" / name; }

// Renders a fixture into `out` and returns the first sheet's path.
inline std::filesystem::path render_fixture(const std::string& name, const TempDir& dir) {
    const ProcessResult r = run_kestrove({"render", stream(name).string(), "--output-dir", (dir / "out").string()});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("Profile: REFERENCE\n", 0), 0u) << r.err;
    return dir / "out" / "sheet-001.png";
}

}  // namespace kestrove::testing

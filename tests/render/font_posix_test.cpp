// The built-in font's bytes and cells pinned by digest (libcrypto), and the configure step's
// font check run through the shell.
#include "render/font.h"
#include "render/glyph_cache.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/embed.h"
#include "tests/render/font_fixture.h"

KESTROVE_DECLARE_EMBED(kestrove_builtin_font)

namespace kestrove::render {
namespace {

using testing::reachable_characters;

constexpr const char* kFontSha256 =
    "6b692c4b6d15ccf59f1c1fe8d11cb8a92f51960f3e9f1f523781755a3af7e29f";

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

TEST(BuiltinFont, EmbeddedFileIsNotoSansMonoRegular2006) {
    const std::string_view bytes = kestrove_builtin_font_view();
    EXPECT_EQ(bytes.size(), kBuiltinFontSize);
    EXPECT_EQ(bytes.size(), 510612U);
    EXPECT_EQ(sha256_hex(bytes), kFontSha256);
    EXPECT_EQ(std::string(KESTROVE_FONT_SHA256), kFontSha256);
    // The name table holds the version string in UTF-16BE.
    const std::string version("\0V\0e\0r\0s\0i\0o\0n\0 \0002\0.\0000\0000\0006", 26);
    EXPECT_NE(bytes.find(version), std::string_view::npos);
}

// The configure step's font check, run on its own as a CMake script.
struct ScriptRun {
    int status;
    std::string output;
};

ScriptRun run_font_check(const std::string& font_file) {
    const std::string command = "cmake -D KESTROVE_FONT_FILE='" + font_file + "' -P '" +
                                KESTROVE_SOURCE_DIR + "/cmake/areas/font.cmake' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string output;
    char buffer[1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // CMake wraps its messages: compare with every run of white space as one space.
    std::string flat;
    for (const char c : output) {
        const bool space = c == ' ' || c == '\n';
        if (space && !flat.empty() && flat.back() == ' ') continue;
        flat += space ? ' ' : c;
    }
    return {pclose(pipe), flat};
}

TEST(BuiltinFont, BuildRefusesAnyOtherFontFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kestrove-font-check-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string_view bytes = kestrove_builtin_font_view();

    const fs::path intact = dir / "intact.ttf";
    std::ofstream(intact, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const ScriptRun ok = run_font_check(intact.string());
    EXPECT_EQ(ok.status, 0) << ok.output;

    // Same size, one byte changed: only the digest tells.
    std::string changed(bytes);
    changed[1000] = static_cast<char>(changed[1000] ^ 1);
    const fs::path altered = dir / "altered.ttf";
    std::ofstream(altered, std::ios::binary).write(changed.data(), static_cast<std::streamsize>(changed.size()));
    const ScriptRun bad = run_font_check(altered.string());
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("is not Noto Sans Mono Regular 2.006"), std::string::npos) << bad.output;

    const fs::path truncated = dir / "truncated.ttf";
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), 1000);
    const ScriptRun short_file = run_font_check(truncated.string());
    EXPECT_NE(short_file.status, 0);
    EXPECT_NE(short_file.output.find("found 1000 bytes"), std::string::npos) << short_file.output;

    const ScriptRun missing = run_font_check((dir / "missing.ttf").string());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("is missing"), std::string::npos) << missing.output;
    fs::remove_all(dir);
}

// Characters whose glyph lies inside the ASCII extent (the box at 1000 pixels per em is in font
// units), and the pieces meant to join across lines, which reach past it on purpose: box
// drawing, block elements and the integral halves.
bool inside_ascii_extent(char32_t c) {
    const AsciiExtent extent = measure_ascii_extent();
    const GlyphBox box = glyph_box(c, 1000.0F);
    return box.top() <= std::lround(extent.ascent * 1000.0F) &&
           box.bottom() <= std::lround(extent.descent * 1000.0F);
}
bool joins_across_lines(char32_t c) { return (c >= 0x2500 && c <= 0x259F) || c == 0x2320 || c == 0x2321; }

// Fonts A and B of the catalog's most common cells, in the magnifications a receipt uses most.
std::vector<GlyphCellSize> pinned_cell_sizes() {
    std::vector<GlyphCellSize> sizes;
    struct Font {
        std::uint32_t width, height, baseline;
    };
    for (const Font font : {Font{12, 24, 20}, Font{9, 17, 14}})
        for (const auto& [mw, mh] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}})
            for (std::uint32_t scale = 1; scale <= 3; ++scale)
                for (const InkMode ink : {InkMode::OneBit, InkMode::Antialiased})
                    sizes.push_back({font.width * mw, font.height * mh, font.baseline * mh, scale, ink});
    return sizes;
}

// Every glyph that fits its cell is drawn as it always was: a digest over the cells of every
// such character any code page or national set reaches, taken before oversized glyphs were
// fitted into their cells.
TEST(RasterizeGlyph, GlyphsInsideTheAsciiExtentKeepTheirCellsByteForByte) {
    std::string cells;
    std::size_t pinned = 0;
    for (const char32_t c : reachable_characters()) {
        if (!has_glyph(c) || !(inside_ascii_extent(c) || joins_across_lines(c))) continue;
        ++pinned;
        for (const GlyphCellSize& size : pinned_cell_sizes()) {
            const auto cell = shared_glyph_cell(c, size);
            ASSERT_NE(cell, nullptr);
            cells.append(reinterpret_cast<const char*>(cell->ink.data()), cell->ink.size());
        }
    }
    EXPECT_GT(pinned, 400U);
    EXPECT_EQ(sha256_hex(cells), "04d2ef0a49c706ddf73903a1c97638625cd8565564ced9fa1e0db4119460b81a");
}

}  // namespace
}  // namespace kestrove::render

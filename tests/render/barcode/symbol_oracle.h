#pragma once
// Test oracles for 1-D symbols (POSIX: the decoders run through the shell): PNG images of the
// runs with a white quiet zone, and the outside decoders (ZXingReader, zbarimg) and zint's
// module dump.
#include <png.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/render/barcode/symbol_strings.h"

namespace kestrove::testing {

// Writes a grey PNG of `width` x `height` pixels (`ink`: 0 white .. 255 black, row after
// row) with `border` white pixels all round: the printer draws no quiet zone.
inline bool write_ink_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& ink, std::uint32_t width,
                          std::uint32_t height, std::uint32_t border = 40) {
    const std::uint32_t out_width = width + 2 * border, out_height = height + 2 * border;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, out_width, out_height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> line(out_width, 255);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        std::fill(line.begin(), line.end(), 255);
        if (y >= border && y < border + height)
            for (std::uint32_t x = 0; x < width; ++x)
                line[border + x] = static_cast<png_byte>(255 - ink[std::size_t{y - border} * width + x]);
        png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

// Writes an 8-bit grey PNG: each character of `modules` ('1' ink) `scale` pixels
// wide, `height` rows, with `border` white pixels all round.
inline bool write_modules_png(const std::filesystem::path& path, const std::string& modules, int scale = 3,
                              int height = 120, int border = 40) {
    const std::uint32_t width = static_cast<std::uint32_t>(modules.size() * scale);
    std::vector<std::uint8_t> row(width, 0);
    for (std::size_t i = 0; i < modules.size(); ++i)
        for (int s = 0; s < scale; ++s) row[i * scale + s] = modules[i] == '1' ? 255 : 0;
    std::vector<std::uint8_t> ink;
    ink.reserve(row.size() * height);
    for (int y = 0; y < height; ++y) ink.insert(ink.end(), row.begin(), row.end());
    return write_ink_png(path, ink, width, static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(border));
}

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The bytes ZXingReader decodes from the image, or "" when it finds nothing.
inline std::string zxing_bytes(const std::filesystem::path& png, const std::string& format) {
    return run_command("ZXingReader -norotate -format " + format + " -bytes " + shell_quote(png.string()) + " 2>/dev/null");
}

// The data zbarimg decodes ("" when nothing), without its symbology prefix.
inline std::string zbar_data(const std::filesystem::path& png) {
    std::string out = run_command("zbarimg -q --raw " + shell_quote(png.string()) + " 2>/dev/null");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// zint's module dump of `data` for symbology number `type`, as '0'/'1', cut to `modules`.
inline std::string zint_modules(int type, const std::string& data, std::size_t modules) {
    const std::string hex = run_command("zint -b " + std::to_string(type) + " --dump -d " + shell_quote(data) + " 2>/dev/null");
    // Hex digits, four modules each (the last token may be a single digit).
    std::string bits;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::stoi(std::string(1, c), nullptr, 16);
        for (int b = 3; b >= 0; --b) bits.push_back((v >> b) & 1 ? '1' : '0');
    }
    if (bits.size() > modules) bits.resize(modules);
    return bits;
}

}  // namespace kestrove::testing

namespace kestrove::testing {

// A file in this test program's own temporary directory, removed when the program ends.
inline std::string oracle_temp_path(const std::string& name) {
    struct Dir {
        std::filesystem::path path;
        Dir() {
            std::string pattern = (std::filesystem::temp_directory_path() / "kestrove-barcode-XXXXXX").string();
            const char* made = mkdtemp(pattern.data());
            path = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
        }
        ~Dir() {
            std::error_code ignored;
            if (path != std::filesystem::temp_directory_path()) std::filesystem::remove_all(path, ignored);
        }
    };
    static const Dir dir;
    return (dir.path / name).string();
}

// Writes `symbol`'s runs as a PNG with a quiet zone and decodes it with ZXingReader.
inline std::string zxing_decode_symbol(const render::LinearSymbol& symbol, const std::string& format,
                                       const std::string& name) {
    const std::string path = oracle_temp_path(name + ".png");
    if (!write_modules_png(path, module_string(symbol))) return "<png failed>";
    return zxing_bytes(path, format);
}

inline std::string zbar_decode_symbol(const render::LinearSymbol& symbol, const std::string& name) {
    const std::string path = oracle_temp_path(name + ".png");
    if (!write_modules_png(path, module_string(symbol))) return "<png failed>";
    return zbar_data(path);
}

}  // namespace kestrove::testing

namespace kestrove::testing {

// The symbology identifier ZXingReader reports (e.g. "]C1" for GS1-128), or "".
inline std::string zxing_identifier_of_symbol(const render::LinearSymbol& symbol, const std::string& format,
                                              const std::string& name) {
    const std::string path = oracle_temp_path(name + ".png");
    if (!write_modules_png(path, module_string(symbol))) return "<png failed>";
    const std::string out = run_command("ZXingReader -norotate -format " + format + " " + shell_quote(path) + " 2>/dev/null");
    const auto at = out.find("Identifier:");
    if (at == std::string::npos) return "";
    const auto start = out.find_first_not_of(' ', at + 11);
    return out.substr(start, out.find('\n', start) - start);
}

}  // namespace kestrove::testing

// Run by the build: reads the profile pack, checks it as the catalog does (every rule and every
// profile's canonical digest) and writes the tables of app/features/profiles/catalog_rows.h that
// the program makes its profiles from. A pack that fails a check fails the build with its message.
//
//   profile_tables PACK.json OUTPUT.h
#include "app/features/profiles/catalog_rules.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace kestrove;

// A C++ string literal holding exactly `text`'s bytes: octal escapes never run into the next
// character the way hexadecimal ones do.
std::string literal(std::string_view text) {
    // A quote, a backslash and a byte outside 0x20 to 0x7E are escaped, as they would end the
    // literal, start an escape or depend on the source encoding; a question mark is escaped too,
    // so that no trigraph can form. The padding to three digits matters: a newline followed by 7
    // becomes \0127, while an unpadded \127 would read as the single letter W.
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, byte 0xC3 would be negative; the cast makes it 195, which prints
        // as \303.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F && ch != '"' && ch != '\\' && ch != '?')
            out += ch;
        else
            out += fmt::format("\\{:03o}", byte);
    }
    return out + "\"";
}

// Packs the set into a mask with each system's enumerator value as its bit position, so values 0
// and 2 give 0x0005 and an empty set gives 0x0000. An enumerator must stay below the bit width of
// unsigned.
std::string bits(const BarcodeSystemSet& set) {
    unsigned value = 0;
    for (const BarcodeSystem system : set) value |= 1u << static_cast<unsigned>(system);
    return fmt::format("0x{:04x}", value);
}

// Writes the enumerator by its number, so the generated header depends on the enum's numbering and
// not on its enumerators' names. The type text must name E itself, as nothing here compares the
// two.
template <class E>
std::string member(std::string_view type, E value) {
    return fmt::format("static_cast<{}>({})", type, static_cast<unsigned>(value));
}

std::string flag(bool value) { return value ? "true" : "false"; }

std::string tables(const ProfilePack& pack) {
    std::string pages, rows;
    std::size_t page_count = 0;
    for (const auto& [id, p] : pack.profiles) {
        // Code pages of all profiles share one flat table, and each row keeps its start and count
        // there. If the first profile has 3 pages and the second 2, their rows end up with 0, 3
        // and 3, 2; a profile without pages gets a count of 0.
        const std::size_t first = page_count;
        for (const auto& [number, name] : p.code_pages) {
            pages += fmt::format("    {{{}, {}}},\n", unsigned{number}, literal(name));
            ++page_count;
        }
        const CommandBehavior& c = p.commands;
        // The values fill the row by position, so their order must follow the fields of
        // ProfileRow: two swapped numbers would still compile and land in the wrong fields. A
        // doubled brace prints as one, and a profile without a cutter gets std::nullopt.
        rows += fmt::format(
            "    {{{}, {}, {}, {{{}, {}, {}}}, {}, {{{}, {}}}, {{{}}},\n"
            "     {{{}, {}, {}, {}, {}, {}}},\n"
            "     {{{}, {}, {}, {}}},\n"
            "     {{{{{}, {}, {}}}, {{{}, {}, {}}}}}, {}, {},\n"
            "     {}, {}, {}, {}, {}, {}, {}, {}, {},\n"
            "     {}, {}, {}, {}}},\n",
            p.schema_version, literal(p.id), member("ProfileSource", p.source), p.geometry.printable_width_dots,
            p.geometry.dpi_x, p.geometry.dpi_y,
            p.cutter ? fmt::format("CutterGeometry{{{}}}", p.cutter->print_head_to_cutter_dots) : "std::nullopt",
            p.motion.horizontal_units_per_inch, p.motion.vertical_units_per_inch,
            p.column_bit_image.eight_dot_vertical_pitch_dots, member("ApplyBehavior", c.esc_backslash_negative),
            member("ApplyBehavior", c.esc_dollar_after_printable_data), member("FeedBehavior", c.esc_j),
            member("FeedBehavior", c.gs_v_0_following_lf), member("FeedBehavior", c.gs_v_function_b_full),
            member("FeedBehavior", c.gs_v_function_b_partial), p.defaults.line_spacing_dots,
            unsigned{p.defaults.code_page}, unsigned{p.defaults.international_character_set},
            member("CarriageReturnBehavior", p.defaults.carriage_return), p.fonts.a.cell_width_dots,
            p.fonts.a.cell_height_dots, p.fonts.a.baseline_dots, p.fonts.b.cell_width_dots, p.fonts.b.cell_height_dots,
            p.fonts.b.baseline_dots, bits(p.features.barcodes.function_a), bits(p.features.barcodes.function_b),
            flag(p.features.bit_image_column), flag(p.features.bit_image_raster), flag(p.features.graphics),
            flag(p.features.paper_full_cut), flag(p.features.paper_part_cut), flag(p.features.pulse_standard),
            flag(p.features.qr_code), first, page_count - first, literal(p.vendor), literal(p.model),
            p.paper_width_tenths_mm, literal(p.canonical_profile_sha256));
    }
    // The array sizes come from the same loops that wrote the rows, so they match the number of
    // initializers.
    return fmt::format(
        "// Made by the build from the profile pack by tools/catalog/profile_tables.cpp, which checked\n"
        "// every rule and digest first. Not to be edited.\n"
        "#pragma once\n"
        "#include \"app/features/profiles/catalog_rows.h\"\n\n"
        "#include <array>\n\n"
        "namespace kestrove::profile_rows {{\n\n"
        "inline constexpr std::uint32_t kPackSchemaVersion = {};\n\n"
        "inline constexpr std::array<CodePageRow, {}> kCodePages{{{{\n{}}}}};\n\n"
        "inline constexpr std::array<ProfileRow, {}> kProfiles{{{{\n{}}}}};\n\n"
        "}}  // namespace kestrove::profile_rows\n",
        pack.schema_version, page_count, pages, pack.profiles.size(), rows);
}

}  // namespace

// Returns 2 for a wrong argument count, 1 for a failed read, check or write, and 0 once the header
// is written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: profile_tables PACK.json OUTPUT.h\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened has its fail bit set without the end-of-file bit, so it stops
    // here. An empty file passes and is left to the parser.
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: could not be read\n", argv[1]);
        return 1;
    }
    auto pack = parse_and_verify_profile_pack(text);
    if (!pack) {
        std::fprintf(stderr, "%s: %s\n", argv[1], pack.error().message().c_str());
        return 1;
    }
    const std::string out = tables(*pack);
    // Opening truncates the old header, so this comes after the checks: a rejected pack leaves the
    // previous output as it was.
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    // Closing flushes what is still buffered, so the test below also catches an error that shows
    // only at that point, along with a failed open or write.
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: could not be written\n", argv[2]);
        return 1;
    }
    return 0;
}

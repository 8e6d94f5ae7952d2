/*
 * Checks read_profile_pack() by making small text edits to one valid profile and looking at the
 * parsed catalog or at the kind of error. pack_with() wraps a profile in a one-entry document, and
 * edited() does the same after replacing one fragment. Tables of cases then drive the accepting
 * and the refusing tests, so a row shows just the fragment that matters. Since the fragments are
 * found by plain text search, a change to the spelling or member order of the base profile can
 * move or break the edits that depend on it.
 */
#include "app/features/profiles/profile_pack.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrove {
namespace {

using profiles::JsonReadErrorKind;

// One small profile in the catalog's format; cases below edit it.
constexpr std::string_view kProfile =
    R"({"schema_version":1,"id":"T-1","source":{"type":"upstream_default"},)"
    R"("geometry":{"printable_width_dots":504,"dpi_x":180,"dpi_y":180},"cutter":null,)"
    R"("motion":{"horizontal_units_per_inch":180,"vertical_units_per_inch":180},)"
    R"("column_bit_image":{"eight_dot_vertical_pitch_dots":3},)"
    R"("commands":{"esc_backslash_negative":"apply","esc_dollar_after_printable_data":"apply","esc_j":"feed",)"
    R"("gs_v_0_following_lf":"feed","gs_v_function_b_full":"feed","gs_v_function_b_partial":"feed"},)"
    R"("defaults":{"line_spacing_dots":30,"code_page":0,"international_character_set":0,"carriage_return":"ignored"},)"
    R"("fonts":{"a":{"cell_width_dots":12,"cell_height_dots":24,"baseline_dots":20},)"
    R"("b":{"cell_width_dots":9,"cell_height_dots":17,"baseline_dots":14}},)"
    R"("features":{"barcodes":{"function_a":["upc_a"],"function_b":["code_128","upc_a","code_128"]},)"
    R"("bitImageColumn":true,"bitImageRaster":true,"graphics":true,"paperFullCut":false,"paperPartCut":false,)"
    R"("pulseStandard":true,"qrCode":true},)"
    R"("code_pages":{"19":"CP858","0":"CP437","255":"Unknown"},"vendor":"Metapace","model":"T-1",)"
    R"("paper_width_tenths_mm":800,"canonical_profile_sha256":"x"})";

// The profile is pasted in as it stands, under the key "T-1". The two closing braces end the
// profiles object and the document, so the argument must bring its own outer braces.
std::string pack_with(std::string_view profile) {
    return std::string(R"({"schema_version":1,"profiles":{"T-1":)") + std::string(profile) + "}}";
}

// The pack with the first `from` in the profile replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
    std::string profile(kProfile);
    // The first match counts, so a fragment has to be specific enough. ["upc_a"] with its brackets
    // hits function_a, because the list of function_b starts with code_128.
    const auto at = profile.find(from);
    // A fatal ASSERT cannot be used in a function that returns a value, so a missing fragment is
    // recorded here and the replacement skipped. Without that guard replace() would throw on npos.
    // The caller still gets the unedited pack, but the test is already marked as failed.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) profile.replace(at, from.size(), to);
    return pack_with(profile);
}

TEST(ReadProfilePack, ReadsTheBaseProfile) {
    auto pack = read_profile_pack(pack_with(kProfile));
    ASSERT_TRUE(pack) << pack.error().to_string();
    const PrinterProfile& p = pack->profiles.at("T-1");
    EXPECT_EQ(p.geometry.printable_width_dots, 504u);
    EXPECT_FALSE(p.cutter);
    EXPECT_EQ(p.source, ProfileSource::UpstreamDefault);
    // The text lists code_128, upc_a, code_128. The set that comes out has two members, so neither
    // the repetition nor the written order matters.
    EXPECT_EQ(p.features.barcodes.function_b, (BarcodeSystemSet{BarcodeSystem::UpcA, BarcodeSystem::Code128}));
    ASSERT_EQ(p.code_pages.size(), 3u);
    // The text starts with "19", but the entries come out sorted by number, from 0 up to 255.
    EXPECT_EQ(p.code_pages.begin()->first, 0);
    EXPECT_EQ(p.code_pages.rbegin()->second, "Unknown");
}

struct Accepted {
    const char* name;
    std::string_view from;
    std::string_view to;
};

// The limits sit at the edge of the type: 4294967295 is the largest 32-bit value and 255 the
// largest 8-bit one. The refusing test below takes the next number up for both.
TEST(ReadProfilePack, AcceptsWhatTheFormatAllows) {
    const Accepted cases[] = {
        {"cutter absent", R"("cutter":null,)", ""},
        {"extra key beside type", R"({"type":"upstream_default"})", R"({"note":[1,{"a":null}],"type":"upstream_default"})"},
        {"u32 max", R"("line_spacing_dots":30)", R"("line_spacing_dots":4294967295)"},
        {"u8 max", R"("code_page":0)", R"("code_page":255)"},
        {"repeated code page, later wins", R"("0":"CP437")", R"("0":"A","0":"CP437")"},
        {"white space everywhere", R"("dpi_x":180)", " \"dpi_x\" \t:\r\n 180 "},
        {"escaped key", R"("model")", R"("mod\u0065l")"},
        {"empty sets", R"(["upc_a"])", "[]"},
    };
    for (const auto& c : cases) {
        auto pack = read_profile_pack(edited(c.from, c.to));
        // A non-fatal check, so one refused row does not hide the outcome of the rows after it.
        EXPECT_TRUE(pack) << c.name << ": " << (pack ? "" : pack.error().to_string());
    }
    // The table above covers a cutter that is left out and the base profile one that is null. This
    // covers the remaining form, an object with a distance.
    auto cutter = read_profile_pack(edited(R"("cutter":null)", R"("cutter":{"print_head_to_cutter_dots":80})"));
    ASSERT_TRUE(cutter);
    EXPECT_EQ(cutter->profiles.at("T-1").cutter->print_head_to_cutter_dots, 80u);
    // The table row with a repeated code page shows that it is accepted. This one shows which
    // value is kept: "LATER", the second.
    auto repeated = read_profile_pack(edited(R"("0":"CP437")", R"("0":"CP437","0":"LATER")"));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->profiles.at("T-1").code_pages.at(0), "LATER");
    // White space after the document is fine, while the tests below refuse another value or a
    // stray letter in the same place.
    EXPECT_TRUE(read_profile_pack(pack_with(kProfile) + " \t\r\n"));
}

struct Refused {
    const char* name;
    std::string_view from;
    std::string_view to;
    JsonReadErrorKind kind;
};

// Records are strict where maps are lenient: a repeated dpi_x is an error even with the same
// value, while a repeated code page or profile id replaces the earlier entry. For numbers the
// spelling decides the kind of error. -1 and 4294967296 are integers out of range and give
// InvalidValue, while 1.5 and 1e3 give WrongType, although 1e3 is a whole number. Code page keys
// must be plain decimal from 0 to 255, so "07" and an escaped "7" are refused.
TEST(ReadProfilePack, RefusesEachBrokenRule) {
    using K = JsonReadErrorKind;
    const Refused cases[] = {
        {"unknown key in geometry", R"("dpi_x":180)", R"("dpi_x":180,"notes":1)", K::UnknownField},
        {"duplicate dpi_x", R"("dpi_x":180)", R"("dpi_x":180,"dpi_x":180)", K::DuplicateField},
        {"missing dpi_y", R"(,"dpi_y":180)", "", K::MissingField},
        {"missing source type", R"({"type":"upstream_default"})", R"({"x":1})", K::MissingField},
        {"type twice", R"({"type":"upstream_default"})", R"({"type":"upstream","type":"upstream"})", K::DuplicateField},
        {"u32 overflow", R"("line_spacing_dots":30)", R"("line_spacing_dots":4294967296)", K::InvalidValue},
        {"negative", R"("line_spacing_dots":30)", R"("line_spacing_dots":-1)", K::InvalidValue},
        {"fraction", R"("line_spacing_dots":30)", R"("line_spacing_dots":1.5)", K::WrongType},
        {"exponent", R"("line_spacing_dots":30)", R"("line_spacing_dots":1e3)", K::WrongType},
        {"u8 overflow", R"("code_page":0)", R"("code_page":256)", K::InvalidValue},
        {"string for number", R"("dpi_x":180)", R"("dpi_x":"180")", K::WrongType},
        {"null outside cutter", R"("vendor":"Metapace")", R"("vendor":null)", K::WrongType},
        {"number for flag", R"("graphics":true)", R"("graphics":1)", K::WrongType},
        {"capitalised variant", R"("esc_backslash_negative":"apply")", R"("esc_backslash_negative":"Apply")", K::UnknownVariant},
        {"line_feed is no feed value", R"("esc_j":"feed")", R"("esc_j":"line_feed")", K::UnknownVariant},
        {"unknown barcode", R"(["upc_a"])", R"(["upc_x"])", K::UnknownVariant},
        {"code page 256", R"("19":)", R"("256":)", K::BadCodePageKey},
        {"code page -1", R"("19":)", R"("-1":)", K::BadCodePageKey},
        {"code page 07", R"("19":)", R"("07":)", K::BadCodePageKey},
        {"code page space", R"("19":)", R"(" 7":)", K::BadCodePageKey},
        {"code page 7.0", R"("19":)", R"("7.0":)", K::BadCodePageKey},
        {"code page escaped", R"("19":)", R"("\u0037":)", K::BadCodePageKey},
        {"code page value not string", R"("CP858")", "858", K::WrongType},
        {"trailing comma", R"("model":"T-1",)", R"("model":"T-1",,)", K::MalformedJson},
        {"bad escape", R"("Metapace")", R"("Meta\qpace")", K::MalformedJson},
        {"record as array", R"({"cell_width_dots":12,"cell_height_dots":24,"baseline_dots":20})", "[12,24,20]", K::WrongType},
    };
    for (const auto& c : cases) {
        auto pack = read_profile_pack(edited(c.from, c.to));
        // Fatal, because error() on the next line needs a read that failed.
        ASSERT_FALSE(pack) << c.name;
        EXPECT_EQ(pack.error().kind, c.kind) << c.name << ": " << pack.error().to_string();
    }
}

TEST(ReadProfilePack, RefusesTrailingTextAndOtherDocuments) {
    using K = JsonReadErrorKind;
    // The kinds separate bad syntax from a bad document: "[]" is valid JSON of the wrong type,
    // while an empty text is malformed. Cutting the pack at 200 bytes ends it inside the profile.
    // In the last row the byte 0xFF cannot occur in UTF-8, and the key is faulted before its
    // value, a number where a profile belongs, is looked at.
    const std::pair<std::string, K> cases[] = {
        {pack_with(kProfile) + " {}", K::TrailingCharacters},
        {pack_with(kProfile) + "x", K::TrailingCharacters},
        {pack_with(kProfile).substr(0, 200), K::MalformedJson},
        {"[]", K::WrongType},
        {"", K::MalformedJson},
        {R"({"schema_version":1})", K::MissingField},
        {R"({"schema_version":1,"profiles":{},"extra":0})", K::UnknownField},
        {"{\"schema_version\":1,\"profiles\":{\"\xff\":1}}", K::MalformedJson},
    };
    for (const auto& [text, kind] : cases) {
        auto pack = read_profile_pack(text);
        ASSERT_FALSE(pack) << text;
        EXPECT_EQ(pack.error().kind, kind) << text << ": " << pack.error().to_string();
    }
}

TEST(ReadProfilePack, LaterProfileWithTheSameIdWins) {
    std::string second(kProfile);
    // The 8 is the length of "Metapace". The vendor is the one thing that differs between the two
    // profiles, so it shows which of them was kept.
    second.replace(second.find("Metapace"), 8, "Other");
    auto pack = read_profile_pack(R"({"schema_version":1,"profiles":{"T-1":)" + std::string(kProfile) +
                                  R"(,"T-1":)" + second + "}}");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->profiles.at("T-1").vendor, "Other");
}

// Only the ignored members of `source` can nest deeply: 127 levels read, 128 fail.
TEST(ReadProfilePack, NestingStopsAt127Levels) {
    const auto nested = [](int levels) {
        // document, profiles, profile and source are four levels; the rest are arrays.
        const int arrays = levels - 4;
        // For 127 levels this writes 123 arrays. They stand before "type", so the reader has to
        // skip them and still find the type afterwards.
        return edited(R"({"type":"upstream_default"})", "{\"deep\":" + std::string(arrays, '[') +
                                                            std::string(arrays, ']') + ",\"type\":\"upstream\"}");
    };
    EXPECT_TRUE(read_profile_pack(nested(127)));
    auto deep = read_profile_pack(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, JsonReadErrorKind::RecursionLimitExceeded);
}

}  // namespace
}  // namespace kestrove

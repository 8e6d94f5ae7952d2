/*
 * Checks the printer profile catalog from its source text to the records that lookups return. The
 * embedded pack is compared with the committed file and with a fresh run of the generator, then
 * parsed and matched against the tables built into the program. A digest over each profile's
 * canonical form ties these together, so the exact canonical text is pinned as well. The failure
 * tests edit one profile's text through a shared helper and expect the parser, and the build tool
 * where it is available, to refuse the result with a particular error.
 */
#include "app/features/profiles/catalog.h"
#include "app/features/profiles/profiles_errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kestrove {
namespace {

// Binary mode keeps line endings as they are, which the byte-for-byte comparisons rely on. A file
// that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs first: two threads loading the catalog at once both get the same record.
TEST(ProfileCatalog, FirstLoadFromTwoThreadsAgrees) {
    // Each thread writes only its own slot, and the slots are read after both joins, so the test
    // adds no data race of its own. A failed lookup leaves its slot null.
    const PrinterProfile* seen[2] = {nullptr, nullptr};
    std::thread a([&] { if (auto p = lookup_profile("REFERENCE")) seen[0] = *p; });
    std::thread b([&] { if (auto p = lookup_profile("REFERENCE")) seen[1] = *p; });
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    // Compares addresses, not contents: two equal copies of the record would fail. With the null
    // check above, it also proves that the second lookup succeeded.
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(ProfileCatalog, EmbeddedPackIsTheCommittedPackAndLoads) {
    const std::string committed = read_file(KESTROVE_SOURCE_DIR "/tools/catalog/profiles.json");
    // A change to the pack shows up here as a plain number, next to the comparison of the full
    // texts. This size and the profile count below must be updated whenever the pack changes.
    EXPECT_EQ(embedded_profile_pack().size(), 88730u);
    EXPECT_EQ(embedded_profile_pack(), committed);
    auto pack = load_profile_catalog();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ((*pack)->profiles.size(), 32u);
}

TEST(ProfileCatalog, GeneratorReproducesThePackByteForByte) {
#ifdef _WIN32
    GTEST_SKIP() << "the generator is a Python script: the Linux build runs this check";
#endif
    const std::string out = ::testing::TempDir() + "/regenerated-profiles.json";
    const std::string command = "python3 " KESTROVE_SOURCE_DIR "/tools/catalog/generate_pack.py '" + out + "'";
    // Stops here if the script fails, since the comparison below would then read a missing or
    // partial file.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(out), embedded_profile_pack());
    std::remove(out.c_str());
}

TEST(ProfileCatalog, ListsIdsInByteOrder) {
    auto ids = list_profile_ids();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 32u);
    EXPECT_EQ(ids->front(), "AF-240");
    EXPECT_EQ((*ids)[1], "CT-S651");
    EXPECT_EQ(ids->back(), "ZJ-5870");
    const auto at = std::find(ids->begin(), ids->end(), "RP-F10-80mm");
    // The next lines step forward from this position, so it must not be the end of the list.
    ASSERT_NE(at, ids->end());
    // Byte order puts "SRP-S300" before "Sunmi-V2" because "R" (0x52) is less than "u" (0x75).
    EXPECT_EQ(*(at + 1), "SRP-S300");
    EXPECT_EQ(*(at + 2), "Sunmi-V2");
    EXPECT_EQ(*(at + 3), "T-1");
}

TEST(ProfileCatalog, LooksUpByExactBytes) {
    ProfileLookup found = get_profile("REFERENCE");
    ASSERT_TRUE(std::holds_alternative<ProfileFound>(found));
    const PrinterProfile& reference = *std::get<ProfileFound>(found).profile;
    EXPECT_EQ(reference.vendor, "Kestrove");
    // The cutter is optional, as the null in AF-240's canonical form below shows, so it is checked
    // before it is read.
    ASSERT_TRUE(reference.cutter);
    EXPECT_EQ(reference.cutter->print_head_to_cutter_dots, 80u);
    EXPECT_EQ(reference.code_pages.size(), 27u);
    EXPECT_EQ(reference.code_pages.at(26), "CP1258");
    // Lookup neither folds case nor trims spaces, and the result hands back the id exactly as it
    // was asked for.
    for (const std::string id : {"reference", " REFERENCE", "REFERENCE "}) {
        ProfileLookup missing = get_profile(id);
        ASSERT_TRUE(std::holds_alternative<ProfileNotFound>(missing)) << id;
        EXPECT_EQ(std::get<ProfileNotFound>(missing).id, id);
    }
    // The two lookups report a miss differently: get_profile returns a ProfileNotFound
    // alternative, lookup_profile an UnknownProfile error.
    auto unknown = lookup_profile("reference");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<profiles_error::UnknownProfile>());
}

TEST(ProfileCatalog, CanonicalFormOfAf240) {
    // Key order, the absence of spaces and the explicit null are all part of the form, so changing
    // any of them changes the digests. The digest itself is not among the fields, which is what
    // lets it be computed from this text.
    constexpr std::string_view kExpected =
        R"({"schema_version":1,"id":"AF-240","source":{"type":"upstream_default"},"geometry":{"printable_width_dots":100,"dpi_x":203,"dpi_y":203},"cutter":null,"motion":{"horizontal_units_per_inch":203,"vertical_units_per_inch":203},"column_bit_image":{"eight_dot_vertical_pitch_dots":3},"commands":{"esc_backslash_negative":"apply","esc_dollar_after_printable_data":"apply","esc_j":"feed","gs_v_0_following_lf":"feed","gs_v_function_b_full":"feed","gs_v_function_b_partial":"feed"},"defaults":{"line_spacing_dots":30,"code_page":0,"international_character_set":0,"carriage_return":"ignored"},"fonts":{"a":{"cell_width_dots":5,"cell_height_dots":24,"baseline_dots":20},"b":{"cell_width_dots":9,"cell_height_dots":17,"baseline_dots":14}},"features":{"barcodes":{"function_a":[],"function_b":[]},"bitImageColumn":false,"bitImageRaster":false,"graphics":false,"paperFullCut":false,"paperPartCut":false,"pulseStandard":false,"qrCode":false},"code_pages":{"0":"OXHOO-EUROPEAN"},"vendor":"Oxhoo","model":"AF-240 Customer Display","paper_width_tenths_mm":1200})";
    ProfileLookup found = get_profile("AF-240");
    ASSERT_TRUE(std::holds_alternative<ProfileFound>(found));
    EXPECT_EQ(canonical_profile_json(*std::get<ProfileFound>(found).profile), kExpected);
}

TEST(ProfileCatalog, CanonicalStringEscapes) {
    PrinterProfile p;
    // The length counts bytes: 14 single characters and the two bytes of the UTF-8 letter at the
    // end.
    p.model = std::string("a\"b\\c/\x01\x1f\x7f\b\t\n\f\r\xc3\xa9", 16);
    const std::string json = canonical_profile_json(p);
    EXPECT_NE(json.find(R"("model":"a\"b\\c/\u0001\u001f)" "\x7f" R"(\b\t\n\f\r)" "\xc3\xa9\""), std::string::npos)
        << json;
}

// The program's profiles come from the tables the build wrote: they are the embedded pack as the
// catalog reads it, field for field and digest for digest, and each one's canonical form has its
// digest.
TEST(ProfileCatalog, TablesAreTheCheckedPack) {
    // This route starts from the text, the next one from the compiled tables. The loaded catalog
    // is compared last, so all three must hold the same profiles.
    auto parsed = parse_and_verify_profile_pack(embedded_profile_pack());
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto built = built_in_profile_pack();
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->schema_version, parsed->schema_version);
    EXPECT_EQ(built->profiles, parsed->profiles);
    for (const auto& [id, profile] : built->profiles) {
        EXPECT_EQ(id, profile.id);
        auto hash = canonical_profile_hash(profile);
        ASSERT_TRUE(hash) << id;
        EXPECT_EQ(*hash, profile.canonical_profile_sha256) << id;
    }
    auto loaded = load_profile_catalog();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ((*loaded)->profiles, built->profiles);
}

// Reformatting the text (indentation, key order, "10" before "9") keeps every digest valid.
TEST(ProfileCatalog, DigestsDependOnValuesNotText) {
    const auto reordered = nlohmann::json::parse(embedded_profile_pack()).dump(4);  // keys sorted
    // Makes sure the text really changed; parsing the same bytes again would prove nothing about
    // formatting.
    ASSERT_NE(reordered, embedded_profile_pack());
    auto pack = parse_and_verify_profile_pack(reordered);
    EXPECT_TRUE(pack) << pack.error().message();
}

// The embedded pack with one edit inside one profile's text.
std::string tampered(std::string_view id, std::string_view from, std::string_view to) {
    std::string text(embedded_profile_pack());
    // The line break and four spaces match only the profile's key in the pack's own layout, not
    // the same id used as a value elsewhere.
    const auto start = text.find("\n    \"" + std::string(id) + "\": {");
    EXPECT_NE(start, std::string::npos) << id;
    // The first match after the key is the one replaced, and the search does not stop at the
    // profile's end, so `from` must occur in that profile. "cell_height_dots": 17 reaches font b
    // because font a has 24.
    const auto at = text.find(from, start);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT lets the function carry on after a failed search, and replacing at npos would throw.
    // An empty `from` and `to` leave the pack unchanged.
    if (start != std::string::npos && at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One altered pack and the error it must give. A message ending in ", got " is matched as a
// prefix, because the digest after it is not known in advance.
struct TamperCase {
    std::string name;
    std::string text;
    std::string message;
};

TEST(ProfileCatalog, TamperedPackFailsWithTheRuleMessage) {
    const std::string digest =
        std::get<ProfileFound>(get_profile("REFERENCE")).profile->canonical_profile_sha256;
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Two fields are wrong at once, yet only the width is expected in the message, which fixes the
    // order of the checks. The second edit is done by hand because the helper starts from the
    // original pack; 12 is the length of "dpi_x": 203 with its quotes.
    std::string both_zero = tampered("REFERENCE", "\"printable_width_dots\": 576", "\"printable_width_dots\": 0");
    both_zero.replace(both_zero.find("\"dpi_x\": 203", both_zero.find("\"REFERENCE\": {")), 12, "\"dpi_x\": 0");
    const std::string invalid = "canonical profile is invalid: ";
    // Rules are checked before the digest, so an edit that breaks a rule reports the rule although
    // its digest is wrong too. Character sets 18 and 17 show both sides: 18 breaks the rule, 17
    // passes it and fails on the digest. The pack schema case overwrites 19 characters from
    // position 4, just after the opening brace, line break and two spaces.
    std::vector<TamperCase> cases = {
        {"zero width and dpi_x", both_zero,
         invalid + "profile field geometry.printable_width_dots must be greater than zero"},
        {"baseline on the cell edge", tampered("TM-T88V", "\"baseline_dots\": 20", "\"baseline_dots\": 24"),
         invalid + "fonts.a baseline 24 must be inside its 24-dot-high cell"},
        {"character set 18", tampered("REFERENCE", "\"international_character_set\": 0", "\"international_character_set\": 18"),
         invalid + "unsupported default international character set 18"},
        {"character set 17 passes the rule, not the digest",
         tampered("REFERENCE", "\"international_character_set\": 0", "\"international_character_set\": 17"),
         "canonical profile hash mismatch: expected " + digest + ", got "},
        {"default code page", tampered("T-1", "\"code_page\": 0", "\"code_page\": 7"),
         invalid + "default code page 7 does not exist in the imported printer profile"},
        {"code_93 in function A", tampered("REFERENCE", "\"function_a\": [", "\"function_a\": [\"code_93\","),
         invalid + "barcode system Code93 has no GS k Function A command number"},
        {"cut without cutter", tampered("AF-240", "\"paperPartCut\": false", "\"paperPartCut\": true"),
         invalid + "a profile with a paper-cut capability must define cutter geometry"},
        {"upper-case digest", tampered("REFERENCE", digest, upper),
         "canonical profile hash mismatch: expected " + upper + ", got " + digest},
        {"key and id differ", tampered("TM-T88V", "\"id\": \"TM-T88V\"", "\"id\": \"TM-T88IV\""),
         "profile pack contains key \"TM-T88V\" for profile \"TM-T88IV\""},
        {"profile schema 2", tampered("REFERENCE", "\"schema_version\": 1", "\"schema_version\": 2"),
         "unsupported canonical profile schema version 2"},
        {"pack schema 2", tampered("AF-240", "", "").replace(4, 19, "\"schema_version\": 2"),
         "unsupported canonical profile schema version 2"},
        {"unreadable", std::string(embedded_profile_pack().substr(0, 1000)), "invalid canonical profile JSON"},
    };
    // Fields that must be greater than zero, each set to zero in one profile: profile, field, its text.
    const std::tuple<const char*, std::string, std::string> zeroed[] = {
        {"REFERENCE", "geometry.dpi_x", "\"dpi_x\": 203"},
        {"T-1", "fonts.b.cell_height_dots", "\"cell_height_dots\": 17"},
        {"REFERENCE", "cutter.print_head_to_cutter_dots", "\"print_head_to_cutter_dots\": 80"},
    };
    // Keeps the text up to and including the colon and space, then adds the zero: "dpi_x": 203
    // becomes "dpi_x": 0.
    for (const auto& [id, field, text] : zeroed)
        cases.push_back({"zero " + field, tampered(id, text, text.substr(0, text.find(": ") + 2) + "0"),
                         invalid + "profile field " + field + " must be greater than zero"});
    for (const auto& c : cases) {
        auto pack = parse_and_verify_profile_pack(c.text);
        ASSERT_FALSE(pack) << c.name;
        const std::string message = pack.error().message();
        if (c.message.ends_with(", got ")) {
            EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
            // A SHA-256 digest is 64 hex digits, so this checks that one follows the prefix and
            // nothing else does.
            EXPECT_EQ(message.size(), c.message.size() + 64) << c.name;
        } else {
            // The upper-case case can name both digests: the profile's values are untouched, so
            // the computed one is still the original, and the comparison is case-sensitive.
            EXPECT_EQ(message, c.message) << c.name;
        }
    }
}

TEST(ProfileCatalog, Function_BMayHoldAnySystem) {
    // code_93 in function_b is not a rule violation; only the digest then differs.
    auto pack = parse_and_verify_profile_pack(
        tampered("TM-T88V", "\"function_b\": [", "\"function_b\": [\"code_128_auto\","));
    ASSERT_FALSE(pack);
    // The kind separates a digest failure from a broken rule without spelling out either digest.
    EXPECT_EQ(pack.error().kind(), ProfileCatalogError::Kind::HashMismatch);
}

#ifdef KESTROVE_PROFILE_TABLES_TOOL
// The build's check: the tool writes the tables the program was built with from the committed
// pack, and refuses an altered pack with the catalog's message, writing nothing.
TEST(ProfileCatalog, TheBuildRefusesAPackThatFailsACheck) {
    const std::string dir = ::testing::TempDir();
    const std::string tables = dir + "/profile-tables.h", err = dir + "/profile-tables.err";
    const std::string tool = KESTROVE_PROFILE_TABLES_TOOL;
    // Clears any file left by an earlier run, so the comparison below can only read what this run
    // wrote.
    std::remove(tables.c_str());
    ASSERT_EQ(std::system(("'" + tool + "' " KESTROVE_SOURCE_DIR "/tools/catalog/profiles.json '" + tables + "'").c_str()), 0);
    EXPECT_EQ(read_file(tables), read_file(KESTROVE_PROFILE_TABLES_OUTPUT));

    // One pack breaks a rule; the other holds a valid but different model name, which only the
    // digest can catch. Its message stops before the digests, as it is searched for within the
    // tool's output.
    const std::pair<std::string, std::string> cases[] = {
        {tampered("REFERENCE", "\"dpi_x\": 203", "\"dpi_x\": 0"),
         "canonical profile is invalid: profile field geometry.dpi_x must be greater than zero"},
        {tampered("TM-T88V", "\"model\": \"TM-T88V\"", "\"model\": \"TM-T88W\""), "canonical profile hash mismatch: expected "},
    };
    for (const auto& [text, message] : cases) {
        const std::string pack = dir + "/altered-profiles.json";
        // The unnamed stream closes at the end of this statement, so the whole pack is on disk
        // before the tool reads it.
        std::ofstream(pack, std::ios::binary) << text;
        // The successful run above left a tables file behind. Without this removal, the check that
        // nothing was written would find that old file.
        std::remove(tables.c_str());
        // Error output goes to a file so that the message can be read back; the quotes keep paths
        // with spaces in one piece.
        const int status = std::system(("'" + tool + "' '" + pack + "' '" + tables + "' 2>'" + err + "'").c_str());
        EXPECT_NE(status, 0) << message;
        EXPECT_NE(read_file(err).find(message), std::string::npos) << read_file(err);
        EXPECT_FALSE(std::ifstream(tables).good()) << message;
        std::remove(pack.c_str());
    }
    // Only the error file is left to remove: the tables file was deleted before the last run,
    // which must not write a new one.
    std::remove(err.c_str());
}
#endif

}  // namespace
}  // namespace kestrove

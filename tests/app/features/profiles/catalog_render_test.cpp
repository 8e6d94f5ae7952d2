// Every sample stream on every catalog profile: its rendered result or its exact error, never a crash;
// and the catalog profiles' own column bit image pitches.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>

#include "app/features/profiles/catalog.h"
#include "render/render.h"
#include "tests/render/graphics_checks.h"
#include "tests/support/samples.h"

namespace kestrove::render {
namespace {

// One stream's outcome: "renders N sheet(s)" or the error message.
template <class R>
std::string outcome(const R& r) {
    // The whole message is the outcome, byte offset included, so an error that moves to another
    // offset counts as a different outcome.
    if (!r) return r.error().message();
    return "renders " + std::to_string(r->sheets.size()) + " sheet(s)";
}

// The profiles without GS ( L graphics.
const std::vector<std::string> kNoGraphics = {"AF-240",   "KR-306",   "NT-5890K", "OCD-100", "OCD-300", "P822D",
                                              "POS-5890", "Sunmi-V2", "TM-U220",  "TM-U220B", "ZJ-5870"};

// A stream's outcomes when the profiles in `ids` lack the command `what` at `offset` and every
// other profile gives `others`.
std::vector<std::string> lacking(const std::string& what, int offset, const std::vector<std::string>& ids,
                                 const std::string& others) {
    // The list must match a summary that comes out of sorted maps, so `ids` has to be in byte
    // order and `others` has to sort last. It does for the entries below: the command names start
    // with "G", the other outcomes with a lower-case letter. The quote that closes an id sorts
    // before a letter, which puts TM-U220 ahead of TM-U220B.
    std::vector<std::string> out;
    // The message names the profile, so no two profiles can share one and the count is 1 for each.
    for (const std::string& id : ids)
        out.push_back(what + " is not supported by printer profile \"" + id + "\" at byte offset " +
                      std::to_string(offset) + " x1");
    // `others` brings its own count, which is the 32 catalog profiles less the ids listed: 7 ids
    // for barcode.bin leave x25, 11 for graphics.bin leave x21.
    out.push_back(others);
    return out;
}

// Each stream's outcomes over the whole catalog: every distinct outcome with the number of
// profiles that give it.
const std::map<std::string, std::vector<std::string>> kCatalogOutcomes = {
    {"barcode.bin",
     lacking("GS k Code 39", 42, {"AF-240", "OCD-100", "OCD-300", "POS-5890", "TM-U220", "TM-U220B", "ZJ-5870"},
             R"(invalid barcode parameter module_width=1 at byte offset 180 x25)")},
    {"bit-image.bin",
     lacking("GS v 0 raster bit image", 164, {"AF-240", "OCD-100", "OCD-300", "TM-U220", "TM-U220B"},
             R"(renders 1 sheet(s) x27)")},
    {"character-encodings.bin",
     {R"(bundled font has no glyph for '\u{81}' at byte offset 703 x1)",
      R"(bundled font has no glyph for '\u{8d}' at byte offset 226 x2)",
      R"(unsupported code page 0 (OXHOO-EUROPEAN) at byte offset 71 x1)",
      R"(unsupported code page 1 (<not present in printer profile>) at byte offset 1101 x1)",
      R"(unsupported code page 1 (CP932) at byte offset 1104 x7)",
      R"(unsupported code page 14 (<not present in printer profile>) at byte offset 223 x13)",
      R"(unsupported code page 16 (Unknown) at byte offset 459 x1)",
      R"(unsupported code page 2 (<not present in printer profile>) at byte offset 80 x3)",
      R"(unsupported code page 2 (CP932) at byte offset 83 x1)",
      R"(unsupported code page 33 (<not present in printer profile>) at byte offset 808 x2)"}},
    {"character-tables.bin",
     {R"(unsupported code page 1 (CP932) at byte offset 392 x13)",
      R"(unsupported code page 1 (KATAKANA) at byte offset 392 x4)",
      R"(unsupported code page 1 (Unknown) at byte offset 392 x1)",
      R"(unsupported code page 2 (CP932) at byte offset 583 x1)",
      R"(unsupported code page 255 (<not present in printer profile>) at byte offset 2 x13)"}},
    {"demo.bin",
     {R"(unsupported ESC/POS command ESC 0x65 at byte offset 29 x32)"}},
    {"graphics.bin",
     lacking("GS ( L graphics", 2, kNoGraphics, R"(renders 1 sheet(s) x21)")},
    {"margins-and-spacing.bin",
     {R"(renders 1 sheet(s) x32)"}},
    {"pdf417-code.bin",
     {R"(invalid QR parameter cn=48 at byte offset 25 x32)"}},
    {"qr-code.bin",
     lacking("GS ( k QR code", 21, {"AF-240", "OCD-100", "OCD-300", "POS-5890", "TH230", "TM-U220", "TM-U220B", "ZJ-5870"},
             R"(unsupported QR model 49 at byte offset 1310 x24)")},
    {"receipt-with-logo.bin",
     lacking("GS ( L graphics", 5, kNoGraphics, R"(renders 1 sheet(s) x21)")},
    {"text-size.bin",
     {R"(renders 1 sheet(s) x32)"}},
    {"unifont-print-buffer.bin",
     {R"(unsupported ESC/POS command ESC 0x25 at byte offset 5 x32)"}},
};

TEST(CatalogRender, EverySampleOnEveryProfileRendersOrFailsCleanly) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    const auto ids = list_profile_ids();
    ASSERT_TRUE(ids) << ids.error();
    const auto samples = kestrove::testing::sample_streams();
    // Stream name, then outcome text, then the number of profiles that gave it. Sorted maps keep
    // the summary independent of the order in which profiles are visited.
    std::map<std::string, std::map<std::string, int>> seen;
    for (const std::string& id : *ids) {
        auto profile = lookup_profile(id);
        ASSERT_TRUE(profile);
        for (const auto& [name, input] : samples) {
            auto r = render(input, **profile, standard_render_options(validate_render_scale(1).value(), false));
            if (r) {
                // A PNG file opens with an 8-byte signature, so a longer one holds more than the
                // bare signature.
                for (const auto& sheet : r->sheets) EXPECT_GT(sheet.png.size(), 8u);
                EXPECT_EQ(r->profile_id, id);
            }
            // A missing entry starts at zero. Errors are tallied like renders and do not fail the
            // test here; the comparison at the end decides whether they were expected.
            ++seen[name][outcome(r)];
        }
    }
    std::map<std::string, std::vector<std::string>> summary;
    for (const auto& [name, outcomes] : seen)
        for (const auto& [text, count] : outcomes) summary[name].push_back(text + " x" + std::to_string(count));
    // Both maps must match as a whole, so a new sample stream without an entry fails too. The
    // counts of an entry add up to 32, as in character-tables.bin: 13 + 4 + 1 + 1 + 13.
    EXPECT_EQ(summary, kCatalogOutcomes);
}

// The serve settings (scale 3, anti-aliasing) change how a stream looks, never whether it
// renders: each stream gives the same outcome as at scale 1.
TEST(CatalogRender, ReferenceProfileAtServeSettings) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    auto profile = lookup_profile("REFERENCE");
    ASSERT_TRUE(profile);
    for (const auto& [name, input] : kestrove::testing::sample_streams()) {
        auto serve = render(input, **profile, standard_render_options(validate_render_scale(3).value(), true));
        auto plain = render(input, **profile, standard_render_options(validate_render_scale(1).value(), false));
        // For errors this compares the full messages, for renders only the number of sheets.
        EXPECT_EQ(outcome(serve), outcome(plain)) << name;
        // Stopping at the shorter list avoids reading past its end; a difference in sheet count
        // has already been reported by the outcome check.
        if (serve && plain)
            for (std::size_t i = 0; i < serve->sheets.size() && i < plain->sheets.size(); ++i) {
                // Width grows exactly with the scale: a surface 100 subpixels wide at scale 1 must
                // be 300 wide at scale 3.
                EXPECT_EQ(serve->sheets[i].surface.width_subpixels(), 3 * plain->sheets[i].surface.width_subpixels()) << name;
            }
    }
}

// Runs the shared column mode checks against the catalog's real records, so that each profile is
// held to the pitch in its own data.
TEST(ColumnBitImage, EveryCatalogProfileUsesItsOwnPitch) {
    auto ids = list_profile_ids();
    ASSERT_TRUE(ids.has_value()) << ids.error();
    std::set<std::uint32_t> pitches;
    for (const std::string& id : *ids) {
        const auto found = get_profile(id);
        ASSERT_TRUE(std::holds_alternative<ProfileFound>(found)) << id;
        const PrinterProfile& profile = *std::get<ProfileFound>(found).profile;
        // Profiles without column bit images, such as AF-240, have nothing to check. Leaving
        // before the insert keeps their pitch out of the set.
        if (!profile.features.bit_image_column) continue;
        // Adds the profile id to failures reported inside the helper, which would otherwise not
        // say which profile was being checked.
        SCOPED_TRACE(id);
        pitches.insert(profile.column_bit_image.eight_dot_vertical_pitch_dots);
        testing::check_column_modes(profile, 1);
    }
    // If every profile had been skipped, the loop would pass without checking anything; an empty
    // set exposes that.
    EXPECT_FALSE(pitches.empty());
}

}  // namespace
}  // namespace kestrove::render

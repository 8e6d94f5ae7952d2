/*
 * Checks how the built-in catalog is searched and how the results are shown: as a table, a detail
 * view, JSON and the choices of the interactive finder. The functions are called directly, and the
 * data goes from search_profiles() or get_profile() as summaries into the formatting functions.
 * The expected texts hold real catalog rows and counts, so adding or changing a profile means
 * updating them here. Whole strings are compared where the layout matters, and fragments where a
 * single rule is tested.
 */
#include "app/features/profiles/profile_table.h"
#include "app/features/profiles/search.h"

#include "app/features/profiles/catalog.h"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

std::vector<std::string> ids_of(const std::vector<ProfileSummary>& summaries) {
    std::vector<std::string> ids;
    for (const auto& s : summaries) ids.push_back(s.id);
    return ids;
}

// A failed search is recorded here and yields an empty list, so a caller that indexes into the
// result must check its size first, as the choices test does with a fatal assertion.
std::vector<ProfileSummary> all_profiles() {
    auto all = search_profiles({});
    EXPECT_TRUE(all);
    return all ? *all : std::vector<ProfileSummary>{};
}

// For an id that is not in the catalog std::get throws, which fails the calling test. Use it with
// known ids.
ProfileSummary summary_of(std::string_view id) {
    return profile_summary(*std::get<ProfileFound>(get_profile(id)).profile);
}

// Every row agrees with the catalog's table of profiles.
constexpr std::string_view kFullTable =
    "PROFILE         VENDOR          MODEL                            CAL  PAPER  PRINT  DOTS  DPI  CUT  BC   QR\n"
    "AF-240          Oxhoo           AF-240 Customer Display          ~    120.0  12.5   100   203  –    –    –\n"
    "CT-S651         Citizen         CT-S651                          ~    80.0   80.1   640   203  –    A·B  ✓\n"
    "ITPP047         Munbyn          ITPP047                          ~    80.0   64.1   512   203  –    A·B  ✓\n"
    "KR-306          Kefar           KR-306                           ~    72.0   72.1   576   203  –    A·B  ✓\n"
    "NT-5890K        Netum           NT-5890K                         ✓    57.5   48.0   384   203  –    A·B  ✓\n"
    "NT-80-V-UL      Netum           80-V-UL                          ~    80.0   72.1   576   203  –    A·B  ✓\n"
    "OCD-100         Aures           OCD-100 Customer Display         ~    180.0  12.5   100   203  –    –    –\n"
    "OCD-300         Aures           OCD-300 Customer Display         ~    130.2  30.0   240   203  –    –    –\n"
    "P822D           PBM             P822D                            ~    79.5   72.1   576   203  –    A·B  ✓\n"
    "POS-5890        Zjiang          POS5890 Series                   ~    57.5   48.0   384   203  –    –    –\n"
    "REFERENCE       Kestrove        Reference                        ○    80.0   72.1   576   203  ✓    A·B  ✓\n"
    "RP-F10-58mm     Seiko           RP-F10                           ~    54.0   54.1   432   203  –    A·B  ✓\n"
    "RP-F10-80mm     Seiko           RP-F10                           ~    72.0   72.1   576   203  –    A·B  ✓\n"
    "SRP-S300        Bixolon         SRP-S300                         ~    80.0   80.1   640   203  –    A·B  ✓\n"
    "Sunmi-V2        Sunmi           Sunmi V2                         ~    57.5   48.0   384   203  –    A·B  ✓\n"
    "T-1             Metapace        T-1                              ~    80.0   71.1   504   180  –    A·B  ✓\n"
    "TH230           Wincor Nixdorf  TH230                            ~    72.0   72.1   576   203  –    A·B  –\n"
    "TH230Plus       Wincor Nixdorf  TH230+                           ~    72.0   72.1   576   203  –    A·B  ✓\n"
    "TM-L90          Epson           TM-L90                           ~    80.0   72.1   576   203  –    A·B  ✓\n"
    "TM-P80          Epson           TM-P80                           ~    72.0   72.1   576   203  –    A·B  ✓\n"
    "TM-P80-42col    Epson           TM-P80 (42 column mode)          ~    63.6   68.3   546   203  –    A·B  ✓\n"
    "TM-T20II        Epson           TM-T20II                         ~    72.0   72.1   576   203  –    A·B  ✓\n"
    "TM-T20II-42col  Epson           TM-T20II (42 column mode)        ~    68.3   68.3   546   203  –    A·B  ✓\n"
    "TM-T88II        Epson           TM-T88II                         ~    72.0   72.2   512   180  –    A·B  ✓\n"
    "TM-T88III       Epson           TM-T88III                        ~    80.0   72.2   512   180  –    A·B  ✓\n"
    "TM-T88IV        Epson           TM-T88IV                         ~    80.0   72.2   512   180  –    A·B  ✓\n"
    "TM-T88IV-SA     Epson           TM-T88IV South Asia              ~    80.0   72.2   512   180  –    A·B  ✓\n"
    "TM-T88V         Epson           TM-T88V                          ~    80.0   72.2   512   180  –    A·B  ✓\n"
    "TM-U220         Epson           TM-U220                          ~    63.4   50.0   400   203  –    –    –\n"
    "TM-U220B        Epson           TM-U220B                         ~    63.4   50.0   400   203  –    –    –\n"
    "TSP600          Star Micronics  TSP600 Series                    ~    72.0   72.1   576   203  –    A·B  ✓\n"
    "ZJ-5870         ZiJiang         ZJ-5870 Thermal Receipt Printer  ~    48.0   48.0   384   203  –    –    –\n"
    "\n"
    "CAL: ✓ calibrated · ~ synthesized · ○ virtual   PAPER/PRINT mm, DOTS printable";

TEST(ProfileTable, ListsEveryProfile) {
    // The comparison covers order, widths and the missing line break at the end, which the command
    // adds itself. Padding has to count characters and not bytes: the dash takes three bytes in
    // UTF-8, but is followed by four spaces like any single character in a column three wide with
    // a gap of two.
    EXPECT_EQ(format_profile_table(all_profiles()), kFullTable);
}

TEST(ProfileTable, WidthsFollowTheRowsShown) {
    ProfileFilter seiko;
    seiko.vendor = "seiko";
    auto rows = search_profiles(seiko);
    ASSERT_TRUE(rows);
    // A column is as wide as its widest cell or its heading, whichever is longer. VENDOR (6) is
    // wider than Seiko (5), while RP-F10 (6) is wider than MODEL (5). In the full table the model
    // column grows to 31 for the longest name, so widths cannot be fixed numbers.
    EXPECT_EQ(format_profile_table(*rows),
              "PROFILE      VENDOR  MODEL   CAL  PAPER  PRINT  DOTS  DPI  CUT  BC   QR\n"
              "RP-F10-58mm  Seiko   RP-F10  ~    54.0   54.1   432   203  \u2013    A\u00B7B  \u2713\n"
              "RP-F10-80mm  Seiko   RP-F10  ~    72.0   72.1   576   203  \u2013    A\u00B7B  \u2713\n"
              "\n"
              "CAL: \u2713 calibrated \u00B7 ~ synthesized \u00B7 \u25CB virtual   PAPER/PRINT mm, DOTS printable");
}

TEST(ProfileSearch, Filters) {
    // An empty optional leaves that filter out, so the cases below can combine the three freely. A
    // failed search is recorded and gives an empty list.
    const auto search = [](std::optional<std::string> vendor, std::optional<std::string> text,
                           std::optional<CalibrationProvenance> source) {
        auto found = search_profiles(ProfileFilter{std::move(vendor), std::move(text), source});
        EXPECT_TRUE(found);
        return found ? ids_of(*found) : std::vector<std::string>{};
    };
    using V = std::vector<std::string>;
    // The catalog spells this vendor Epson, so the count of 12 also shows that case is ignored.
    EXPECT_EQ(search("EPSON", {}, {}).size(), 12u);
    EXPECT_EQ(search("", {}, {}).size(), 32u);
    EXPECT_EQ(search({}, "t88", {}), (V{"TM-T88II", "TM-T88III", "TM-T88IV", "TM-T88IV-SA", "TM-T88V"}));
    EXPECT_EQ(search({}, "reference", {}), V{"REFERENCE"});
    // The words occur in the model names and not in the ids, so the text search has to look at
    // both, again ignoring case.
    EXPECT_EQ(search({}, "customer DISPLAY", {}), (V{"AF-240", "OCD-100", "OCD-300"}));
    EXPECT_EQ(search({}, {}, CalibrationProvenance::Virtual), V{"REFERENCE"});
    EXPECT_EQ(search({}, {}, CalibrationProvenance::Calibrated), V{"NT-5890K"});
    // Filters narrow each other: there are Epson profiles and there is a calibrated one, but none
    // is both. The result is an empty list and not an error.
    EXPECT_EQ(search("epson", {}, CalibrationProvenance::Calibrated), V{});
    // The vendor filter takes a part of the name, here from Wincor Nixdorf. "230+" is found in the
    // model TH230+, since the id spells the sign out as Plus, and it leaves out the plain TH230 of
    // the same vendor.
    EXPECT_EQ(search("nix", "230+", {}), V{"TH230Plus"});
}

TEST(ProfileDetails, DetailViewOfReference) {
    const ProfileSummary reference = summary_of("REFERENCE");
    // The digest is taken from the summary, so the test fixes where it appears and not its value.
    // The other figures are written out. The text ends without a line break.
    EXPECT_EQ(format_profile_details(reference),
              "REFERENCE \u2014 Kestrove Reference\n"
              "source:           virtual \u25CB\n"
              "sha256:           " + reference.canonical_profile_sha256 + "\n"
              "\n"
              "paper width:      80.0 mm\n"
              "printable width:  72.1 mm (576 dots)\n"
              "resolution:       203 x 203 dpi\n"
              "\n"
              "font a:           12x24 dots, baseline 20\n"
              "font b:           9x17 dots, baseline 14\n"
              "\n"
              "code pages:       27\n"
              "\n"
              "graphics:         yes\n"
              "cut:              full yes \u00B7 partial yes\n"
              "qr code:          yes\n"
              "drawer pulse:     yes\n"
              "barcodes (a):     upc_a, upc_e, ean_13, ean_8, code_39, itf, codabar\n"
              "barcodes (b):     upc_a, upc_e, ean_13, ean_8, code_39, itf, codabar, code_93, code_128, gs1_128, "
              "gs1_databar_omnidirectional, gs1_databar_truncated, gs1_databar_limited, gs1_databar_expanded, "
              "code_128_auto");
    const std::string af240 = format_profile_details(summary_of("AF-240"));
    // An empty set is written as none, so the label is not left without a value. The line breaks
    // in the pattern tie the labels to the start of their lines.
    EXPECT_NE(af240.find("\nbarcodes (a):     none\nbarcodes (b):     none"), std::string::npos) << af240;
    EXPECT_NE(af240.find("\ncut:              full no \u00B7 partial no\n"), std::string::npos);
}

TEST(ProfileDetails, JsonOfAf240) {
    const ProfileSummary af240 = summary_of("AF-240");
    // Fixes the member order and the number format: a whole width keeps its decimal (120.0), while
    // the computed one has full double precision, 100 x 25.4 / 203. Empty arrays stay on one line.
    // Code pages are given as a count, not listed.
    EXPECT_EQ(profile_details_json(af240),
              "{\n"
              "  \"id\": \"AF-240\",\n"
              "  \"vendor\": \"Oxhoo\",\n"
              "  \"model\": \"AF-240 Customer Display\",\n"
              "  \"source\": \"synthesized\",\n"
              "  \"paper_width_mm\": 120.0,\n"
              "  \"printable_width_mm\": 12.51231527093596,\n"
              "  \"printable_width_dots\": 100,\n"
              "  \"dpi_x\": 203,\n"
              "  \"dpi_y\": 203,\n"
              "  \"fonts\": {\n"
              "    \"a\": {\n"
              "      \"cell_width_dots\": 5,\n"
              "      \"cell_height_dots\": 24,\n"
              "      \"baseline_dots\": 20\n"
              "    },\n"
              "    \"b\": {\n"
              "      \"cell_width_dots\": 9,\n"
              "      \"cell_height_dots\": 17,\n"
              "      \"baseline_dots\": 14\n"
              "    }\n"
              "  },\n"
              "  \"features\": {\n"
              "    \"barcodes\": {\n"
              "      \"function_a\": [],\n"
              "      \"function_b\": []\n"
              "    },\n"
              "    \"graphics\": false,\n"
              "    \"paper_full_cut\": false,\n"
              "    \"paper_part_cut\": false,\n"
              "    \"qr_code\": false,\n"
              "    \"pulse_standard\": false\n"
              "  },\n"
              "  \"code_page_count\": 1,\n"
              "  \"canonical_profile_sha256\": \"" + af240.canonical_profile_sha256 + "\"\n"
              "}");
}

TEST(ProfileDetails, JsonOfReferenceAndLists) {
    const std::string reference = profile_details_json(summary_of("REFERENCE"));
    // 576 x 25.4 / 203 gives 72.0709..., while the table rounds the same value to 72.1.
    EXPECT_NE(reference.find("\"paper_width_mm\": 80.0,\n  \"printable_width_mm\": 72.07093596059113,"),
              std::string::npos);
    // An array with members puts them on separate lines, two spaces deeper than its name, unlike
    // the empty arrays of AF-240.
    EXPECT_NE(reference.find("\"function_a\": [\n        \"upc_a\",\n        \"upc_e\","), std::string::npos);
    EXPECT_EQ(profile_details_json_list({}), "[]");
    // T-1 is passed first although AF-240 sorts before it, so this also shows that the list keeps
    // the order it is given. Inside the array the objects are indented by two more spaces than
    // when printed alone.
    const std::string list = profile_details_json_list({summary_of("T-1"), summary_of("AF-240")});
    EXPECT_TRUE(list.starts_with("[\n  {\n    \"id\": \"T-1\",\n")) << list;
    EXPECT_NE(list.find("\n  },\n  {\n    \"id\": \"AF-240\","), std::string::npos);
    EXPECT_TRUE(list.ends_with("\"\n  }\n]"));
}

TEST(ProfileChoices, FinderOrderAndLabels) {
    const auto choices = profile_choices(all_profiles());
    // Fatal, because the lines below index up to 31 and would read past the end of a shorter list.
    ASSERT_EQ(choices.size(), 32u);
    const auto labels = profile_choice_labels(choices);
    EXPECT_EQ(labels[0], "Aures \u00B7 OCD-100 Customer Display \u2014 OCD-100");
    EXPECT_EQ(*choices[1].id, "OCD-300");
    EXPECT_EQ(*choices[2].id, "SRP-S300");
    EXPECT_EQ(*choices[3].id, "CT-S651");
    // The finder sorts by vendor and not by id: ZJ-5870 of ZiJiang comes before POS-5890 of
    // Zjiang, though the ids alone would give the reverse.
    EXPECT_EQ(*choices[30].id, "ZJ-5870");
    EXPECT_EQ(*choices[31].id, "POS-5890");
    // An id that is not found gives the size of the list, 32. The lambda reads the id without
    // testing for it, so it suits this list and not the one with the "No profile" entry.
    const auto position = [&](std::string_view id) {
        return std::find_if(choices.begin(), choices.end(), [&](const auto& c) { return *c.id == id; }) - choices.begin();
    };
    // Both have the vendor Seiko and the model RP-F10, so neither can decide the order between
    // them; 58mm has to stay ahead of 80mm all the same.
    EXPECT_LT(position("RP-F10-58mm"), position("RP-F10-80mm"));
    // The labels run parallel to the choices, so an index into one is valid for the other. The id
    // at the end of the label is what tells these two models apart.
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "Seiko \u00B7 RP-F10 \u2014 RP-F10-58mm") - labels.begin(),
              position("RP-F10-58mm"));

    const auto with_none = profile_choices_with_none(all_profiles());
    ASSERT_EQ(with_none.size(), 33u);
    // The extra entry stands first and has no id, so code that handles this list must test the id
    // before reading it. The profiles move up by one place: OCD-100 goes from index 0 to 1.
    EXPECT_FALSE(with_none[0].id);
    EXPECT_EQ(profile_choice_label(with_none[0]), "No profile");
    EXPECT_EQ(*with_none[1].id, "OCD-100");
}

// The score says whether a label matches, and then depends on its place in the list and not on how
// well it matches. A finder that puts the highest score first therefore shows the hits in their
// listed order.
TEST(ProfileChoices, FinderScoreKeepsListOrder) {
    const auto labels = profile_choice_labels(profile_choices(all_profiles()));
    std::vector<std::string> kept;
    std::optional<std::int64_t> previous;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A label that does not match has no score at all. Presence is what is tested here,
        // because the first label, at index 0, scores 0 and is still a valid hit.
        if (auto score = finder_filter_score("tm-t88", labels[i], i)) {
            EXPECT_EQ(*score, -static_cast<std::int64_t>(i));
            if (previous) {
                // Strictly lower, so two hits cannot tie and leave their order to the sort. The
                // first hit has nothing to be compared with.
                EXPECT_LT(*score, *previous);
            }
            previous = score;
            // The id is what follows the last space of the label, which works as long as ids
            // contain no spaces. "Epson · TM-T88IV South Asia — TM-T88IV-SA" gives TM-T88IV-SA.
            kept.push_back(labels[i].substr(labels[i].rfind(' ') + 1));
        }
        EXPECT_FALSE(finder_filter_score("ZZZ", labels[i], i));
        // An empty filter matches all labels and gives them the same scores, so before anything is
        // typed the finder shows the full list in its own order.
        EXPECT_EQ(finder_filter_score("", labels[i], i), -static_cast<std::int64_t>(i));
    }
    // The filter was typed in lower case and the labels have capitals, so these five hits also
    // show that case is ignored.
    EXPECT_EQ(kept, (std::vector<std::string>{"TM-T88II", "TM-T88III", "TM-T88IV", "TM-T88IV-SA", "TM-T88V"}));
}

}  // namespace
}  // namespace kestrove

// The profiles command through the real binary (`profiles find` at a real terminal:
// profiles_command_posix_test).
#include "app/platform/sha256.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace kestrove {
namespace {

using testing::run_kestrove;

// Has no line break at its end, so it can be compared with an entry of lines_of() as well as built
// into a whole output.
constexpr std::string_view kLegend =
    "CAL: \u2713 calibrated \u00B7 ~ synthesized \u00B7 \u25CB virtual   PAPER/PRINT mm, DOTS printable";

// The line breaks are dropped, and one at the very end of the text adds no empty line. Blank lines
// in the middle are kept as empty strings.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ProfilesList, SeikoTable) {
    const auto r = run_kestrove({"profiles", "list", "--vendor", "seiko"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "PROFILE      VENDOR  MODEL   CAL  PAPER  PRINT  DOTS  DPI  CUT  BC   QR\n"
              "RP-F10-58mm  Seiko   RP-F10  ~    54.0   54.1   432   203  \u2013    A\u00B7B  \u2713\n"
              "RP-F10-80mm  Seiko   RP-F10  ~    72.0   72.1   576   203  \u2013    A\u00B7B  \u2713\n"
              "\n" + std::string(kLegend) + "\n");
}

// The catalog's digests are fixed data: an OpenSSL configuration from the environment (here one
// that asks for a FIPS implementation nobody provides) must not make the catalog unavailable.
TEST(ProfilesList, OpensslConfigurationDoesNotReachTheCatalogCheck) {
    testing::TempDir dir;
    testing::write_file(dir / "openssl.cnf",
                        "openssl_conf = openssl_init\n"
                        "[openssl_init]\n"
                        "alg_section = evp_properties\n"
                        "[evp_properties]\n"
                        "default_properties = fips=yes\n");
    testing::RunOptions options;
    // The setting goes to the started program through its environment, so the OpenSSL used by the
    // test process is not affected.
    options.env.emplace_back("OPENSSL_CONF", (dir / "openssl.cnf").string());
    const auto r = run_kestrove({"profiles", "list", "--vendor", "seiko"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("PROFILE ")) << r.out;
}

TEST(ProfilesList, EveryProfileAndFilters) {
    const auto all = run_kestrove({"profiles", "list"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const auto lines = lines_of(all.out);
    // One heading, 32 profiles, a blank line and the legend make 35. The profiles therefore stand
    // at index 1 to 32, which the next checks rely on.
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_TRUE(lines[1].starts_with("AF-240 "));
    EXPECT_TRUE(lines[32].starts_with("ZJ-5870 "));
    EXPECT_EQ(lines[33], "");
    EXPECT_EQ(lines[34], kLegend);
    // The last column must not be padded, and the blank line must be really empty.
    for (const auto& line : lines) EXPECT_FALSE(line.ends_with(" ")) << line;

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {{"--search", "t88"}, {"TM-T88II", "TM-T88III", "TM-T88IV", "TM-T88IV-SA", "TM-T88V"}},
        {{"--search", "reference"}, {"REFERENCE"}},
        {{"--source", "virtual"}, {"REFERENCE"}},
        {{"--source", "calibrated"}, {"NT-5890K"}},
        {{"--vendor", "AURES"}, {"OCD-100", "OCD-300"}},
        {{"--vendor", "zijiang", "--source", "synthesized"}, {"ZJ-5870"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"profiles", "list", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_kestrove(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> ids;
        for (const auto& entry : nlohmann::json::parse(r.out)) ids.push_back(entry.at("id"));
        // The lists are compared in order, so the rows also fix the sequence of the results. The
        // message reads two arguments, so a new case needs at least two.
        EXPECT_EQ(ids, c.ids) << c.args[0] << " " << c.args[1];
    }
    // An empty vendor filters nothing out; it does not look for profiles without a vendor.
    const auto everyone = run_kestrove({"profiles", "list", "--vendor", ""});
    EXPECT_EQ(everyone.out, all.out);
}

// Every listing and every profile's details, as text and as JSON, byte for byte as they were
// when the catalog was still read from the pack text at run time: the digest of each output is
// committed beside this test ("DIGEST  ARGUMENTS" a line).
TEST(ProfilesOutputs, AreTheCommittedBytes) {
    std::ifstream pinned(KESTROVE_SOURCE_DIR "/tests/app/features/profiles/profiles_outputs.sha256");
    ASSERT_TRUE(pinned.good());
    std::size_t checked = 0;
    for (std::string line; std::getline(pinned, line);) {
        // A line is 64 hex digits, two separators and then the arguments from position 66. A
        // shorter line, a blank one included, makes substr(66) throw, so the file cannot hold
        // spacing or remarks.
        const std::string digest = line.substr(0, 64);
        std::vector<std::string> args;
        // Splitting at white space means that an argument which is empty or contains a space
        // cannot be written in the pinned file.
        std::stringstream words(line.substr(66));
        for (std::string word; words >> word;) args.push_back(word);
        const auto r = run_kestrove(args);
        ASSERT_EQ(r.exit_code, 0) << line << "\n" << r.err;
        EXPECT_EQ(r.err, "") << line;
        // The digest covers the output with its final line break. On a mismatch the whole output
        // is printed, because a digest alone would not show what changed.
        EXPECT_EQ(*platform::sha256_hex(r.out), digest) << line << "\n" << r.out;
        ++checked;
    }
    // An empty file would go through the loop without checking anything, and this makes it fail.
    EXPECT_GT(checked, 0u);
}

TEST(ProfilesList, JsonOfTheWholeCatalog) {
    const auto r = run_kestrove({"profiles", "list", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("}\n]\n"));
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 32u);
    EXPECT_EQ(list.front().at("id"), "AF-240");
    EXPECT_EQ(list.back().at("id"), "ZJ-5870");
    for (const auto& entry : list) EXPECT_EQ(entry.at("canonical_profile_sha256").get<std::string>().size(), 64u);
}

// Finding nothing is a success with exit code 0. The table form puts its remark on the error
// stream and leaves standard output empty. The JSON form writes an empty array and no remark, so a
// program reading it still gets valid JSON.
TEST(ProfilesList, NothingMatches) {
    const auto table = run_kestrove({"profiles", "list", "--source", "calibrated", "--vendor", "epson"});
    EXPECT_EQ(table.exit_code, 0);
    EXPECT_EQ(table.out, "");
    EXPECT_EQ(table.err, "no profiles match\n");
    const auto json = run_kestrove({"profiles", "list", "--source", "calibrated", "--vendor", "epson", "--json"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_EQ(json.err, "");
}

TEST(ProfilesGet, TextAndJson) {
    const auto text = run_kestrove({"profiles", "get", "REFERENCE"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const auto lines = lines_of(text.out);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "REFERENCE \u2014 Kestrove Reference");
    EXPECT_EQ(lines[1], "source:           virtual \u25CB");
    // The width follows from dots and resolution: 576 dots at 203 dpi are 576 x 25.4 / 203 = 72.07
    // mm, shown with one decimal.
    EXPECT_EQ(lines[5], "printable width:  72.1 mm (576 dots)");
    EXPECT_EQ(lines[14], "cut:              full yes \u00B7 partial yes");

    const auto json = run_kestrove({"profiles", "get", "AF-240", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(json.out.starts_with("{\n  \"id\": \"AF-240\",\n  \"vendor\": \"Oxhoo\",\n"));
    // JSON keeps the full precision: 100 dots x 25.4 / 203 = 12.5123... mm, which the table shows
    // as 12.5.
    EXPECT_NE(json.out.find("  \"printable_width_mm\": 12.51231527093596,\n"), std::string::npos);
    EXPECT_TRUE(json.out.ends_with("\"\n}\n"));
    const auto parsed = nlohmann::json::parse(json.out);
    // Both digests come from the program itself, so this checks that the two views agree and need
    // not change when the profile does.
    EXPECT_EQ(lines[2], "sha256:           " +
                            nlohmann::json::parse(run_kestrove({"profiles", "get", "REFERENCE", "--json"}).out)
                                .at("canonical_profile_sha256")
                                .get<std::string>());
    // A printer without barcodes gets an empty array, not null or a missing member.
    EXPECT_EQ(parsed.at("features").at("barcodes").at("function_a"), nlohmann::json::array());
}

TEST(ProfilesGet, UnknownIdIsAnError) {
    // The id must match in case as well: REFERENCE exists, yet its lower-case form is refused,
    // although --search would find it.
    const auto r = run_kestrove({"profiles", "get", "reference"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: unknown printer profile \"reference\"\n");
}

TEST(ProfilesFind, RefusesWithoutATerminal) {
    const std::string message =
        "error: interactive selection is unavailable; run `kestrove profiles list --search <text>` instead\n";
    const auto flag = run_kestrove({"profiles", "find", "--non-interactive"});
    EXPECT_EQ(flag.exit_code, 1);
    EXPECT_EQ(flag.err, message);
    // Without the flag the outcome has to be the same, since this run gives the program no
    // terminal to ask at. Standard output stays empty, so a script cannot take the message for an
    // id.
    const auto redirected = run_kestrove({"profiles", "find"});
    EXPECT_EQ(redirected.exit_code, 1);
    EXPECT_EQ(redirected.err, message);
    EXPECT_EQ(redirected.out, "");
}

}  // namespace
}  // namespace kestrove

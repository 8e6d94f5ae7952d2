// Input sources through the library: files raw and hexadecimal, the extension rule, case
// directories and every failure of a case, and the read limit.
#include "app/input/input_source.h"
#include "app/core/text_forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/input/case_manifest.h"
#include "app/input/input_errors.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The test data is ASCII, so the bytes read well as text in a failure message.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The profile is added only when there is one, so an expected string without it also checks that a
// plain file gives no case profile. The oversize length is not shown here and needs its own check.
std::string outcome(const Result<LoadedInput, ApplicationError>& r) {
    if (!r) return "error: " + r.error().message();
    std::string out = "bytes: " + text_of(r->bytes);
    if (r->case_profile) out += " profile: " + *r->case_profile;
    return out;
}

TEST(InputSource, StandardStreamPathIsComparedAsAPath) {
    // Trailing slashes and "." parts don't change what the path names, so these all equal "-". A
    // leading "./" does count, which leaves "./-" as a way to name a real file called "-".
    for (const char* p : {"-", "-/", "-//", "-/.", "-/./"}) EXPECT_TRUE(is_standard_stream_path(p)) << p;
    for (const char* p : {"./-", "/-", "--", "-x", "", ".", "a/-"}) EXPECT_FALSE(is_standard_stream_path(p)) << p;
}

TEST(InputSource, HexExtensionRule) {
    // Case doesn't matter, only the last dot of the final name counts, and a trailing "/" or "/."
    // is ignored.
    for (const char* p : {"a.hex", "a.HEX", "a.HeX", "dir/x.y.hex", "a.hex/", "a.hex/.", "../a.hex"})
        EXPECT_TRUE(has_hex_extension(p)) << p;
    // In ".hex" the leading dot begins the name, so there is no extension. "a.hex/.." ends in
    // "..", and in "dir.hex/a" the extension belongs to the directory, not to the file.
    for (const char* p : {".hex", "hex", "a.hexx", "a.he", "a.", "..", "a.hex/..", "a.bin", "dir.hex/a", "/", ""})
        EXPECT_FALSE(has_hex_extension(p)) << p;
}

TEST(InputSource, FilesByFormatAndExtension) {
    // The first five files hold the same text, so the result shows which way it was read: "A\n"
    // when decoded (41 is A, 0a is a newline), "41 0a" when taken raw.
    TempDir dir;
    write_file(dir / "upper.HEX", "41 0a");
    write_file(dir / "lower.hex", "41 0a");
    write_file(dir / ".hex", "41 0a");
    write_file(dir / "hex", "41 0a");
    write_file(dir / "raw.bin", "41 0a");
    write_file(dir / "blank.txt", " \n\t ");
    write_file(dir / "empty.bin", "");
    struct Case {
        std::string name;
        InputFormat format;
        std::string expected;
    };
    // An explicit format overrides the extension in both directions: lower.hex stays raw under
    // Binary, and raw.bin is decoded under Hex. A text of separators alone is a successful load of
    // zero bytes, not an error.
    const std::vector<Case> cases = {
        {"upper.HEX", InputFormat::Auto, "bytes: A\n"},
        {"lower.hex", InputFormat::Auto, "bytes: A\n"},
        {"lower.hex", InputFormat::Binary, "bytes: 41 0a"},
        {".hex", InputFormat::Auto, "bytes: 41 0a"},
        {"hex", InputFormat::Auto, "bytes: 41 0a"},
        {"raw.bin", InputFormat::Auto, "bytes: 41 0a"},
        {"raw.bin", InputFormat::Hex, "bytes: A\n"},
        {"blank.txt", InputFormat::Hex, "bytes: "},
        {"empty.bin", InputFormat::Auto, "bytes: "},
        {"empty.bin", InputFormat::Hex, "bytes: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(load_input_source(dir / c.name, c.format)), c.expected) << c.name << " " << to_string(c.format);
}

TEST(InputSource, MissingPathIsNotFoundInEveryFormat) {
    TempDir dir;
    const fs::path missing = dir / "missing.hex";
    for (InputFormat f : {InputFormat::Auto, InputFormat::Binary, InputFormat::Hex}) {
        auto r = load_input_source(missing, f);
        ASSERT_FALSE(r);
        const auto* not_found = r.error().get_if<input_error::InputFileNotFound>();
        ASSERT_TRUE(not_found);
        EXPECT_EQ(r.error().message(), "ESC/POS input file " + testing::quoted_path(missing.string()) + " was not found");
        // The system's error code stays inside the typed error although the message leaves it out.
        EXPECT_EQ(not_found->source.os_code, ENOENT);
    }
}

TEST(InputSource, OtherReadErrorsAreReadInput) {
    TempDir dir;
    write_file(dir / "file", "x");
    // A path through a regular file is ENOTDIR, not "not found" (Windows finds no such path).
    auto r = load_input_source(dir / "file" / "inner", InputFormat::Auto);
    ASSERT_FALSE(r);
    if (testing::kPathThroughAFileIsNotFound) {
        EXPECT_TRUE(r.error().is<input_error::InputFileNotFound>()) << r.error().message();
        return;
    }
    // Unlike the not-found message, this one gives the path without quoted_path and ends with the
    // system's own text and code.
    EXPECT_EQ(r.error().message(), "could not read ESC/POS input " + (dir / "file" / "inner").string() +
                                       ": Not a directory (os error 20)");
}

class CaseDirectory : public ::testing::Test {
protected:
    // Passing nullopt leaves input.hex out altogether, while an empty string creates an empty
    // file; the two lead to different outcomes. The default input decodes to ESC, "@", "A" and a
    // newline.
    fs::path make(const std::string& manifest, std::optional<std::string> input = "1b 40 41 0a") {
        // A new number for each call gives each case its own directory, so a loop can build many
        // in one test without files left from the row before.
        const fs::path path = dir_ / ("case" + std::to_string(++count_));
        fs::create_directory(path);
        write_file(path / "case.toml", manifest);
        if (input) write_file(path / "input.hex", *input);
        return path;
    }
    TempDir dir_;
    int count_ = 0;
};

TEST_F(CaseDirectory, ValidCaseGivesItsProfileAndIgnoresFormat) {
    // A name of one space is accepted: only an empty one is refused.
    const fs::path path = make("schema_version = 1\nname = \" \"\nprofile = \"P-1\"\n");
    // If Binary were obeyed here, the result would be the digits of input.hex as text. In a case
    // directory that file is decoded whatever format is asked for.
    for (InputFormat f : {InputFormat::Auto, InputFormat::Binary, InputFormat::Hex})
        EXPECT_EQ(outcome(load_input_source(path, f)), "bytes: \x1b@A\n profile: P-1");
    // Through a link to the directory too.
    std::error_code ec;
    fs::create_directory_symlink(path, dir_ / "link", ec);
    // Only platforms known to refuse links may skip. Elsewhere a failure to create the link fails
    // the test.
    if (ec && testing::kSymbolicLinksMayBeRefused) GTEST_SKIP() << "no symbolic link here: " << ec.message();
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(outcome(load_input_source(dir_ / "link", InputFormat::Auto)), "bytes: \x1b@A\n profile: P-1");
}

TEST_F(CaseDirectory, FailuresInTheirOrder) {
    const std::string ok_tail = "name = \"n\"\nprofile = \"P\"\n";
    struct Case {
        std::string manifest;
        std::optional<std::string> input;
        std::string expected;  // after "invalid case manifest PATH: " when it starts with ':'
    };
    // Rows with several mistakes fix the order of the checks: version first, then name, then
    // profile, and input.hex last, since a missing input goes unreported while a field is empty.
    // The version must fit 32 bits, so 4294967296 is one too many. For index 27, the first line
    // takes 19 bytes with its newline and `name = "` takes 8 more, which puts the stray c3 at 27.
    const std::vector<Case> cases = {
        {"schema_version = 2\nname = \"\"\nprofile = \"\"\n", "", "unsupported case schema version 2"},
        {"schema_version = 0\n" + ok_tail, "", "unsupported case schema version 0"},
        {"schema_version = 1\nname = \"\"\nprofile = \"\"\n", std::nullopt, "case field name must not be empty"},
        {"schema_version = 1\nname = \"n\"\nprofile = \"\"\n", std::nullopt, "case field profile must not be empty"},
        {"schema_version = 1\n" + ok_tail, "1b4", "invalid hexadecimal byte \"1b4\" at token 1"},
        {"schema_version = 1\n" + ok_tail, "\xff", "hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"name = \"n\"\nprofile = \"P\"\n", "", ":missing field `schema_version`"},
        {"schema_version = 1\nname = \"n\"\n", "", ":missing field `profile`"},
        {"schema_version = 1\n" + ok_tail + "extra = 1\n", "",
         ":unknown field `extra`, expected one of `schema_version`, `name`, `profile`"},
        {"schema_version = 1\n" + ok_tail + "name = \"m\"\n", "", ":duplicate field `name`"},
        {"schema_version = -1\n" + ok_tail, "", ":invalid value: integer `-1`, expected u32"},
        {"schema_version = 4294967296\n" + ok_tail, "", ":invalid value: integer `4294967296`, expected u32"},
        {"schema_version = \"1\"\n" + ok_tail, "", ":invalid type: string \"1\", expected u32"},
        {"schema_version = 1.0\n" + ok_tail, "", ":invalid type: floating point"},
        {"schema_version = 1\nname = 5\nprofile = \"P\"\n", "", ":invalid type: integer `5`, expected a string"},
        {"schema_version = 1\nname = \"n\nprofile = \"P\"\n", "", ":"},
        {"\xff", "", ":invalid utf-8 sequence of 1 bytes from index 0"},
        {"schema_version = 1\nname = \"\xc3\"\n", "", ":invalid utf-8 sequence of 1 bytes from index 27"},
        {"schema_version = 1\n\xc3", "", ":incomplete utf-8 byte sequence from index 19"},
    };
    for (const auto& c : cases) {
        const fs::path path = make(c.manifest, c.input);
        auto r = load_input_source(path, InputFormat::Auto);
        ASSERT_FALSE(r) << c.manifest;
        // A leading colon marks an error that names the manifest. Its text is compared only as a
        // beginning, so details may follow; the row with just ":" checks the path prefix and
        // leaves the wording after it open.
        if (c.expected.starts_with(':')) {
            EXPECT_TRUE(r.error().is<input_error::InvalidCaseManifest>()) << c.manifest;
            const std::string prefix = "invalid case manifest " + (path / "case.toml").string() + ": ";
            EXPECT_TRUE(r.error().message().starts_with(prefix + c.expected.substr(1))) << r.error().message();
        } else {
            // These messages must match in full, and they carry no manifest path. A bad token in
            // input.hex reads the same as one in a plain hexadecimal file.
            EXPECT_EQ(r.error().message(), c.expected) << c.manifest;
        }
    }
}

TEST_F(CaseDirectory, ErrorsNameTheCaseFiles) {
    // The directory is a proper case here, so the error names the absent input.hex inside it
    // rather than the directory.
    const fs::path no_input = make("schema_version = 1\nname = \"n\"\nprofile = \"P\"\n", std::nullopt);
    EXPECT_EQ(outcome(load_input_source(no_input, InputFormat::Binary)),
              "error: ESC/POS input file " + testing::quoted_path((no_input / "input.hex").string()) + " was not found");

    // An input.hex alone doesn't make a case; without case.toml the directory is refused.
    const fs::path no_manifest = dir_ / "plain";
    fs::create_directory(no_manifest);
    write_file(no_manifest / "input.hex", "41 0a");
    EXPECT_EQ(outcome(load_input_source(no_manifest, InputFormat::Auto)),
              "error: directory is not a recognized Kestrove case: " + no_manifest.string());

    const fs::path manifest_dir = dir_ / "manifest-dir";
    // This creates case.toml as a directory. An entry of that name isn't enough: it has to be a
    // file for the directory to count as a case.
    fs::create_directories(manifest_dir / "case.toml");
    EXPECT_EQ(outcome(load_input_source(manifest_dir, InputFormat::Auto)),
              "error: directory is not a recognized Kestrove case: " + manifest_dir.string());
}

TEST(InputSource, ReadLimitKeepsOnlyTheHead) {
    TempDir dir;
    write_file(dir / "ten.bin", "0123456789");
    write_file(dir / "ten.hex", "30 31 32 33 34 35 36 37 38 39");

    // A length equal to the limit is not oversize, so no oversize length is set.
    auto exact = load_input_source(dir / "ten.bin", InputFormat::Auto, 10);
    ASSERT_TRUE(exact);
    EXPECT_EQ(text_of(exact->bytes), "0123456789");
    EXPECT_FALSE(exact->oversize_length);

    auto raw = load_input_source(dir / "ten.bin", InputFormat::Auto, 4);
    ASSERT_TRUE(raw);
    // One byte past the limit is kept: limit 4 gives five bytes.
    EXPECT_EQ(text_of(raw->bytes), "01234");
    EXPECT_EQ(raw->oversize_length, 10u);  // a regular file's size is known

    // The limit counts decoded bytes, not characters of the file. Ten pairs with nine spaces are
    // 29 characters, yet the load with limit 10 further down is not oversize.
    auto hex = load_input_source(dir / "ten.hex", InputFormat::Auto, 4);
    ASSERT_TRUE(hex);
    EXPECT_EQ(text_of(hex->bytes), "01234");
    EXPECT_EQ(hex->oversize_length, 5u);  // decoded length unknown: limit + 1

    auto hex_exact = load_input_source(dir / "ten.hex", InputFormat::Auto, 10);
    ASSERT_TRUE(hex_exact);
    EXPECT_FALSE(hex_exact->oversize_length);

    // A manifest is never read cut short.
    fs::create_directory(dir / "case");
    // The four lines take 19, 11, 14 and 10 bytes, 54 together, so the limits below are an exact
    // fit and one byte short.
    write_file(dir / "case" / "case.toml", "schema_version = 1\nname = \"n\"\nprofile = \"P\"\n# padding\n");
    write_file(dir / "case" / "input.hex", "41 0a");
    EXPECT_EQ(outcome(load_input_source(dir / "case", InputFormat::Auto, 54)), "bytes: A\n profile: P");
    // With 53 bytes only the newline after the padding comment would be lost, and the shortened
    // text would still parse. The error shows that the size itself is refused, even though the
    // input decodes to just two bytes.
    EXPECT_EQ(outcome(load_input_source(dir / "case", InputFormat::Auto, 53)),
              "error: could not read ESC/POS input " + (dir / "case" / "case.toml").string() +
                  ": file is larger than 53 bytes");
}

}  // namespace
}  // namespace kestrove

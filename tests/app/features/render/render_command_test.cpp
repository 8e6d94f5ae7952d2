// The render command through the real binary: every input source, every output mode, the
// manifest, every message and exit code, the input limit, standard output at a terminal or
// closed, the sample streams, and small streams of our own.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/features/render/render_command.h"
#include "tests/support/process.h"
#include "tests/support/samples.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

// The plain binary run gives the reference bytes, and every other source must reproduce them
// exactly. Comparing whole PNGs rather than headers also catches a hex, case or stdin path that
// drops or alters a single byte.
TEST_F(RenderCommand, EverySourceGivesTheSameSheet) {
    write_file(dir_ / "receipt.bin", kReceipt);
    write_file(dir_ / "receipt.hex", hex_text(kReceipt));
    write_file(dir_ / "receipt.txt", hex_text(kReceipt));
    // The case names REFERENCE, the profile the runs without --profile end up with, because
    // another profile could change the width and so the bytes compared below.
    make_case("case", "schema_version = 1\nname = \"receipt\"\nprofile = \"REFERENCE\"\n", hex_text(kReceipt));

    const ProcessResult binary = run({"receipt.bin"});
    ASSERT_EQ(binary.exit_code, 0) << binary.err;
    EXPECT_EQ(binary.err, "");  // no profile line when the PNG goes to standard output
    const auto header = png_header(binary.out);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 576u);
    EXPECT_EQ(header->height, kReceiptHeight);
    EXPECT_EQ(header->bit_depth, 8);  // anti-aliased grey
    EXPECT_EQ(header->colour_type, 0);

    struct Source {
        std::vector<std::string> args;
        std::optional<std::string> stdin_data;
    };
    // A lone "-" and the "-/" after "--" both take the receipt from standard input. Written as
    // "./-" it is a file name instead, as the failure table further down expects.
    const std::vector<Source> sources = {
        {{"receipt.hex"}, std::nullopt},
        {{"receipt.txt", "--format", "hex"}, std::nullopt},
        {{"case"}, std::nullopt},
        {{"case", "--format", "binary"}, std::nullopt},  // a case's input.hex is always hex
        {{"-"}, kReceipt},
        {{"--", "-/"}, kReceipt},
        {{"-", "--format", "hex"}, hex_text(kReceipt)},
        {{"receipt.bin", "-o", "-"}, std::nullopt},
        {{path("receipt.bin"), "--profile", "REFERENCE"}, std::nullopt},
    };
    for (const auto& source : sources) {
        const ProcessResult r = run(source.args, source.stdin_data);
        EXPECT_EQ(r.exit_code, 0) << source.args.back() << r.err;
        // This holds for "-o -" too: naming standard output explicitly counts as writing there, so
        // no profile line appears.
        EXPECT_EQ(r.err, "") << source.args.back();
        // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print both PNGs as text
        // on a mismatch.
        EXPECT_TRUE(r.out == binary.out) << source.args.back() << " gave different PNG bytes";
    }
}

TEST_F(RenderCommand, ScaleAndAntialiasShapeThePng) {
    write_file(dir_ / "receipt.bin", kReceipt);
    struct Case {
        std::vector<std::string> args;
        // A height of 0 means the row leaves the height unchecked. The NT-5890K row uses it, as
        // kReceiptHeight holds for the 576-dot REFERENCE paper and not for 384 dots.
        std::uint32_t width, height;
        int bit_depth;
    };
    // Scale multiplies both sides: at 3 the sheet is 3 * 576 = 1728 wide and 3 * 218 = 654 high.
    // Anti-aliasing changes the bit depth alone, 8 with it and 1 without, and leaves the size as
    // it is.
    const std::vector<Case> cases = {
        {{"receipt.bin", "--no-antialias"}, 576, kReceiptHeight, 1},
        {{"receipt.bin", "--scale", "2"}, 1152, 2 * kReceiptHeight, 8},
        {{"receipt.bin", "--scale", "3", "--no-antialias"}, 1728, 3 * kReceiptHeight, 1},
        {{"receipt.bin", "--profile", "NT-5890K"}, 384, 0, 8},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto header = png_header(r.out);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width);
        if (c.height) {
            EXPECT_EQ(header->height, c.height);
        }
        EXPECT_EQ(header->bit_depth, c.bit_depth);
    }
}

TEST_F(RenderCommand, OutputFileAndSheetSelection) {
    write_file(dir_ / "two.bin", kTwoSheets);
    // This run comes first because its two sheet files are what the loop below compares the
    // single-sheet runs with.
    const ProcessResult dir_run = run({"two.bin", "--output-dir", "out"});
    ASSERT_EQ(dir_run.exit_code, 0) << dir_run.err;
    EXPECT_EQ(dir_run.err, "Profile: REFERENCE\n");

    // The sheet number stays text because it serves both as the --sheet argument and as part of
    // the file names. The "sheet-00{}" pattern pads for one digit, so it suits numbers up to 9.
    for (const char* n : {"1", "2"}) {
        const std::string file = fmt::format("sheet{}.png", n);
        const ProcessResult r = run({"two.bin", "--sheet", n, "-o", file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "Profile: REFERENCE\n");
        EXPECT_EQ(r.out, "");
        // Three routes to the same sheet are tied together here: the output directory, a named
        // file and, two lines on, standard output. A difference in any of them fails the test.
        EXPECT_TRUE(read_file(dir_ / file) == read_file(dir_ / "out" / fmt::format("sheet-00{}.png", n)));
        const ProcessResult to_stdout = run({"two.bin", "--sheet", n});
        EXPECT_TRUE(to_stdout.out == read_file(dir_ / file));
    }
    // The first sheet is the receipt; the second holds one line.
    EXPECT_EQ(png_header(read_file(dir_ / "sheet1.png"))->height, kReceiptHeight);
    EXPECT_LT(png_header(read_file(dir_ / "sheet2.png"))->height, kReceiptHeight);

    // An existing file is truncated.
    write_file(dir_ / "old.png", std::string(100000, 'x'));
    ASSERT_EQ(run({"two.bin", "--sheet", "2", "-o", "old.png"}).exit_code, 0);
    // The old file was 100000 bytes of filler, so comparing whole files would show any of it left
    // behind after a shorter PNG.
    EXPECT_TRUE(read_file(dir_ / "old.png") == read_file(dir_ / "sheet2.png"));
}

TEST_F(RenderCommand, OutputDirectoryManifestAndLeftovers) {
    write_file(dir_ / "two.bin", kTwoSheets);
    fs::create_directories(dir_ / "out");
    // Five old sheets against a stream of two: numbers 1 and 2 must be replaced, while 3 to 5 show
    // what happens to files beyond the new count.
    for (int n = 1; n <= 5; ++n) write_file(dir_ / "out" / fmt::format("sheet-00{}.png", n), "old");
    write_file(dir_ / "out" / "manifest.json", "old manifest");

    const ProcessResult r = run({"two.bin", "--output-dir", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "out" / "manifest.json"),
              "{\n  \"sheets\": [\n    \"sheet-001.png\",\n    \"sheet-002.png\"\n  ]\n}\n");
    // The old content is three bytes, far below the 33 that png_header asks for, so a header here
    // proves that the file was replaced.
    EXPECT_TRUE(png_header(read_file(dir_ / "out" / "sheet-001.png")));
    EXPECT_TRUE(png_header(read_file(dir_ / "out" / "sheet-002.png")));
    // Sheets beyond the new count are left in place, so the directory listing may hold more than
    // this run made. The manifest is what tells which files belong to it.
    for (int n = 3; n <= 5; ++n) EXPECT_EQ(read_file(dir_ / "out" / fmt::format("sheet-00{}.png", n)), "old");
    EXPECT_FALSE(fs::exists(dir_ / "out" / ".manifest.json.tmp"));

    // No sheet: an empty list; missing parents are created.
    write_file(dir_ / "empty.bin", "");
    const ProcessResult empty = run({"empty.bin", "--output-dir", "a/b/c"});
    ASSERT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(read_file(dir_ / "a/b/c/manifest.json"), "{\n  \"sheets\": []\n}\n");
    // The count of one is the manifest itself: a render without sheets leaves no PNG and no
    // temporary file next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "a/b/c"), fs::directory_iterator()), 1);
}

TEST_F(RenderCommand, CaseProfileAndWarnings) {
    // TM-T20II has no cutter: the cut is a warning, printed in every mode.
    make_case("case", "schema_version = 1\nname = \"cut\"\nprofile = \"TM-T20II\"\n", "41 0a 1d 56 00");
    // The offset counts decoded stream bytes from 0: 41 and 0a are bytes 0 and 1, so the cut
    // command 1d 56 00 starts at byte 2.
    const std::string warning =
        "warning: GS V full cut is not physically performed by printer profile \"TM-T20II\" (no cutter): the "
        "preview splits here but the paper is not cut, at byte offset 2\n";
    const ProcessResult file = run({"case", "-o", "x.png"});
    EXPECT_EQ(file.exit_code, 0);
    EXPECT_EQ(file.err, "Profile: TM-T20II\n" + warning);
    const ProcessResult out = run({"case"});
    EXPECT_EQ(out.exit_code, 0);
    // Without an output file the profile line disappears but the warning stays. It goes to
    // standard error, so the PNG on standard output is not mixed with text.
    EXPECT_EQ(out.err, warning);
    EXPECT_TRUE(png_header(out.out));
    // The option wins over the profile in the case manifest. The warning goes as well, which shows
    // that it depends on the profile in force and not on the stream.
    const ProcessResult overridden = run({"case", "--profile", "REFERENCE", "-o", "y.png"});
    EXPECT_EQ(overridden.exit_code, 0);
    EXPECT_EQ(overridden.err, "Profile: REFERENCE\n");
}

TEST_F(RenderCommand, EveryFailureWithItsMessageAndExitCode) {
    write_file(dir_ / "receipt.bin", kReceipt);
    write_file(dir_ / "two.bin", kTwoSheets);
    write_file(dir_ / "empty.bin", "");
    // Not "nul.bin": Windows opens that name as its null device.
    write_file(dir_ / "zero-byte.bin", std::string("ABCDE\0F\n", 8));
    // Tokens are counted from 1, so the three-digit "1b4" is token 3 in the expected message.
    write_file(dir_ / "bad.hex", "1b 40 1b4 0a");
    // The text before the bad byte, "1b 40 ", takes indexes 0 to 5, which puts 0xc3 at index 6. It
    // opens a two-byte sequence, but 0x28 cannot continue one, so the invalid part is one byte
    // long.
    write_file(dir_ / "notutf8.hex", "1b 40 \xc3\x28");
    write_file(dir_ / "a-file", "x");
    // This manifest has an empty name as well as the wrong version, and the expected message is
    // about the version. The row therefore also fixes which complaint comes first.
    make_case("bad-schema", "schema_version = 2\nname = \"\"\nprofile = \"P\"\n", "41 0a");
    // Its row passes --profile REFERENCE and still expects the error: an override does not excuse
    // an empty profile field in the manifest.
    make_case("empty-profile", "schema_version = 1\nname = \"n\"\nprofile = \"\"\n", "41 0a");
    // The extra key is on the fourth line, and column 10 in the expected message is where its
    // value starts, after the nine characters of "colour = ".
    make_case("extra-key", "schema_version = 1\nname = \"n\"\nprofile = \"P\"\ncolour = 1\n", "41 0a");
    make_case("unknown-profile", "schema_version = 1\nname = \"n\"\nprofile = \"NOPE\"\n", "41 0a");
    fs::create_directories(dir_ / "no-case");
    // A directory stands where the manifest would go, and the entry inside keeps it from being
    // empty. The run has to fail on that name.
    fs::create_directories(dir_ / "manifest-dir/manifest.json/keep");

    const std::string usage_sheet =
        "error: the argument '--output-dir <OUTPUT_DIR>' cannot be used with '--sheet <SHEET>'\n\nUsage: kestrove "
        "render --output-dir <OUTPUT_DIR> <SOURCE>\n\nFor more information, try '--help'.\n";
    const std::string usage_output =
        "error: the argument '--output-dir <OUTPUT_DIR>' cannot be used with '--output <OUTPUT>'\n\nUsage: kestrove "
        "render --output-dir <OUTPUT_DIR> <SOURCE>\n\nFor more information, try '--help'.\n";
    struct Case {
        std::vector<std::string> args;
        // 2 is for arguments that contradict each other, reported with the usage text; the other
        // failures in the table give 1.
        int exit_code;
        std::string err;
    };
    // The rows also fix the order of the checks. A bad scale is reported even though missing.bin
    // does not exist, so the scale is checked before the source is opened. Rows that expect the
    // "Profile:" line fail after rendering, on the sheet count, the sheet number or the output; a
    // stream that cannot be rendered gives its error alone.
    const std::vector<Case> cases = {
        {{"missing.bin"}, 1, "error: ESC/POS input file \"missing.bin\" was not found\n"},
        {{"missing.bin", "--format", "hex"}, 1, "error: ESC/POS input file \"missing.bin\" was not found\n"},
        {{"./-"}, 1, "error: ESC/POS input file \"./-\" was not found\n"},
        {{"a-file/x"}, 1,
         testing::kPathThroughAFileIsNotFound
             ? "error: ESC/POS input file \"a-file/x\" was not found\n"
             : "error: could not read ESC/POS input a-file/x: Not a directory (os error 20)\n"},
        {{"bad.hex"}, 1, "error: invalid hexadecimal byte \"1b4\" at token 3\n"},
        {{"notutf8.hex"}, 1, "error: hexadecimal input is not UTF-8: invalid utf-8 sequence of 1 bytes from index 6\n"},
        {{"no-case"}, 1, "error: directory is not a recognized Kestrove case: no-case\n"},
        {{"bad-schema", "--profile", "REFERENCE"}, 1, "error: unsupported case schema version 2\n"},
        {{"empty-profile", "--profile", "REFERENCE"}, 1, "error: case field profile must not be empty\n"},
        {{"extra-key"}, 1,
         "error: invalid case manifest " + (fs::path("extra-key") / "case.toml").string() +
             ": unknown field `colour`, expected one of "
         "`schema_version`, `name`, `profile` at line 4 column 10\n"},
        {{"unknown-profile"}, 1, "error: unknown printer profile \"NOPE\"\n"},
        {{"receipt.bin", "--profile", "reference"}, 1, "error: unknown printer profile \"reference\"\n"},
        {{"missing.bin", "--scale", "0"}, 1, "error: render scale must be between 1 and 3, got 0\n"},
        {{"missing.bin", "--scale", "4"}, 1, "error: render scale must be between 1 and 3, got 4\n"},
        {{"zero-byte.bin"}, 1, "error: could not render ESC/POS input: unsupported data byte 0x00 at byte offset 5\n"},
        {{"two.bin"}, 1, "error: single-PNG output requires exactly one sheet, but rendering produced 2\n"},
        {{"empty.bin"}, 1, "error: single-PNG output requires exactly one sheet, but rendering produced 0\n"},
        {{"empty.bin", "-o", "x.png"}, 1,
         "Profile: REFERENCE\nerror: single-PNG output requires exactly one sheet, but rendering produced 0\n"},
        {{"two.bin", "--sheet", "0"}, 1, "error: sheet 0 does not exist; rendering produced 2 sheet(s)\n"},
        {{"two.bin", "--sheet", "3"}, 1, "error: sheet 3 does not exist; rendering produced 2 sheet(s)\n"},
        {{"two.bin", "--sheet", "3", "-o", "x.png"}, 1,
         "Profile: REFERENCE\nerror: sheet 3 does not exist; rendering produced 2 sheet(s)\n"},
        {{"receipt.bin", "-o", "no-such-dir/x.png"}, 1,
         "Profile: REFERENCE\nerror: could not write PNG output no-such-dir/x.png: " +
             testing::missing_directory_cause() + "\n"},
        {{"receipt.bin", "--output-dir", "a-file"}, 1,
         "Profile: REFERENCE\nerror: could not create output directory a-file: " +
             testing::directory_over_a_file_cause() + "\n"},
        {{"receipt.bin", "--output-dir", "manifest-dir"}, 1,
         "Profile: REFERENCE\nerror: could not write PNG output " +
             (fs::path("manifest-dir") / "manifest.json").string() + ": " +
             testing::directory_written_as_file_cause() + "\n"},
        {{"receipt.bin", "--output-dir", "out", "--sheet", "1"}, 2, usage_sheet},
        {{"receipt.bin", "--output-dir", "out", "-o", "x.png"}, 2, usage_output},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // Standard output must stay empty on failure, so that a caller who redirects it to a file
        // does not get half a PNG or an error text in it.
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // The two usage errors name "out" as their output directory, and its absence shows that the
    // arguments are refused before anything is created.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "manifest-dir/sheet-001.png"));  // stopped before the sheets
}

TEST_F(RenderCommand, OutputDirectoryFailuresLeaveNoManifest) {
    write_file(dir_ / "two.bin", kTwoSheets);
    struct Case {
        std::string blocker;  // made a directory (with an entry) inside the output directory
        bool first_sheet_written;
    };
    const std::vector<Case> cases = {
        {"sheet-002.png", true},
        {".manifest.json.tmp", true},
    };
    // Each case gets a directory of its own. Sharing one would let the sheet-001.png of the first
    // case satisfy the check of the second.
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = fmt::format("out{}", ++n);
        fs::create_directories(dir_ / out / c.blocker / "keep");
        // This manifest must be gone after the failure. Left in place, it would describe the
        // earlier run while sheet-001.png already comes from the new one.
        write_file(dir_ / out / "manifest.json", "from an earlier run");
        const ProcessResult r = run({"two.bin", "--output-dir", out});
        EXPECT_EQ(r.exit_code, 1);
        // For the second case the path named is the temporary manifest, not manifest.json, since
        // that is the name that could not be written.
        EXPECT_EQ(r.err, "Profile: REFERENCE\nerror: could not write PNG output " + (fs::path(out) / c.blocker).string() +
                             ": " + testing::directory_written_as_file_cause() + "\n");
        EXPECT_FALSE(fs::exists(dir_ / out / "manifest.json")) << c.blocker;
        EXPECT_EQ(fs::exists(dir_ / out / "sheet-001.png"), c.first_sheet_written) << c.blocker;
    }
}

// Every file below `dir` with its bytes, the directories too (as "/").
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    // A sorted map makes two snapshots comparable with ==, as the order in which a directory
    // iterator returns its entries is unspecified.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).generic_string();
        tree[name] = entry.is_directory() ? "/" : read_file(entry.path());
    }
    return tree;
}

// A render that fails after its first sheets were written out leaves every output as it was: no
// file at the target or beside it, an existing file and an earlier output directory unchanged, no
// new directory, nothing on standard output.
TEST_F(RenderCommand, AFailedRenderLeavesNoFileBehind) {
    // The zero byte comes last, after three sheets that have each been ended by a cut, so finished
    // sheets exist by the time the render fails. The s suffix matters: as a plain C string, "\0"
    // would append nothing and the stream would be valid.
    const std::string failing = kTwoSheets + kReceipt + "\0"s;
    write_file(dir_ / "failing.bin", failing);
    write_file(dir_ / "old.png", "old");
    fs::create_directories(dir_ / "kept");
    write_file(dir_ / "kept" / "manifest.json", "old manifest");
    write_file(dir_ / "kept" / "sheet-001.png", "old");
    // Taken once, after the input and the old outputs are in place. Each case must leave the tree
    // exactly like this, which is also why the cases can share one directory.
    const auto before = tree_of(dir_.path());
    // The refused byte is the last one, so its offset counted from 0 is the stream length minus 1.
    const std::string err =
        fmt::format("error: could not render ESC/POS input: unsupported data byte 0x00 at byte offset {}\n", failing.size() - 1);
    // Sheets 1 and 2 are complete long before the bad byte, yet asking for just one of them must
    // fail too: the whole stream has to render before any output is kept.
    const std::vector<std::vector<std::string>> cases = {
        {"failing.bin"},
        {"failing.bin", "--sheet", "2"},
        {"failing.bin", "-o", "new.png"},
        {"failing.bin", "--sheet", "1", "-o", "new.png"},
        {"failing.bin", "--sheet", "2", "-o", "old.png"},
        {"failing.bin", "--output-dir", "new/deeper"},
        {"failing.bin", "--output-dir", "kept"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args.back();
        EXPECT_EQ(r.err, err) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(tree_of(dir_.path()), before) << args.back();
    }
}

// A sheet whose file is larger than what a render holds in memory on its way to standard output
// comes out whole, the same bytes as its file.
TEST_F(RenderCommand, ALargeSheetOnStandardOutputIsItsFile) {
    // Random text in font B at scale 3, anti-aliased: several megabytes of PNG.
    std::string text = "\x1bM\x01"s;
    // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same text on every
    // run and platform.
    std::uint32_t state = 5;
    for (int line = 0; line < 600; ++line) {
        for (int i = 0; i < 64; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods. The remainder is 0 to 93, which gives 0x21 to 0x7e, visible ASCII without
            // the space. A top byte of 200, for example, leaves 12 and yields 0x2d, a hyphen.
            text += static_cast<char>(0x21 + (state >> 24) % 94);
        }
        text += '\n';
    }
    // The text ends without a cut, and the printed lines still come out as one sheet, which the
    // single-PNG runs below rely on.
    write_file(dir_ / "text.bin", text);
    const ProcessResult file = run({"text.bin", "--scale", "3", "-o", "text.png"});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    const std::string png = read_file(dir_ / "text.png");
    // This guards the test itself: if the PNG shrank below 8 MiB (8388608 bytes), the comparison
    // below might no longer exercise a sheet too large to hold in memory.
    EXPECT_GT(png.size(), 8u << 20);
    const ProcessResult out = run({"text.bin", "--scale", "3"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(out.out == png) << out.out.size() << " bytes against " << png.size();
    const auto header = png_header(png);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1728u);
}

TEST_F(RenderCommand, InputLimitIsEnforcedWithoutReadingEverything) {
    // 16 MiB, that is 16 * 1024 * 1024. Filling it takes 8388608 pairs of two bytes.
    constexpr std::size_t kLimit = 16777216;
    // ESC @ pairs render to nothing, so the exact limit is accepted and gives no sheet.
    std::string at_limit;
    at_limit.reserve(kLimit + 1);
    for (std::size_t i = 0; i < kLimit / 2; ++i) at_limit += "\x1b@";
    write_file(dir_ / "limit.bin", at_limit);
    // An output directory is needed here because a stream with no sheet is an error for single-PNG
    // output, which would hide whether the length was accepted.
    const ProcessResult exact = run({"limit.bin", "--output-dir", "out"});
    EXPECT_EQ(exact.exit_code, 0) << exact.err;

    write_file(dir_ / "over.bin", at_limit + "\x1b@\x1b@");
    const ProcessResult file = run({"over.bin"});
    EXPECT_EQ(file.exit_code, 1);
    // The value is the full file length, 16777216 plus the four extra bytes, and not the point
    // where reading would have stopped.
    EXPECT_EQ(file.err,
              "error: could not render ESC/POS input: render limit InputBytes exceeded: value 16777220, limit "
              "16777216\n");

    // Through a pipe the length is unknown: reading stops one byte past the limit.
    const ProcessResult piped = run({"-"}, at_limit + "A\n");
    EXPECT_EQ(piped.exit_code, 1);
    // 16777218 bytes are sent, but the value is one lower: the reader needs a single byte past the
    // limit to know that it was exceeded and does not count the rest.
    EXPECT_EQ(piped.err,
              "error: could not render ESC/POS input: render limit InputBytes exceeded: value 16777217, limit "
              "16777216\n");

    // Unknown profiles are reported before the length, as the renderer is never reached.
    const ProcessResult profile = run({"over.bin", "--profile", "NOPE"});
    EXPECT_EQ(profile.err, "error: unknown printer profile \"NOPE\"\n");
}

// Each stream on the reference profile: its sheets, all 576 dots wide and listed in the
// manifest, or the one error line with the offset of the refused command and no output.
TEST_F(RenderCommand, SampleStreamsRenderOrFailClearly) {
    KESTROVE_SKIP_WITHOUT_SAMPLE_STREAMS();
    // One string per stream covers both outcomes, so a stream that starts to render, or fails in
    // another way, shows up as a changed entry.
    const std::map<std::string, std::string> expected = {
        {"barcode", "error: could not render ESC/POS input: invalid barcode parameter module_width=1 at byte offset 180\n"},
        {"bit-image", "renders 1 sheet(s)"},
        {"character-encodings", "error: could not render ESC/POS input: bundled font has no glyph for '\\u{81}' at byte offset 703\n"},
        {"character-tables", "error: could not render ESC/POS input: unsupported code page 255 (<not present in printer profile>) at byte offset 2\n"},
        {"demo", "error: could not render ESC/POS input: unsupported ESC/POS command ESC 0x65 at byte offset 29\n"},
        {"graphics", "renders 1 sheet(s)"},
        {"margins-and-spacing", "renders 1 sheet(s)"},
        {"pdf417-code", "error: could not render ESC/POS input: invalid QR parameter cn=48 at byte offset 25\n"},
        {"qr-code", "error: could not render ESC/POS input: unsupported QR model 49 at byte offset 1310\n"},
        {"receipt-with-logo", "renders 1 sheet(s)"},
        {"text-size", "renders 1 sheet(s)"},
        {"unifont-print-buffer", "error: could not render ESC/POS input: unsupported ESC/POS command ESC 0x25 at byte offset 5\n"},
    };
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::directory_iterator(testing::sample_stream_dir())) {
        if (entry.path().extension() != ".bin") continue;
        const std::string name = entry.path().stem().string();
        const ProcessResult r = run({entry.path().string(), "--output-dir", name});
        std::string outcome;
        if (r.exit_code == 0) {
            // A prefix check, because warnings may follow the profile line on a successful run.
            EXPECT_TRUE(r.err.starts_with("Profile: REFERENCE\n")) << name << r.err;
            const std::string manifest = read_file(dir_ / name / "manifest.json");
            // Sheets are numbered from 1 without gaps, so the loop ends at the first missing file
            // with n one past the last sheet. With two sheets it stops at n = 3 and reports n - 1
            // = 2.
            int n = 1;
            for (; fs::exists(dir_ / name / fmt::format("sheet-{:03}.png", n)); ++n) {
                const auto header = png_header(read_file(dir_ / name / fmt::format("sheet-{:03}.png", n)));
                ASSERT_TRUE(header) << name;
                EXPECT_EQ(header->width, 576u) << name;
                EXPECT_NE(manifest.find(fmt::format("\"sheet-{:03}.png\"", n)), std::string::npos) << name;
            }
            outcome = fmt::format("renders {} sheet(s)", n - 1);
        } else {
            EXPECT_EQ(r.exit_code, 1) << name;
            EXPECT_FALSE(fs::exists(dir_ / name)) << name;
            // The error is kept whole, with its newline, so an additional line before or after it
            // also breaks the match.
            outcome = r.err;
        }
        seen[name] = outcome;
    }
    // Comparing the complete maps also fails when a sample stream is missing or when a new one has
    // no expected outcome yet.
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kestrove

// ---------------------------------------------------------------- small streams of our own

// The streams in tests/app/features/render/streams/*.hex, one for each behaviour that the
// real-world sample streams show: a QR symbol that decodes, a barcode that decodes, a raster
// logo printed dot for dot, and a refused command named with its offset.
namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;

// An 8-bit grey image stored row by row with no padding, so pixel (x, y) is at y * width + x. At
// width 576, pixel (5, 2) is element 1157.
struct Gray {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // 0 is ink
    // The coordinates are not checked and must lie inside the image. The threshold of 128 turns
    // anti-aliased greys into ink or paper.
    bool ink(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x] < 128; }
};

std::optional<Gray> read_gray_png(const fs::path& path) {
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call, which then fills in the width and height.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.string().c_str())) return std::nullopt;
    // The format must be set between the two read calls: it asks libpng to convert to one grey
    // byte per pixel, and PNG_IMAGE_SIZE on the next line is computed from it.
    image.format = PNG_FORMAT_GRAY;
    Gray gray{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // A row stride of 0 means tightly packed rows, which is the layout that Gray::ink assumes.
    if (!png_image_finish_read(&image, nullptr, gray.pixels.data(), 0, nullptr)) return std::nullopt;
    return gray;
}

TEST(StreamFixtures, RasterLogoPrintsDotForDot) {
    TempDir dir;
    const auto sheet = read_gray_png(render_fixture("logo.hex", dir));
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->width, 576u);
    // The logo is 24 x 16 dots at the top left: a frame, a diagonal and a block.
    const auto logo_ink = [](std::uint32_t x, std::uint32_t y) {
        // The terms are the four edges, the diagonal and a 6 by 6 block. On row 8, x = 12 is ink
        // because 12 == 8 + 4, while x = 13 is blank, one past the diagonal and one short of the
        // block. Adding to y avoids the unsigned wrap that x - 4 would have near the left edge.
        return y == 0 || y == 15 || x == 0 || x == 23 || x == y + 4 || (x >= 14 && x <= 19 && y >= 4 && y <= 9);
    };
    // The loop runs eight columns past the logo. The x < 24 test is needed there because logo_ink
    // itself has no right bound and would call all of rows 0 and 15 ink.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(sheet->ink(x, y), x < 24 && logo_ink(x, y)) << x << "," << y;
    // Nothing else on those rows; the text line follows below them.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 24; x < sheet->width; ++x) ASSERT_FALSE(sheet->ink(x, y)) << x << "," << y;
    // Finding one dot of ink is enough, so both loops stop at the first. The text's shape is not
    // checked here.
    bool text_below = false;
    for (std::uint32_t y = 16; y < sheet->height && !text_below; ++y)
        for (std::uint32_t x = 0; x < sheet->width && !text_below; ++x) text_below = sheet->ink(x, y);
    EXPECT_TRUE(text_below);
}

TEST(StreamFixtures, RefusedCommandIsNamedWithItsOffset) {
    TempDir dir;
    // The binary is run directly because render_fixture expects success and the profile line,
    // neither of which applies to a refused stream.
    const ProcessResult r = run_kestrove({"render", stream("refused.hex").string(), "--output-dir", (dir / "out").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: could not render ESC/POS input: unsupported QR model 49 at byte offset 29\n");
    EXPECT_EQ(r.out, "");
    // The directory is not created for a stream that fails to render, so a caller cannot mistake
    // an empty one for a finished run.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace kestrove::testing

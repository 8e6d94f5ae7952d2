// The job view's command items: built from a traced render when a job is stored, and served
// by `kestrove serve` in each sheet's "commands" list.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/features/capture/render_job.h"
#include "app/features/capture/job_view.h"
#include "render/trace.h"
#include "tests/support/http_client.h"
#include "tests/render/render_fixture.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Takes ints so that values such as 0xF0 can be listed without casts. Only the low eight bits are
// kept, so the values should lie between 0 and 255.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The source must not be the destination itself, because inserting a vector's own range into it is
// undefined.
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Serves the printable parts. A literal stops at its first zero byte, so commands with zero
// parameters go through bytes() instead.
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A small receipt: text, a style change, a raster image, a QR code and a cut, then a second
// sheet of text and a cut.
Bytes small_receipt() {
    // The tests below rely on the offsets this order gives: ESC @ at 0, "Hi" and its line feed
    // from 2, ESC a at 5, ESC E at 8, the raster at 11, the QR store at 21, its print at 32, the
    // cut at 40, "B" at 44, its line feed at 45 and the last cut from 46 to 49. Changing the
    // length of a command shifts all that follow.
    Bytes in = bytes({0x1B, 0x40});
    append(in, "Hi\n");
    append(in, bytes({0x1B, 0x61, 0x01}));                        // centre
    append(in, bytes({0x1B, 0x45, 0x01}));                        // emphasized
    // Sizes are low byte first: 01 00 is one byte per row, hence 8 dots, and 02 00 is two rows, so
    // exactly two data bytes follow, F0 and 0F.
    append(in, bytes({0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xF0, 0x0F}));  // 8x2 raster
    // The length 06 00 counts everything after it: 31 50 30 and three data bytes, since "é" takes
    // two of them.
    append(in, bytes({0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30, 0xC3, 0xA9, 0x21}));  // store "é!"
    append(in, bytes({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}));  // print
    // This form of the cut carries a feed amount and is four bytes long; the one that ends the
    // second sheet has none and is three.
    append(in, bytes({0x1D, 0x56, 0x41, 0x03}));                  // full cut after 3 units
    append(in, "B\n");
    append(in, bytes({0x1D, 0x56, 0x00}));
    return in;
}

// Holds the items twice, as stored text and parsed, with parsed[s][i] matching
// job.trace_sheets[s][i]. The text is needed because parsing into nlohmann::json sorts the keys
// and loses their stored order.
struct Built {
    capture::StoredJob job;
    std::vector<std::vector<nlohmann::json>> parsed;
};

// Renders the receipt and stores it the way a captured job is, then parses each item. The check is
// an EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
Built build_receipt() {
    auto output = render::render_traced(small_receipt(), render::testing::test_profile(), render::testing::options());
    EXPECT_TRUE(output.has_value());
    // The render's output is moved into the job and must not be used after this.
    Built built{build_stored_job(std::move(*output)), {}};
    for (const auto& sheet : built.job.trace_sheets) {
        auto& list = built.parsed.emplace_back();
        // Malformed text makes parse throw, which fails the calling test.
        for (const auto& text : sheet) list.push_back(nlohmann::json::parse(text));
    }
    return built;
}

// The first item of `sheet` with this mnemonic, as its stored text.
std::string stored_item(const Built& built, std::size_t sheet, const std::string& name) {
    // Looks the name up in the parsed items and returns the text at the same index.
    for (std::size_t i = 0; i < built.parsed[sheet].size(); ++i) {
        if (built.parsed[sheet][i].at("name") == name) return built.job.trace_sheets[sheet][i];
    }
    // With no match the caller compares against an empty string, so the failure shows that the
    // item is absent.
    return "";
}

TEST(JobView, ReceiptCommandsAreDescribedPerSheet) {
    auto built = build_receipt();
    // Both sheet counts are fatal checks, since the lines below index sheets 0 and 1 directly.
    ASSERT_EQ(built.job.sheets.size(), 2u);
    ASSERT_EQ(built.job.trace_sheets.size(), 2u);
    // Every byte belongs to exactly one described command, in stream order across the sheets.
    std::uint64_t next = 0;
    // The expected start is not reset between sheets, so a gap, an overlap or a command filed
    // under the wrong sheet shows up as a mismatch.
    for (const auto& sheet : built.parsed) {
        for (const auto& item : sheet) {
            EXPECT_EQ(item.at("byte_start"), next) << item.dump();
            next = item.at("byte_end").get<std::uint64_t>();
            EXPECT_FALSE(item.at("name").get<std::string>().empty()) << item.dump();
            EXPECT_FALSE(item.at("detail").get<std::string>().empty()) << item.dump();
            EXPECT_TRUE(item.at("effects").is_array()) << item.dump();
        }
    }
    // Reaching the full 49 bytes proves that nothing was left out at the end, which the start
    // checks alone could not show.
    EXPECT_EQ(next, small_receipt().size());
    // A cut belongs to the sheet it ends, and the next byte opens the following one.
    EXPECT_EQ(built.parsed[0].back().at("name"), "GS V");
    EXPECT_EQ(built.parsed[1].front().at("detail"), "B");

    // The style as it stands at ESC a: already centered, yet emphasized is still false because ESC
    // E comes after it.
    const std::string style_centered_bold =
        R"({"font":"A","emphasized":false,"underline_thickness":0,"width_magnification":1,"height_magnification":1,)"
        R"("reversed":false,"justification":"center","code_page":0,"encoding":"CP437",)"
        R"("international_character_set":"U.S.A.","right_side_character_spacing_dots":0,"line_spacing_dots":30})";
    // Compared as a whole string to fix the key order as well as the values. Of the three bytes 5
    // to 8, two are code and one is the parameter.
    EXPECT_EQ(stored_item(built, 0, "ESC a"),
              R"({"byte_start":5,"byte_end":8,"name":"ESC a","detail":"Set justification: centered",)"
              R"("category":"control","code_bytes":"1B 61","capped_parameter_bytes":"01","total_parameter_bytes":1,"fixed_parameters":true,)"
              R"("text_style":)" + style_centered_bold +
                  R"(,"effects":[{"type":"state_change","state":"justification","before":"left","after":"center"}]})");
    // The image starts at y 30 because the "Hi" line before it fed one line of 30 dots. Its seven
    // parameter bytes are the mode, two sizes of two bytes and two data bytes.
    EXPECT_EQ(stored_item(built, 0, "GS v 0"),
              R"({"byte_start":11,"byte_end":21,"name":"GS v 0","detail":"Print raster bit image: 8 × 2 dots",)"
              R"("category":"image","code_bytes":"1D 76 30","capped_parameter_bytes":"00 01 00 02 00 F0 0F","total_parameter_bytes":7,)"
              R"("fixed_parameters":false,"paint_lifecycle":"committed",)"
              R"("effects":[{"type":"paint","bounds":{"x":284,"y":30,"width":8,"height":2}}]})");
    // The store shows at most 8 parameter bytes but counts them all.
    EXPECT_EQ(built.parsed[0][7].at("capped_parameter_bytes"), "06 00 31 50 30 C3 A9 21");
    // Eleven bytes less three of code leave eight, so this command just reaches the cap and is
    // still shown whole.
    EXPECT_EQ(built.parsed[0][7].at("total_parameter_bytes"), 8);
    EXPECT_EQ(built.parsed[0][7].at("fixed_parameters"), false);
    // The QR print carries its data: escaped as the label, as is as the content.
    const auto& qr = built.parsed[0][8];
    // The data arrived with the store command before this one, yet it is the print command that
    // carries the annotation.
    EXPECT_EQ(qr.at("detail"), "QR Code: Print the symbol data in the symbol storage area · Function 181");
    // The dump of a parsed item lists its keys alphabetically, content before label; the check on
    // the raw text that follows shows label stored first.
    EXPECT_EQ(qr.at("annotation").dump(), R"({"content":"é!","label":"\\u{e9}!"})");
    EXPECT_NE(built.job.trace_sheets[0][8].find(R"("annotation":{"label":"\\u{e9}!","content":"é!"},"effects":[)"),
              std::string::npos);
    // The cut has neither a text style nor a paint state, and those keys are left out rather than
    // written as null, while effects stays as an empty list.
    EXPECT_EQ(stored_item(built, 0, "GS V"),
              R"({"byte_start":40,"byte_end":44,"name":"GS V",)"
              R"("detail":"Set cut mode and cut paper: full cut · feeds 3 × vertical motion unit first",)"
              R"("category":"control","code_bytes":"1D 56","capped_parameter_bytes":"41 03","total_parameter_bytes":2,)"
              R"("fixed_parameters":true,"effects":[]})");
    // Positions start over on each sheet: y goes from 0 to 30 here, although the first sheet had
    // already moved down.
    EXPECT_EQ(stored_item(built, 1, "LF"),
              R"({"byte_start":45,"byte_end":46,"name":"LF","detail":"Print and line feed","category":"line_feed",)"
              R"("code_bytes":"0A",)"
              R"("capped_parameter_bytes":"","total_parameter_bytes":0,"fixed_parameters":true,)"
              R"("effects":[{"type":"motion","before":{"x":294,"y":0},"after":{"x":0,"y":30}}]})");
}

// Text is in the line buffer right after its command: the view names it printed once its line
// reached the sheet, and not printed when the job ended before that.
TEST(JobView, TextIsCommittedOnceItsLineReachedTheSheet) {
    // The input ends without a line feed after "z", so that last line is never printed.
    Bytes in;
    append(in, "ok\nz");
    auto output = render::render_traced(in, render::testing::test_profile(), render::testing::options());
    ASSERT_TRUE(output.has_value());
    const auto job = build_stored_job(std::move(*output));
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& sheet : job.trace_sheets) {
        for (const auto& text : sheet) {
            const auto item = nlohmann::json::parse(text);
            // The line feed is skipped; only text items are collected, in stream order.
            if (item.at("name") == "Text") seen.emplace_back(item.at("detail"), item.at("paint_lifecycle"));
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"o", "committed"}, {"k", "committed"}, {"z", "buffered"}};
    EXPECT_EQ(seen, expected);
}

// Recorded bytes are capped, so the split follows what was recorded, and a range shorter than
// the code counts no parameter bytes.
TEST(JobView, ByteSplitFollowsTheRecordedBytes) {
    // Built by hand to reach combinations of range and recorded bytes that the receipt above does
    // not produce.
    render::TracedCommand command;
    command.kind = render::traced::Justification{2};
    command.byte_start = 10;
    // Start equals end, so the range is empty, although one byte is recorded and the code of ESC a
    // is two bytes long.
    command.byte_end = 10;
    command.recorded_bytes = {0x1B};
    auto view = capture::build_trace_command_view(command);
    // Only the one recorded byte can be shown as code, and nothing remains for the parameters.
    EXPECT_EQ(view.at("code_bytes"), "1B");
    EXPECT_EQ(view.at("capped_parameter_bytes"), "");
    // Must stop at 0: an empty range less two code bytes would wrap to a huge number in unsigned
    // arithmetic.
    EXPECT_EQ(view.at("total_parameter_bytes"), 0u);

    // Text has a code length of 0, so its one byte counts entirely as a parameter and code_bytes
    // is empty.
    command.kind = render::traced::Text{0xE9};
    command.byte_end = 11;
    command.recorded_bytes = {0xE9};
    // The style is optional and has to be created before its fields are set; fields left alone
    // keep their defaults, which is why the line spacing reads 0 and not 30.
    command.text_style = render::TextStyle{};
    command.text_style->font = render::FontChoice::B;
    command.text_style->justification = 2;
    // 200 lies beyond the named sets, so the view shows the fallback "set 200".
    command.text_style->international_character_set = 200;
    command.paint_lifecycle = render::PaintLifecycle::Committed;
    // With both optional parts present this fixes their place: the style after the parameter
    // fields, the paint state after it and effects last.
    EXPECT_EQ(capture::trace_command_view_json(command),
              R"({"byte_start":10,"byte_end":11,"name":"Text","detail":"0xE9","category":"text","code_bytes":"",)"
              R"("capped_parameter_bytes":"E9","total_parameter_bytes":1,"fixed_parameters":false,)"
              R"("text_style":{"font":"B","emphasized":false,"underline_thickness":0,"width_magnification":1,)"
              R"("height_magnification":1,"reversed":false,"justification":"right","code_page":0,)"
              R"("international_character_set":"set 200","right_side_character_spacing_dots":0,)"
              R"("line_spacing_dots":0},"paint_lifecycle":"committed","effects":[]})");
}

TEST(JobView, EffectViews) {
    // One effect of each type; the justification values become words, so the change from 2 to 0
    // reads "right" to "left".
    std::vector<render::TraceEffect> effects = {
        render::effect::StateChange{2, 0},
        render::effect::Motion{{1, 2}, {3, 4}},
        render::effect::Paint{{5, 6, 7, 8}},
    };
    // Here type comes before state and before, which is not alphabetical, so the views must be
    // built in a JSON type that keeps insertion order.
    EXPECT_EQ(capture::build_trace_effect_views(effects).dump(),
              R"([{"type":"state_change","state":"justification","before":"right","after":"left"},)"
              R"({"type":"motion","before":{"x":1,"y":2},"after":{"x":3,"y":4}},)"
              R"({"type":"paint","bounds":{"x":5,"y":6,"width":7,"height":8}}])");
    // No effects must give an empty array and not null, so that readers can always loop over the
    // list.
    EXPECT_EQ(capture::build_trace_effect_views({}).dump(), "[]");
}

// The real binary: a job sent to the virtual IP printer comes back as the commands of its sheets.
TEST(JobView, ServeListsTheCommandsOfACapturedJob) {
    // Port 0 lets the system pick free ports, so test runs do not collide; the ports actually
    // chosen are read from the server object below.
    ServeProcess server(ServeArguments{{"--listen", "127.0.0.1:0", "--web-listen", "127.0.0.1:0", "--no-open"}});
    ChildProcess& child = server.child();
    ASSERT_TRUE(server.started()) << child.err();
    ASSERT_NE(server.printer_port, 0) << child.err();
    const auto web_port = server.port;
    const auto receipt = small_receipt();
    // Built from the iterators, not from a C string, because the receipt contains zero bytes that
    // would cut it short.
    send_and_close(server.printer_port, std::string(receipt.begin(), receipt.end()));
    auto get = [&](const std::string& target) { return nlohmann::json::parse(http_get(web_port, target).body); };
    // The job is handled by another process, so its counter is polled before the job is read;
    // asking at once could find none.
    ASSERT_TRUE(eventually([&] { return get("/api/status").at("jobs_processed") == 1; })) << child.err();

    const auto current = get("/api/jobs/current");
    // Fatal, because the sheets are read from inside this object.
    ASSERT_TRUE(current.at("job").is_object()) << current.dump();
    const auto& sheets = current.at("job").at("sheets");
    ASSERT_EQ(sheets.size(), 2u) << current.dump();
    // The same check for gaps and overlaps as on the stored job, now on what comes back over HTTP.
    std::uint64_t next = 0;
    std::vector<std::string> names;
    for (const auto& sheet : sheets) {
        for (const auto& command : sheet.at("commands")) {
            EXPECT_EQ(command.at("byte_start"), next) << command.dump();
            next = command.at("byte_end").get<std::uint64_t>();
            EXPECT_FALSE(command.at("detail").get<std::string>().empty()) << command.dump();
            names.push_back(command.at("name").get<std::string>());
        }
    }
    EXPECT_EQ(next, receipt.size());
    // Each character is a command of its own, so "Hi" gives two Text entries; the fixed indexes
    // below count in this order.
    const std::vector<std::string> expected = {"ESC @", "Text",   "Text",   "LF",   "ESC a", "ESC E", "GS v 0",
                                               "GS ( k", "GS ( k", "GS V", "Text", "LF",    "GS V"};
    EXPECT_EQ(names, expected);
    const auto& first = sheets[0].at("commands");
    // Index 4 is ESC a, 6 the raster image, 8 the QR print and 1 the letter "H".
    EXPECT_EQ(first[4].at("effects")[0].at("type"), "state_change");
    EXPECT_EQ(first[4].at("text_style").at("justification"), "center");
    EXPECT_EQ(first[8].at("annotation").at("label"), "\\u{e9}!");
    EXPECT_EQ(first[8].at("annotation").at("content"), "é!");
    EXPECT_EQ(first[6].at("paint_lifecycle"), "committed");
    EXPECT_EQ(first[1].at("paint_lifecycle"), "committed");
    EXPECT_EQ(sheets[1].at("commands")[0].at("detail"), "B");
}

}  // namespace
}  // namespace kestrove::testing

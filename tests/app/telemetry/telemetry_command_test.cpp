// The `telemetry` command against the real binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/telemetry/analytics_token.h"
#include "app/telemetry/consent.h"
#include "telemetry_settings.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_kestrove;
using testing::RunOptions;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;

// Runs the real binary against a configuration directory that belongs to one test. The stored file
// carries over from one run() to the next within a test, which is how `on`, `status` and `off` are
// checked in sequence, but never into another test.
class TelemetryCommand : public ::testing::Test {
protected:
    // The switches off unless a test sets them.
    testing::ProcessResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        RunOptions options;
        options.config_dir = dir_.path();
        options.env = {{"DO_NOT_TRACK", std::nullopt}, {"KESTROVE_TELEMETRY", std::nullopt}};
        // The test's own pairs go after the defaults, so {"DO_NOT_TRACK", "1"} follows the entry
        // that unsets the same name and takes effect.
        options.env.insert(options.env.end(), env.begin(), env.end());
        return run_kestrove(args, options);
    }

    std::string file() const { return (dir_ / "telemetry.toml").string(); }
    std::string details() const { return "Details: " + std::string(telemetry_settings::kPrivacyPageUrl) + "\n"; }
    // What a build without an analytics token adds to what `on` and `status` say.
    static std::string no_token_note() { return build_posts_usage_data() ? "" : std::string(kNoAnalyticsTokenNote); }
    // Call it only once a readable decision has been saved: the parsed result is dereferenced
    // without a check.
    std::string stored_id() const { return parse_stored_decision(read_file(file()))->installation_id; }

    TempDir dir_;
};

TEST_F(TelemetryCommand, StatusWithoutAFileIsUndecided) {
    auto r = run({"telemetry", "status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Usage data: undecided\nFile: " + file() + "\n" + details());
    EXPECT_EQ(r.err, "");
    // Asking for the status must not create the file, or the question would count as an answer.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TelemetryCommand, OnOffAndStatus) {
    auto on = run({"telemetry", "on"});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, "Usage data enabled. Saved to " + file() + ".\n" + no_token_note());
    auto decision = parse_stored_decision(read_file(file()));
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->enabled);
    EXPECT_EQ(decision->installation_id.size(), 36u);
    // Parsing the file and writing it out again must give the same text, so the file holds nothing
    // beyond what the decision carries.
    EXPECT_EQ(read_file(file()), *serialize_stored_decision(*decision));

    auto status = run({"telemetry", "status"});
    EXPECT_EQ(status.out, "Usage data: enabled\nInstallation ID: " + decision->installation_id + "\nFile: " +
                              file() + "\n" + details() + no_token_note());

    auto off = run({"telemetry", "off"});
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.out, "Usage data disabled. Saved to " + file() + ".\n");
    // Turning usage data off changes the answer but keeps the installation ID.
    EXPECT_EQ(stored_id(), decision->installation_id);
    status = run({"telemetry", "status"});
    // The note about a missing token is left out here even in a build without one: it goes only
    // with the enabled state.
    EXPECT_EQ(status.out, "Usage data: disabled\nInstallation ID: " + decision->installation_id + "\nFile: " +
                              file() + "\n" + details());
}

TEST_F(TelemetryCommand, SwitchesAreNamedInTheNoteAndTheState) {
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string variable;
    };
    // With both variables set, DO_NOT_TRACK is the one named. "Off" shows that case does not
    // matter in the value.
    const Case cases[] = {
        {{{"DO_NOT_TRACK", "1"}}, "DO_NOT_TRACK"},
        {{{"DO_NOT_TRACK", "1"}, {"KESTROVE_TELEMETRY", "0"}}, "DO_NOT_TRACK"},
        {{{"KESTROVE_TELEMETRY", "Off"}}, "KESTROVE_TELEMETRY"},
    };
    for (const auto& c : cases) {
        auto on = run({"telemetry", "on"}, c.env);
        EXPECT_EQ(on.exit_code, 0);
        // The note about the switch takes the place of the one about a missing token, so this text
        // is the same in builds with and without a token.
        EXPECT_EQ(on.out, "Usage data enabled. Saved to " + file() + ".\nNote: " + c.variable +
                              " is set, so nothing is shared while it stays set.\n");
        auto status = run({"telemetry", "status"}, c.env);
        // The ID is shown although a switch is set, because the file written by `on` is still
        // read.
        EXPECT_EQ(status.out, "Usage data: disabled by " + c.variable + "\nInstallation ID: " + stored_id() +
                                  "\nFile: " + file() + "\n" + details());
    }
    // The stored answer itself is yes all along.
    EXPECT_TRUE(parse_stored_decision(read_file(file()))->enabled);
}

TEST_F(TelemetryCommand, AnUnusableFileIsUndecidedAndReplacedByOn) {
    // The array is never closed, so this is not valid TOML. Status treats it like a missing file
    // and reports no error.
    write_file(file(), "enabled = [broken\n");
    auto status = run({"telemetry", "status"});
    EXPECT_EQ(status.out, "Usage data: undecided\nFile: " + file() + "\n" + details());
    EXPECT_EQ(run({"telemetry", "on"}).exit_code, 0);
    EXPECT_TRUE(parse_stored_decision(read_file(file())));
}

TEST_F(TelemetryCommand, OnFailsWhenTheDirectoryCannotBeMade) {
    write_file(dir_ / "plain-file", "");
    RunOptions options;
    // A plain file stands where a parent directory is needed, so creating the directory fails
    // whatever rights the user has. Permission bits would not stop an administrator.
    options.config_dir = dir_ / "plain-file" / "config";
    // Calls run_kestrove directly because run() would put the configuration in dir_ itself.
    auto r = run_kestrove({"telemetry", "on"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: could not write usage data settings to " +
                         (dir_ / "plain-file" / "config" / "telemetry.toml").string() +
                         ": " + testing::directory_over_a_file_cause() + "\n");
}

}  // namespace
}  // namespace kestrove
